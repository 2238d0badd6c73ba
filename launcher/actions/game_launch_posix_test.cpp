// The game's signals: it starts with none blocked and none ignored, even
// while the launcher's interrupt watch blocks SIGINT and the launcher itself
// ignores signals.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/file.h"
#include "launcher/actions/game_launch.h"
#include "launcher/cli/terminal.h"
#include "testsupport/temp_dir.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Ignores a signal for one scope.
class ignoredSignal {
 public:
  explicit ignoredSignal(int sig) : sig_(sig) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(sig_, &ignore, &previous_);
  }
  ~ignoredSignal() { sigaction(sig_, &previous_, nullptr); }
  ignoredSignal(const ignoredSignal&) = delete;
  ignoredSignal& operator=(const ignoredSignal&) = delete;

 private:
  int sig_;
  struct sigaction previous_ {};
};

// The value of a "Name:\tvalue" line of /proc/<pid>/status.
std::string statusField(const std::string& status, const std::string& name) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "(missing)";
}

TEST(GameLaunchPosix, GameStartsWithNoSignalBlockedOrIgnored) {
  if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc on this system";
  testsupport::TempDir dir{"launch signals"};
  // The "game" records its own signal state, then renames it into place so
  // that the file is only seen whole.
  const fs::path game = dir / "game.sh";
  {
    std::ofstream script(game);
    script << "#!/bin/sh\ncat /proc/self/status > status.tmp && mv status.tmp status.txt\n";
  }
  fs::permissions(game, fs::perms::owner_all);

  std::string status;
  {
    // As during `--action=launch`: SIGINT blocked by the interrupt watch
    // (in this thread too), and signals the launcher may ignore.
    auto watch = watchInterrupts([] {});
    ignoredSignal pipe(SIGPIPE), term(SIGTERM), hangup(SIGHUP);
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    ASSERT_EQ(sigismember(&blocked, SIGINT), 1) << "the interrupt watch does not block SIGINT here";

    auto started = startDetached(game.string(), {}, dir.path().string());
    ASSERT_TRUE(started) << started.error().text();
    // The game runs on its own; wait (bounded) for its record.
    for (int i = 0; i < 600 && status.empty(); ++i) {
      if (auto bytes = base::ReadFile((dir / "status.txt").string())) {
        status.assign(bytes->begin(), bytes->end());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  ASSERT_FALSE(status.empty()) << "the game did not record its signal state";
  EXPECT_EQ(statusField(status, "SigBlk"), "0000000000000000") << status;
  // Bit n-1 stands for signal n. The C library keeps the signals between
  // 31 and SIGRTMIN for itself and ignores them in a spawned process; no
  // program can give those their default action, so they are left out.
  const std::uint64_t ignored = std::stoull(statusField(status, "SigIgn"), nullptr, 16);
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig > 31 && sig < SIGRTMIN) continue;
    EXPECT_EQ((ignored >> (sig - 1)) & 1, 0u) << "signal " << sig << " is ignored in the game";
  }
}

}  // namespace
}  // namespace launcher
