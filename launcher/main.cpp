#include "launcher/launch.h"

int main(int argc, char** argv) { return tarvin::run_main(argc, const_cast<const char**>(argv)); }
