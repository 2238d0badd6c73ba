/*
 * Starts a real child process and checks what it received. SetUp builds one version directory
 * holding the test game under the name Corvanthiel.exe and passes the path of a record file
 * through the environment. The child writes its working directory and arguments there, and
 * waitForRecord reads them back. The failure cases stop the start at different points and look at
 * the error that comes back.
 */
#include "launcher/actions/game_launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file.h"
#include "base/json.h"
#include "launcher/test_support.h"
#include "testsupport/temp_dir.h"
#include "updater/platform.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

struct launchRecord {
  std::string cwd;
  std::vector<std::string> args;
};
// The parameter carries only its type, which picks the field list for launchRecord; the keys must
// match those in the record.
constexpr auto jsonFields(const launchRecord*) {
  return std::tuple{base::json::Field{"cwd", &launchRecord::cwd}, base::json::Field{"args", &launchRecord::args}};
}

using testutil::setEnv;

class GameLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    versionDir = root / "versions" / "release-7";
    fs::create_directories(versionDir);
    fs::copy_file(CORVANTHIEL_TESTGAME, versionDir / "Corvanthiel.exe");
    record = root / "launched.json";
    // Set before a launch, because a child receives its environment when it is created.
    setEnv("CORVANTHIEL_TESTGAME_RECORD", updater::pathText(record));
    state.Version = "1.4.2";
    state.Channel = "stable";
    state.Directory = "release-7";
    state.Executable = updater::pathText(versionDir / "Corvanthiel.exe");
    opts.channel = "stable";
  }
  void TearDown() override { setEnv("CORVANTHIEL_TESTGAME_RECORD", ""); }

  // The game runs on its own; wait (bounded) for the record it writes.
  std::optional<launchRecord> waitForRecord() {
    for (int i = 0; i < 600; ++i) {
      // A file that is still missing or only half written fails to read or decode and is tried
      // again, for at most 600 waits of 50 ms, about 30 seconds.
      if (auto bytes = base::ReadFile(updater::pathText(record))) {
        auto r = base::json::Decode<launchRecord>(base::AsText(*bytes));
        if (r) return *r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  testsupport::TempDir root{"launch test"};  // a space in the installation path
  fs::path versionDir, record;
  updater::State state;
  options opts;
};

TEST_F(GameLaunchTest, GameGetsTheFourArgumentsInItsVersionDirectory) {
  const std::string self = updater::pathText(root / "Launcher Dir" / "CorvanthielLauncher.exe");
  auto st = launchWith(state, opts, [&]() -> base::Result<std::string> { return self; });
  ASSERT_TRUE(st.has_value()) << st.error().text();
  auto r = waitForRecord();
  ASSERT_TRUE(r.has_value()) << "the game did not record its start";
  EXPECT_EQ(r->args, (std::vector<std::string>{"--", "--corvanthiel-launcher=" + self, "--corvanthiel-version=1.4.2",
                                               "--corvanthiel-channel=stable"}));
  // Compares the directories themselves, since the child may spell the same path differently.
  EXPECT_TRUE(fs::equivalent(updater::fsPath(r->cwd), versionDir)) << r->cwd;
}

TEST_F(GameLaunchTest, FailuresComeBackUnchanged) {
  auto noSelf = launchWith(state, opts, []() -> base::Result<std::string> { return base::Fail("no path"); });
  ASSERT_FALSE(noSelf.has_value());
  EXPECT_EQ(noSelf.error().text(), "no path");

  // The state still names this executable, so the start itself has to report NotFound.
  fs::remove(versionDir / "Corvanthiel.exe");
  auto missing = launch(state, opts);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::Kind::NotFound)) << missing.error().text();
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace launcher
