#include "launcher/launch.h"

int main(int argc, char** argv, char** envp) {
  return tarvin::run_main(argc, const_cast<const char**>(argv), envp);
}
