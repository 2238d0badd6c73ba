/*
 * Checks the exact text of the terminal status line, how it is rewritten in place, and that ending
 * the process skips its exit handlers. The status lines come from a table of snapshots and are
 * compared as whole strings, so order and spacing count too. The process-ending tests run their
 * statement in a child process, where a marker file is the trace that tells the parent whether
 * exit handlers ran.
 */
#include "launcher/cli/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace launcher {
namespace {

TEST(EndProcessNow, EndsWithTheStatus) { EXPECT_EXIT(endProcessNow(130), ::testing::ExitedWithCode(130), ""); }

#ifndef _WIN32
// A probe of the process's teardown: once armed, the process's exit handlers
// write the file it was armed with.
char teardownMarker[1024];

// An exit handler takes no argument, so the path comes from the static buffer; while that is
// empty, nothing is written. Opening for writing is enough to create the marker.
void markTeardown() {
  if (teardownMarker[0] == '\0') return;
  if (std::FILE* f = std::fopen(teardownMarker, "w")) std::fclose(f);
}

// Runs inside the EXPECT_EXIT statements, so the filled buffer and the registered handler exist in
// the child process and not in the test program itself.
void armTeardownProbe(const std::string& marker) {
  std::snprintf(teardownMarker, sizeof teardownMarker, "%s", marker.c_str());
  std::atexit(markTeardown);
}

TEST(EndProcessNow, RunsNoExitHandlers) {
  const std::string marker =
      (std::filesystem::temp_directory_path() / ("corvanthiel-teardown-" + std::to_string(getpid()))).string();
  std::error_code ec;
  std::filesystem::remove(marker, ec);

  // The probe itself works: an ordinary exit leaves the marker.
  EXPECT_EXIT(
      {
        armTeardownProbe(marker);
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the teardown probe did not run on an ordinary exit";
  // The ordinary exit left this file; without its removal the second half would find it and fail.
  std::filesystem::remove(marker, ec);

  EXPECT_EXIT(
      {
        armTeardownProbe(marker);
        endProcessNow(130);
      },
      ::testing::ExitedWithCode(130), "");
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the process ran its exit handlers";
  std::filesystem::remove(marker, ec);
}
#endif

updater::Progress progress(std::string phase, std::int64_t total, std::int64_t verified, std::int64_t reused,
                           double rate = 0) {
  updater::Progress p;
  p.Phase = std::move(phase);
  p.TotalBytes = total;
  p.VerifiedBytes = verified;
  p.ReusedBytes = reused;
  p.NetworkBytesPerSecond = rate;
  return p;
}

updater::Progress limited(updater::Progress p, std::int64_t limit) {
  p.RateLimit = limit;
  return p;
}

// In the first case 60 MB remain at 2 MB/s, hence 0:30. For the long path, 40 columns less 10 for
// the phase, 5 for the percentage and 2 for the gap leave 23; "..." and the quotes take 5 of them,
// so the last 18 characters stay. In the shortened path of escapes 15 columns remain: ".pak" and
// two escapes of 4 columns take 12, and a third would not fit whole.
TEST(TerminalStatusLine, PhaseFilePercentRateAndTimeLeft) {
  struct Case {
    const char* name;
    updater::Progress p;
    std::string file;
    int columns;
    std::string want;
  } cases[] = {
      // 20 MB of 100 came from the cache: 20 of the 80 to download are done.
      {"downloading", progress("download", 100'000'000, 40'000'000, 20'000'000, 2e6), "data/level.pak", 80,
       R"(Downloading  "data/level.pak"  25%  2.0 MB/s  0:30 left)"},
      {"installing from the cache", progress("install", 100'000'000, 40'000'000, 20'000'000), "data/level.pak", 80,
       R"(Installing  "data/level.pak"  25%)"},
      {"nothing to download", progress("complete", 50, 50, 50), "a", 80, R"(Done  "a"  100%)"},
      {"not 100 % before the end", progress("download", 1000, 999, 0, 1), "a", 80,
       R"(Downloading  "a"  99%  <0.1 KB/s  0:01 left)"},
      {"no rate measured yet", progress("download", 1000, 0, 0, 0), "a", 80, R"(Downloading  "a"  0%  0 KB/s)"},
      {"hours left", progress("download", 10'000'000, 0, 0, 1000), "a", 80,
       R"(Downloading  "a"  0%  1.0 KB/s  2:46:40 left)"},
      {"verifying an installed version", progress("verify", 1000, 0, 0), "", 80, "Verifying"},
      {"cleaning up after a verification", progress("cleanup", 1000, 0, 0), "", 80, "Cleaning up"},
      {"a long path keeps its end", progress("install", 100, 50, 0), "data/maps/northern-district/streets.pak", 40,
       R"(Installing  ..."strict/streets.pak"  50%)"},
      {"no room for the path", progress("download", 100'000'000, 40'000'000, 20'000'000, 2e6), "data/level.pak", 44,
       "Downloading  25%  2.0 MB/s  0:30 left"},
      {"no room for the time left", progress("download", 100'000'000, 40'000'000, 20'000'000, 2e6), "data/level.pak",
       30, "Downloading  25%  2.0 MB/s"},
      {"no room for the rate", progress("download", 100'000'000, 40'000'000, 20'000'000, 2e6), "data/level.pak", 20,
       "Downloading  25%"},
      {"cut at the width", progress("cleanup", 100, 100, 0), "", 8, "Cleaning"},
      {"under a speed limit", limited(progress("download", 100'000'000, 40'000'000, 20'000'000, 1e6), 1'000'000),
       "data/level.pak", 80, R"(Downloading  "data/level.pak"  25%  1.0 MB/s (limit 1.0 MB/s)  1:00 left)"},
      {"paths count in characters", progress("install", 100, 50, 0), "data/\u00e9t\u00e9/caf\u00e9.pak", 27,
       "Installing  ...\"\u00e9.pak\"  50%"},
      // A manifest's paths may hold control characters: quoted as messages
      // quote paths, they never reach the terminal as they are.
      {"control characters show as escapes", progress("install", 100, 50, 0), "a\x1b[2Jb\r\a", 80,
       R"(Installing  "a\x1b[2Jb\r\a"  50%)"},
      {"a shortened path keeps whole escapes", progress("install", 100, 50, 0), "dir/\x1b\x1b\x1b\x1b.pak", 37,
       R"(Installing  ..."\x1b\x1b.pak"  50%)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(statusLine(c.p, c.file, c.columns), c.want);
  }
}

TEST(TerminalProgress, RewritesOneLineAndEndsIt) {
  std::ostringstream err;
  int width = 30;
  terminalProgress t(
      err, [&] { return width; }, true);
  t.end();  // nothing shown: nothing to end
  EXPECT_EQ(err.str(), "");

  updater::Progress p = progress("install", 100, 0, 0);
  p.Path = "a.pak";
  t.show(p);
  // These 64 hexadecimal digits name a chunk, so the line goes on showing a.pak. The second show()
  // of the same snapshot writes nothing.
  p.Path = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  p.VerifiedBytes = 10;
  t.show(p);
  t.show(p);
  // One column stays free, which leaves 11; the phase and "  10%" need 15, so the percentage goes
  // too.
  width = 12;
  t.show(p);
  t.end();
  t.end();
  EXPECT_EQ(err.str(),
            "\rInstalling  \"a.pak\"  0%\x1b[K"
            "\rInstalling  \"a.pak\"  10%\x1b[K"
            "\rInstalling\x1b[K\n");
}

}  // namespace
}  // namespace launcher
