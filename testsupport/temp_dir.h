// A fresh directory for one test, removed with its content afterwards. The
// one temporary directory of every test program.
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
  // UTF-8 text of the path of rel (a relative path, "/"-separated) inside.
  std::string str(std::string_view rel) const;
  std::filesystem::path operator/(std::string_view rel) const { return path_ / std::filesystem::path(rel); }

  // Writes content to the file rel inside (replacing it), creating the
  // directories on the way; a failure throws, which fails the test.
  void write(std::string_view rel, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
