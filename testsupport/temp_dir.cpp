#include "testsupport/temp_dir.h"

#include <random>

namespace testsupport {

TempDir::TempDir(std::string_view prefix) {
  std::random_device rd;
  for (;;) {
    auto candidate =
        std::filesystem::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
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
