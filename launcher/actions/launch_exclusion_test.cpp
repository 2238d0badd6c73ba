// The game and the release engine on one installation, with a real game
// process: the launch action never starts the game while an engine operation
// holds the installation, and an operation that finds the game running leaves
// the files it runs from where they are until it has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "launcher/actions/game_launch.h"
#include "launcher/actions/perform.h"
#include "launcher/test_support.h"
#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/cleanup.h"
#include "updater/http.h"
#include "updater/install.h"
#include "updater/messages.h"
#include "updater/platform.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testutil::setEnv;

class LaunchExclusionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::ReleaseServer::Start();
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server = std::move(*s);
    auto game = base::ReadFile(CORVANTHIEL_TESTGAME);
    ASSERT_TRUE(game.has_value()) << game.error().text();
    release = testsupport::BuildRelease("1.0", "stable", 5,
                                        {{"Corvanthiel.exe", *game},
                                         {"data/big.bin", testsupport::TestBytes(300000, 3)},
                                         {"data/log.txt", testsupport::TestBytes(100, 4)}},
                                        64 * 1024);
    testsupport::Serve(*server, release);
    versions = updater::pathText(root / "versions");
    record = root / "launched.json";
    hold = root / "the game may end";
    setEnv("CORVANTHIEL_TESTGAME_RECORD", updater::pathText(record));
    setEnv("CORVANTHIEL_TESTGAME_HOLD", updater::pathText(hold));
  }

  void TearDown() override {
    endGame();
    setEnv("CORVANTHIEL_TESTGAME_RECORD", "");
    setEnv("CORVANTHIEL_TESTGAME_HOLD", "");
  }

  updater::Config config() const {
    return updater::Config{server->url(), root.str(), "stable", testsupport::TestPublicKey(),
                           updater::NewHttpClient(std::chrono::seconds(30))};
  }

  // The launcher's operations on this installation, with the real lock,
  // cleanup and game start.
  operations launcherOps() const {
    operations ops;
    ops.config = [this](const options&) -> base::Result<updater::Config> { return config(); };
    ops.clean = updater::Clean;
    ops.launch = launch;
    return ops;
  }

  base::Result<result> play() const {
    options o;
    o.action = "launch";
    o.channel = "stable";
    o.root = root.str();
    return performWith(launcherOps(), base::Context::Background(), nullptr, o);
  }

  // Whether the started game has recorded its start (bounded wait).
  bool gameStarted() const {
    for (int i = 0; i < 600 && !fs::exists(record); ++i) std::this_thread::sleep_for(50ms);
    return fs::exists(record);
  }

  // Lets a held game end and waits (bounded) until nothing runs from the
  // versions directory; false when something still does.
  bool endGame() {
    std::ofstream(hold) << "end";
    for (int i = 0; i < 600; ++i) {
      if (updater::runningVersions(versions).empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Where a file of the release is in a version directory.
  fs::path fileIn(const std::string& directory, const updater::File& f) const {
    return updater::fsPath(updater::filePath(updater::pathText(root / "versions" / directory), f.Path));
  }

  std::unique_ptr<testsupport::ReleaseServer> server;
  testsupport::FixtureRelease release;
  testsupport::TempDir root{"launch exclusion"};
  std::string versions;
  fs::path record, hold;
};

// A second launcher's Play while a repair holds the installation fails at once
// and starts no game; the repair completes undisturbed.
TEST_F(LaunchExclusionTest, PlayDuringARepairFailsAtOnceAndStartsNothing) {
  auto installed = updater::Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(installed.has_value()) << installed.error().text();

  // The repair stops at its first snapshot, with the lock held, until the
  // launch has been tried.
  std::promise<void> repairing, tried;
  std::shared_future<void> launchTried = tried.get_future().share();
  std::atomic<bool> first{true};
  auto repair = std::async(std::launch::async, [&] {
    return updater::Repair(
        base::Context::Background(),
        [&](const updater::Progress&) {
          if (!first.exchange(false)) return;
          repairing.set_value();
          launchTried.wait_for(30s);
        },
        config());
  });
  ASSERT_EQ(repairing.get_future().wait_for(30s), std::future_status::ready);
  auto r = play();
  tried.set_value();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with(std::string(kLaunchBlockedMessage) + ": " +
                                           std::string(updater::kUpdateActiveMessage) + ": "))
      << r.error().text();
  // A game started from the installation would still be running: it waits.
  EXPECT_TRUE(updater::runningVersions(versions).empty());
  EXPECT_FALSE(fs::exists(record));

  auto repaired = repair.get();
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  EXPECT_TRUE(repaired->Pruned.Deferred.empty());
  EXPECT_FALSE(fs::exists(root / "versions" / installed->Directory));

  // With the repair done, Play starts the repaired version.
  auto started = play();
  ASSERT_TRUE(started.has_value()) << started.error().text();
  ASSERT_TRUE(gameStarted());
  EXPECT_EQ(updater::runningVersions(versions), std::set<std::string>{base::ToLowerUnicode(repaired->Directory)});
}

// A game started by Play runs from the installed copy: a repair then takes
// none of its files over and removes none of their names; the copy outlives
// the repair's cleanup and goes with the first cleanup after the game ended.
TEST_F(LaunchExclusionTest, ARepairLeavesTheFilesOfARunningGameWhereTheyAre) {
  auto installed = updater::Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(installed.has_value()) << installed.error().text();
  auto r = play();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(gameStarted());
  const std::string old = installed->Directory;
  ASSERT_EQ(updater::runningVersions(versions), std::set<std::string>{base::ToLowerUnicode(old)});

  auto repaired = updater::Repair(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  EXPECT_EQ(repaired->Pruned.Deferred, std::vector<std::string>{"versions/" + old});
  std::int64_t total = 0;
  for (const auto& f : release.manifest.Files) {
    SCOPED_TRACE(f.Path);
    total += f.Size;
    auto bytes = base::ReadFile(updater::pathText(fileIn(old, f)));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    EXPECT_EQ(updater::hash(*bytes), f.SHA256) << "the running game's file is where it was, unchanged";
    EXPECT_EQ(updater::namesOf(updater::pathText(fileIn(old, f))).value_or(0), 1u) << "not taken over";
    EXPECT_EQ(updater::namesOf(updater::pathText(fileIn(repaired->Directory, f))).value_or(0), 1u);
  }

  ASSERT_TRUE(endGame());
  auto cleaned = updater::Clean(base::Context::Background(), config());
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
  EXPECT_TRUE(cleaned->Deferred.empty());
  EXPECT_EQ(cleaned->FreedBytes, total);
  EXPECT_FALSE(fs::exists(root / "versions" / old));
}

}  // namespace
}  // namespace launcher
