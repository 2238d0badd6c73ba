/*
 * Pins the disk size and cleanup texts, using tables of inputs and their exact expected wording.
 */
#include "launcher/cleanup_note.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace launcher {
namespace {

TEST(DiskSize, Boundaries) {
  // Each unit starts exactly at its power of 1024, and rounding does not carry a value into the
  // next one: 1048575 stays "1024.0 KB". Negative sizes read as "0 B".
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
  struct noteCase {
    const char* action;
    std::int64_t freed;
    std::vector<std::string> deferred;
    const char* want;
  };
  // The action is matched by case: with nothing freed or deferred, "cleanup" yields a sentence and
  // "Cleanup" an empty text.
  const noteCase cases[] = {
      {"cleanup",
       1048576,
       {"release-1"},
       "Cleaned up 1.0 MB of old files. Files still in use are removed next launch."},
      {"update", 0, {}, ""},
      {"cleanup", 0, {}, "Nothing to clean up."},
      {"Cleanup", 0, {}, ""},
      {"launch", 2048, {}, "Cleaned up 2.0 KB of old files."},
      {"rollback", 0, {"a", "b"}, "Files still in use are removed next launch."},
      {"cleanup", -1, {}, "Nothing to clean up."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanupNote(c.action, c.freed, c.deferred), c.want) << c.action << " " << c.freed;
  }
}

}  // namespace
}  // namespace launcher
