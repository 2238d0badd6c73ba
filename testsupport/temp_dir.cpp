#include "testsupport/temp_dir.h"

#include <random>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir(std::string_view prefix) {
  // A name taken already is tried again under another; any other failure
  // would fail the same way every time, so it ends the test at once.
  std::random_device rd;
  std::error_code ec;
  for (int tries = 0; tries < 100; ++tries) {
    auto candidate =
        std::filesystem::temp_directory_path(ec) / (std::string(prefix) + "-" + std::to_string(rd()) + std::to_string(rd()));
    if (ec) break;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
    if (ec) break;
  }
  throw std::runtime_error("cannot create a temporary directory for the test: " +
                           (ec ? ec.message() : std::string("every name tried is taken")));
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::str() const {
  auto u8 = path_.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace testsupport
