#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "testsupport/dir_link.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs RemoveTree on another thread and gives it a minute: a removal that
// never returns ends the test program with a failure instead of hanging it.
std::string removeWithin(const fs::path& path) {
  auto removal = std::async(std::launch::async, [path] { return RemoveTree(path); });
  if (removal.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "RemoveTree(%s) has not returned after 60 s\n", path.string().c_str());
    std::fflush(stderr);
    std::_Exit(1);  // the spinning thread cannot be joined
  }
  return removal.get();
}

// A file held open the way the engine reads files: other handles may read,
// write and delete it meanwhile.
class heldFile {
 public:
  explicit heldFile(const fs::path& p) {
#ifdef _WIN32
    h_ = CreateFileW(p.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    ok_ = h_ != INVALID_HANDLE_VALUE;
#else
    fd_ = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = fd_ >= 0;
#endif
  }
  ~heldFile() { close(); }
  heldFile(const heldFile&) = delete;
  heldFile& operator=(const heldFile&) = delete;
  bool ok() const { return ok_; }
  void close() {
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
#else
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool ok_ = false;
};

TEST(RemoveTree, RemovesADeepTreeAndLeavesWhatALinkNamesAlone) {
  TempDir outside("corvanthiel-outside");
  outside.write("kept/o.bin", "outside");
  TempDir work;
  // Deeper than MAX_PATH, as the installations of some tests are.
  std::string deep = "tree";
  for (int i = 0; i < 7; ++i) deep += "/" + std::string(40, static_cast<char>('a' + i));
  work.write(deep + "/f.bin", "inside");
  work.write("tree/top.bin", "inside");
  const bool linked = MakeDirectoryLink(work / "tree/linked", outside / "kept").empty();
  // A link whose target has gone (Wine no longer finds it by its name).
  fs::create_directories(outside / "gone");
  if (MakeDirectoryLink(work / "tree/dangling", outside / "gone").empty()) fs::remove(outside / "gone");

  EXPECT_EQ(removeWithin(work / "tree"), "");
  EXPECT_FALSE(fs::exists(work / "tree"));
  EXPECT_EQ(readText(outside / "kept/o.bin"), "outside") << "linked: " << linked;
  EXPECT_EQ(RemoveTree(work / "missing"), "") << "nothing there is no failure";
}

TEST(RemoveTree, ReturnsWhileAFileInTheTreeIsHeldOpen) {
  TempDir work;
  work.write("tree/sub/held.bin", "held");
  work.write("tree/other.bin", "other");
  heldFile held(work / "tree/sub/held.bin");
  ASSERT_TRUE(held.ok());

  // Windows keeps the name of a file deleted while open until its last
  // handle closes, so its directory cannot go yet; POSIX removes it all.
  const std::string first = removeWithin(work / "tree");
  EXPECT_FALSE(fs::exists(work / "tree/other.bin")) << first;
  held.close();
  EXPECT_EQ(removeWithin(work / "tree"), "");
  EXPECT_FALSE(fs::exists(work / "tree"));
}

}  // namespace
}  // namespace testsupport
