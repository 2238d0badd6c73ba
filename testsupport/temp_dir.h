// A fresh directory for one test, removed with its content afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "corvanthiel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // UTF-8 text of the path, as the engine's configuration takes it.
  std::string str() const;
  std::filesystem::path operator/(std::string_view rel) const { return path_ / std::filesystem::path(rel); }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
