// The floor: the least a self-contained launch can do. It resolves its own path, checks that
// the application file next to it exists, loads the resolver from the same directory, looks up
// the entry point, calls it and unloads the library. The launcher's start-up cost is measured
// against this program's.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*startupinfo_fn)(int, const char**, const char*, const char*, const char*);

// Same exit statuses as the launcher, so a failed run is never mistaken for a measurement.
enum { own_path_unresolved = 133, resolver_not_found = 131, entry_missing = 132, app_not_found = 154 };

int main(int argc, char** argv) {
  char own[PATH_MAX];
  if (realpath("/proc/self/exe", own) == NULL) return own_path_unresolved;
  char* slash = strrchr(own, '/');
  if (slash == NULL) return own_path_unresolved;
  const size_t dir_length = (size_t)(slash - own);

  static const char app_name[] = "app.dll";
  static const char resolver_name[] = "libmerrow.so";
  char root[PATH_MAX];
  char app[PATH_MAX];
  char resolver[PATH_MAX];
  if (dir_length + 1 + sizeof resolver_name > sizeof resolver) return own_path_unresolved;
  memcpy(root, own, dir_length);
  root[dir_length] = '\0';  // the directory is the root of a self-contained application
  memcpy(app, own, dir_length + 1);
  memcpy(app + dir_length + 1, app_name, sizeof app_name);
  memcpy(resolver, own, dir_length + 1);
  memcpy(resolver + dir_length + 1, resolver_name, sizeof resolver_name);
  if (access(app, F_OK) != 0) return app_not_found;

  void* library = dlopen(resolver, RTLD_LAZY);
  if (library == NULL) return resolver_not_found;
  const startupinfo_fn entry = (startupinfo_fn)dlsym(library, "merrow_main_startupinfo");
  if (entry == NULL) {
    dlclose(library);
    return entry_missing;
  }
  const int result = entry(argc, (const char**)argv, own, root, app);
  dlclose(library);
  return result;
}
