/*
 * Pins the display texts at the values where the unit or the wording changes. Each test walks a
 * table of inputs and expected texts, and streams the input into the failure message so that the
 * failing row can be found.
 */
#include "launcher/actions/quantity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace launcher {
namespace {

TEST(TransferSize, Boundaries) {
  // Rows sit on both sides of each limit. 999949 / 1000 = 999.949 rounds down to "999.9 KB", while
  // 999999 rounds up to "1000.0 KB" because the unit is already chosen.
  const std::pair<std::int64_t, const char*> cases[] = {
      {std::numeric_limits<std::int64_t>::min(), "0 MB"},
      {-1, "0 MB"},
      {0, "0 MB"},
      {1, "1 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1050, "1.1 KB"},
      {999949, "999.9 KB"},
      {999999, "1000.0 KB"},
      {1000000, "1.0 MB"},
      {12500000, "12.5 MB"},
      {999999999, "1000.0 MB"},
      {1000000000, "1.00 GB"},
      {1234567890, "1.23 GB"},
      {1005000001, "1.01 GB"},
      {2500000000000, "2500.00 GB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(transferSize(n), want) << n;
}

TEST(TransferRate, Boundaries) {
  // 99.9 and 100 straddle the lowest rate shown as a number: 100 / 1000 gives exactly "0.1 KB/s".
  const std::pair<double, const char*> cases[] = {
      {std::nan(""), "0 KB/s"},
      {std::numeric_limits<double>::infinity(), "0 KB/s"},
      {-std::numeric_limits<double>::infinity(), "0 KB/s"},
      {-5, "0 KB/s"},
      {0, "0 KB/s"},
      {0.001, "<0.1 KB/s"},
      {99.9, "<0.1 KB/s"},
      {100, "0.1 KB/s"},
      {1500, "1.5 KB/s"},
      {999999, "1000.0 KB/s"},
      {1000000, "1.0 MB/s"},
      {12345678, "12.3 MB/s"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(transferRate(x), want) << x;
}

TEST(DiskSize, Boundaries) {
  // 1048575 is one byte short of 1024 * 1024, so it stays in KB and rounds up to "1024.0 KB".
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5, "0 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {5LL * 1073741824 + 536870912, "5.5 GB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(diskSize(n), want) << n;
}

TEST(CleanupNote, Sentences) {
  // Owns its strings, because cleanupNote takes a span, which would not keep a row's list alive.
  struct noteCase {
    action act;
    std::int64_t freed;
    std::vector<std::string> deferred;
    const char* want;
  };
  // With nothing freed or deferred, update and check expect an empty text but cleanup a sentence;
  // a negative amount counts as nothing freed.
  const noteCase cases[] = {
      {action::cleanup,
       1048576,
       {"release-1"},
       "Cleaned up 1.0 MB of old files. Files still in use are removed next launch."},
      {action::update, 0, {}, ""},
      {action::cleanup, 0, {}, "Nothing to clean up."},
      {action::check, 0, {}, ""},
      {action::launch, 2048, {}, "Cleaned up 2.0 KB of old files."},
      {action::rollback, 0, {"a", "b"}, "Files still in use are removed next launch."},
      {action::cleanup, -1, {}, "Nothing to clean up."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanupNote(c.act, c.freed, c.deferred), c.want) << nameOf(c.act) << " " << c.freed;
  }
}

}  // namespace
}  // namespace launcher
