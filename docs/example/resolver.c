/* A stand-in resolver: it serves framework-dependent and self-contained applications (no bundle)
 * and says what it was given. */
#include <stdio.h>
#include <tarvin/resolver.h>

static merrow_error_writer_fn* error_writer;

static void report(const char* message) {
  if (error_writer != NULL)
    error_writer(message);
  else
    fprintf(stderr, "%s\n", message);
}

int32_t merrow_set_error_writer(merrow_error_writer_fn* writer) {
  error_writer = writer;
  return 0;
}

int32_t merrow_main_startupinfo(int argc, const char** argv, const char* host_path, const char* runtime_root,
                                const char* app_path) {
  if (app_path == NULL) {
    report("resolver: no application was given");
    return 1;
  }
  printf("resolver: host %s\n", host_path);
  printf("resolver: root %s\n", runtime_root != NULL ? runtime_root : "(not given)");
  printf("resolver: app %s\n", app_path);
  for (int i = 1; i < argc; ++i) printf("resolver: argument %s\n", argv[i]);
  return 42;
}
