/*
 * Checks how the installation root is chosen and how the channel is read from a saved state.
 * Locators with fixed answers stand in for the platform query, so each branch of
 * resolveInstallRoot can be reached without moving the test program. One test uses the real query
 * as well. The channel cases write current.json into a fresh directory and read it back through
 * readChannel.
 */
#include "launcher/actions/install_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "launcher/test_support.h"
#include "testsupport/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testutil::utf8;

// The answer, a path or an error, is moved into the closure and copied out on each call.
executableLocator locatorOf(base::Result<std::string> answer) {
  return [answer = std::move(answer)] { return answer; };
}

// Fails the test if it is called, which proves that a given root is used without looking for the
// executable.
executableLocator unusedLocator() {
  return []() -> base::Result<std::string> {
    ADD_FAILURE() << "the executable's path was asked for although a root was given";
    return base::Fail("unused");
  };
}

TEST(ResolveInstallRoot, GivenRelativeRootIsTakenFromTheCurrentDirectory) {
  auto root = resolveInstallRoot("games/./corvanthiel/../corvanthiel", unusedLocator());
  ASSERT_TRUE(root) << root.error().text();
  // The result is compared as text, so the expected path needs the platform's own separators.
  fs::path want = (fs::current_path() / "games" / "corvanthiel").make_preferred();
  EXPECT_EQ(*root, utf8(want));
}

TEST(ResolveInstallRoot, GivenAbsoluteRootIsCleaned) {
  TempDir dir;
  fs::path messy = dir.path() / "a" / ".." / "b" / "." / "c";
  // Adds a trailing separator to the "." and ".." components; cleaning has to remove all three,
  // leaving b/c under the temporary directory.
  auto root = resolveInstallRoot(utf8(messy) + std::string(1, fs::path::preferred_separator), unusedLocator());
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(*root, utf8((dir.path() / "b" / "c").make_preferred()));
}

TEST(ResolveInstallRoot, DefaultsToTheExecutablesDirectory) {
  TempDir dir;
  fs::path exe = dir.path() / "Corvanthiel Launcher" / "CorvanthielLauncher.exe";
  auto root = resolveInstallRoot("", locatorOf(utf8(exe)));
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(*root, utf8(exe.parent_path()));
}

TEST(ResolveInstallRoot, LocatorFailureIsWrapped) {
  // Wrapping puts context in front of the text but must keep the kind, which callers can still
  // test for.
  auto root = resolveInstallRoot("", locatorOf(base::Fail("no such process image", base::Kind::NotFound)));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text(), "locate installed launcher: no such process image");
  EXPECT_TRUE(base::Is(root.error(), base::Kind::NotFound));
}

TEST(ResolveInstallRoot, RelativeExecutablePathIsRefused) {
  // The parent of this path would be the relative "bin", whose meaning depends on the current
  // directory, so it is refused.
  auto root = resolveInstallRoot("", locatorOf(std::string("bin/CorvanthielLauncher")));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text(), "installed launcher path is not absolute; supply --install-dir explicitly");
}

TEST(ResolveInstallRoot, RealExecutablePathIsAbsolute) {
  auto exe = executablePath();
  ASSERT_TRUE(exe) << exe.error().text();
  EXPECT_TRUE(fs::exists(fs::path(std::u8string(exe->begin(), exe->end()))));
  // The test program's own directory serves as the root here, so only its existence can be
  // checked.
  auto root = resolveInstallRoot("", executablePath);
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_TRUE(fs::is_directory(fs::path(std::u8string(root->begin(), root->end()))));
}

TEST(ReadChannel, FollowsOnlyAValidBetaState) {
  struct channelCase {
    const char* name;
    const char* state;  // nullptr: no current.json
    const char* want;
  };
  // Keys match in any letter case but the channel's value does not: "CHANNEL" with "beta" gives
  // beta, while "Beta" gives stable. An invalid directory makes the whole state unusable, so its
  // beta channel does not count.
  const channelCase cases[] = {
      {"beta", R"({"version":"2.0.0-beta.1","channel":"beta","directory":"release-7","sequence":4})", "beta"},
      {"stable", R"({"version":"1.4.2","channel":"stable","directory":"release-7","sequence":3})", "stable"},
      {"missing", nullptr, "stable"},
      {"garbage", "this is not JSON", "stable"},
      {"empty file", "", "stable"},
      {"other letter case", R"({"version":"1","channel":"Beta","directory":"release-7"})", "stable"},
      {"keys in other letter case", R"({"Version":"1","CHANNEL":"beta","Directory":"release-7"})", "beta"},
      {"invalid directory", R"({"version":"1","channel":"beta","directory":".hidden"})", "stable"},
      {"unknown channel", R"({"version":"1","channel":"nightly","directory":"release-7"})", "stable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A null state writes no file, which differs from the empty file that "" produces.
    if (c.state) dir.write("current.json", c.state);
    EXPECT_EQ(readChannel(dir.str()), c.want);
  }
}

}  // namespace
}  // namespace launcher
