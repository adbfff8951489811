// A resolver that does nothing: the benchmark measures the launcher's way to the entry point,
// not the work behind it (the test fixture records its arguments, which would be counted too).
__attribute__((visibility("default"))) int merrow_main_startupinfo(int argc, const char** argv, const char* host,
                                                                   const char* root, const char* app) {
  (void)argc;
  (void)argv;
  (void)host;
  (void)root;
  (void)app;
  return 0;
}
