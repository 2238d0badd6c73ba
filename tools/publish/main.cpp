// corvanthiel-publish: key generation and release publishing.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/publish/publish.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Standard error is the stream tested, so redirecting only standard output does not change the
  // last argument.
  return publish::RunCommandLine(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
