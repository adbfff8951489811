/* Compiled by cmake/code-flags.cmake to see which function the stack protector calls. */
void fill(char*);
void guarded(void) {
  char buffer[64];
  fill(buffer);
}
