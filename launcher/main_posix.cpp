// The native launcher: command-line actions only.
#include <iostream>
#include <string>
#include <vector>

#include "launcher/entry.h"

// With argc 0 there is no program name to skip, and the argument range must stay empty.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = launcher::run(args, std::cout, std::cerr, launcher::platformHooks());
  std::cout.flush();
  std::cerr.flush();
  return status;
}
