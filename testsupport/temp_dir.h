// A fresh directory for one test, removed with its content afterwards. The
// one temporary directory of every test program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

// Removes `path` and everything under it without following a link at any
// level (a link is removed as itself, what it names is left alone). Returns
// an empty text on success (also when nothing was there), else what is left
// and why. Never waits long: on Windows an entry that another handle keeps
// (a sharing violation, a file deleted while still open, so that its name
// lingers and its directory stays non-empty) is tried again a bounded number
// of times, then left. (libstdc++'s std::filesystem::remove_all on Windows
// follows directory links and, under Wine, never returns while a file in the
// tree is held open by a handle that shares deletion.)
std::string RemoveTree(const std::filesystem::path& path);

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "corvanthiel-test");
  // Removes the directory with RemoveTree; what cannot be removed is named on
  // standard error and left.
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
