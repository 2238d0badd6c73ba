// libFuzzer target: the command-line flag parser. The input is split at NUL
// bytes into arguments; any arguments must parse or be refused with status 2
// (0 for a help request), and a refusal must say so on the error stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/actions/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  launcher::options o;
  std::ostringstream err;
  const std::optional<int> status = launcher::parseFlags(args, o, err);
  if (status && *status != 0 && *status != 2) std::abort();
  if (status && err.str().empty()) std::abort();
  if (!status && !err.str().empty()) std::abort();
  return 0;
}
