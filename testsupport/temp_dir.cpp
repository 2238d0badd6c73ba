#include "testsupport/temp_dir.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir(std::string_view prefix) {
  // A name taken already is tried again under another; any other failure
  // would fail the same way every time, so it ends the test at once.
  std::random_device rd;
  std::error_code ec;
  for (int tries = 0; tries < 100; ++tries) {
    auto candidate = std::filesystem::temp_directory_path(ec) /
                     (std::string(prefix) + "-" + std::to_string(rd()) + std::to_string(rd()));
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

namespace {

std::string utf8(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path fromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::string TempDir::str() const { return utf8(path_); }

std::string TempDir::str(std::string_view rel) const { return utf8(path_ / fromUtf8(rel)); }

void TempDir::write(std::string_view rel, std::string_view content) const {
  const std::filesystem::path target = path_ / fromUtf8(rel);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create the directory of " + utf8(target) + ": " + ec.message());
  std::ofstream f(target, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  f.close();
  if (!f) throw std::runtime_error("cannot write " + utf8(target));
}

}  // namespace testsupport
