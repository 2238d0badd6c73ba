/*
 * Exercises the settings file in a fresh temporary directory for each test that needs one, and the
 * rate labels without any file. The tests cover a write and read round trip with its exact text,
 * the fallback to defaults for damaged input, and a cleanup pass that must keep the file. Damaged
 * text is put in place directly, bypassing writeSettings, which encodes proper JSON.
 */
#include "launcher/actions/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "testsupport/temp_dir.h"
#include "updater/cleanup.h"
#include "updater/http.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as given, without newline translation. The temporary stream closes
// the file at the end of the statement, before a test reads it.
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

TEST(Settings, WrittenAndReadBack) {
  testsupport::TempDir dir;
  EXPECT_EQ(readSettings(dir.str()), launcherSettings{}) << "no file: the defaults";
  ASSERT_TRUE(writeSettings(dir.str(), {5'000'000}));
  EXPECT_EQ(readSettings(dir.str()).DownloadSpeed, 5'000'000);
  auto text = base::ReadFile((dir / "settings.json").string());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(base::AsText(*text), "{\n  \"download_speed\": 5000000\n}");
  ASSERT_TRUE(writeSettings(dir.str(), {0}));
  EXPECT_EQ(readSettings(dir.str()).DownloadSpeed, 0);
  // Nothing of the write is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(Settings, ADamagedFileMeansUnlimited) {
  testsupport::TempDir dir;
  // The rows go from empty and cut-off text through wrong JSON types to bad numbers and bytes that
  // are not UTF-8. The twenty nines are about 1e20, beyond the 64-bit maximum of about 9.2e18, so
  // that value cannot fit DownloadSpeed at all.
  const char* damaged[] = {"",
                           "{",
                           "null",
                           "[]",
                           "{\"download_speed\": \"fast\"}",
                           "{\"download_speed\": -1}",
                           "{\"download_speed\": 1e300}",
                           "{\"download_speed\": 99999999999999999999}",
                           "\xff\xfe{"};
  for (const char* text : damaged) {
    put(dir / "settings.json", text);
    EXPECT_EQ(readSettings(dir.str()).DownloadSpeed, 0) << text;
  }
  // A directory where the file should be.
  fs::remove(dir / "settings.json");
  fs::create_directory(dir / "settings.json");
  EXPECT_EQ(readSettings(dir.str()).DownloadSpeed, 0);
}

TEST(Settings, CleanupLeavesTheFile) {
  testsupport::TempDir dir;
  // The value must not be 0 here: a deleted file also reads back as 0, and the loss would go
  // unnoticed.
  ASSERT_TRUE(writeSettings(dir.str(), {2'000'000}));
  updater::Config c{"http://127.0.0.1:1", dir.str(), "stable", base::Bytes(32, 1), nullptr};
  auto cleaned = updater::Clean(base::Context::Background(), c);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
  EXPECT_EQ(readSettings(dir.str()).DownloadSpeed, 2'000'000);
}

TEST(Settings, LabelsOfTheChoices) {
  std::vector<std::string> labels;
  for (auto speed : kDownloadSpeeds) labels.push_back(downloadSpeedLabel(speed));
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Unlimited", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "25 MB/s", "50 MB/s"}));
  EXPECT_EQ(downloadSpeedLabel(500'000), "500 KB/s");
  EXPECT_EQ(downloadSpeedLabel(1'500'001), "1500001 B/s");
}

}  // namespace
}  // namespace launcher
