/*
 * Checks path cleaning on POSIX spellings and the error for a relative root when the working
 * directory no longer exists. The second test changes the working directory of the whole process
 * and so has to restore it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "launcher/actions/install_root.h"
#include "launcher/test_support.h"
#include "testsupport/temp_dir.h"

namespace launcher {
namespace {

TEST(AbsolutePath, CleansLikeAPathCleaner) {
  // Going up from the root stays at the root, so "/../../srv" becomes "/srv".
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"//srv//games/", "/srv/games"},
      {"/srv/./games/../corvanthiel", "/srv/corvanthiel"},
      {"/../../srv", "/srv"},
      {"/srv/games/..", "/srv"},
      {"/srv/games/../..", "/"},
  };
  for (const auto& [in, want] : cases) {
    auto got = absolutePath(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, want) << in;
  }
}

// A relative root needs the current directory; once that directory has been
// deleted there is none, and the root cannot be made absolute.
TEST(ResolveInstallRoot, RelativeRootWithoutACurrentDirectoryFails) {
  auto saved = std::filesystem::current_path();
  std::string error;
  {
    testsupport::TempDir dir;
    auto gone = dir.path() / "gone";
    std::filesystem::create_directory(gone);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    std::filesystem::remove(gone);
    auto root = resolveInstallRoot("games", [] { return base::Result<std::string>("/unused"); });
    // Goes back before the result is asserted, so that a failed assertion does not leave later
    // tests in a deleted directory.
    ASSERT_EQ(::chdir(saved.c_str()), 0);
    ASSERT_FALSE(root);
    error = root.error().text();
    EXPECT_TRUE(base::Is(root.error(), base::Kind::NotFound)) << error;
  }
  // The prefix shows that the failure came through the branch for a given root.
  EXPECT_TRUE(error.starts_with("resolve installation directory: ")) << error;
}

}  // namespace
}  // namespace launcher
