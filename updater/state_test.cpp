/*
 * Pins down how current.json is read and written. The Status tests write a document into a
 * temporary root, read it back and look at the resulting state or at the kind or text of the
 * error. The encoding test needs no file and compares the exact output, so a change in key order
 * or in the treatment of empty fields shows up there.
 */
#include "updater/state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsupport/temp_dir.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

class StatusTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is flushed and closed before Status reads the file. Opening
  // it truncates, which lets one test write several documents in turn.
  void write(const std::string& text) { std::ofstream(root_ / "current.json", std::ios::binary) << text; }
  Config config() const {
    Config c;
    c.InstallDir = root_.string();
    return c;
  }
  testsupport::TempDir dir_;
  // Must stay below dir_, because members are initialised in the order of their declaration.
  const fs::path root_ = dir_.path();
};

TEST_F(StatusTest, MissingFileIsNotFound) {
  auto s = Status(config());
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(base::Is(s.error(), base::Kind::NotFound)) << s.error().text();
}

TEST_F(StatusTest, ReadsAnyKeyCaseIgnoresUnknownKeysAndRecomputesTheExecutable) {
  // Mixes key spellings, an executable path from elsewhere and two keys outside the field table,
  // "cleanup" and "x", which must not make decoding fail.
  write(R"({"Version":"1.2","CHANNEL":"beta","executable":"C:\\evil\\other.exe","directory":"release-9",)"
        R"("sequence":4,"high_water":{"beta":4},"high_water_hash":{"beta":"ab"},"cleanup":{"FreedBytes":5},"x":1})");
  auto s = Status(config());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->Version, "1.2");
  EXPECT_EQ(s->Channel, "beta");
  EXPECT_EQ(s->Sequence, 4);
  EXPECT_EQ(s->HighWater.at("beta"), 4);
  EXPECT_EQ(s->Pruned.FreedBytes, 0);  // never read from the file
  EXPECT_EQ(fs::path(s->Executable), root_ / "versions" / "release-9" / "Corvanthiel.exe");
}

TEST_F(StatusTest, DirectoryNamesAreChecked) {
  // A missing "directory" leaves the field empty and fails like an empty one. An empty or missing
  // previous directory is accepted, but a bad one fails the whole state even beside a good current
  // one.
  struct Case {
    const char* doc;
    bool ok;
  } cases[] = {
      {R"({"directory":""})", false},
      {R"({})", false},
      {R"({"directory":"release-1","previous_directory":".hidden"})", false},
      {R"({"directory":"../x"})", false},
      {R"({"directory":"release-1","previous_directory":""})", true},
      {R"({"directory":"release-1"})", true},
      {R"({"directory":"release-1","previous_directory":"release-0"})", true},
  };
  for (const auto& c : cases) {
    write(c.doc);
    auto s = Status(config());
    EXPECT_EQ(s.has_value(), c.ok) << c.doc;
    if (!c.ok && s.error().text() != "invalid installed state") ADD_FAILURE() << c.doc << ": " << s.error().text();
  }
  // Text that does not parse keeps its own error kind instead of being reported as an invalid
  // state.
  write("{not json");
  auto s = Status(config());
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(base::Is(s.error(), base::Kind::Json));
}

TEST_F(StatusTest, NestingBeyondTheLimitIsRefused) {
  // The 33 arrays alone pass the limit of 32. They sit once under an unknown key and once where a
  // number belongs, so depth is enforced in ignored values and is reported ahead of the wrong
  // type.
  const std::string deep = std::string(33, '[') + std::string(33, ']');
  for (const std::string& doc : {R"({"directory":"release-1","x":)" + deep + "}",
                                 R"({"directory":"release-1","high_water":{"stable":)" + deep + "}}"}) {
    write(doc);
    auto s = Status(config());
    ASSERT_FALSE(s.has_value()) << doc;
    EXPECT_EQ(s.error().text(), "json: nesting deeper than 32 levels");
  }
}

TEST(StateEncoding, CompactKeysInOrderOptionalFieldsAndNoCleanup) {
  State s;
  s.Version = "2.0";
  s.Channel = "stable";
  s.Executable = "/x/versions/release-1/Corvanthiel.exe";
  s.Directory = "release-1";
  s.Sequence = 3;
  s.Pruned.FreedBytes = 99;
  // Empty maps are written as null, while the two empty previous fields vanish. The 99 freed bytes
  // appear nowhere.
  EXPECT_EQ(encodeState(s),
            R"({"version":"2.0","channel":"stable","executable":"/x/versions/release-1/Corvanthiel.exe",)"
            R"("directory":"release-1","sequence":3,"high_water":null,"high_water_hash":null})");
  s.Previous = "1.0";
  s.PreviousDirectory = "release-0";
  // Given in reverse order on purpose: std::map sorts its keys, so "beta" is written before
  // "stable".
  s.HighWater = {{"stable", 3}, {"beta", 1}};
  s.HighWaterHash = {{"stable", "aa"}};
  EXPECT_EQ(
      encodeState(s),
      R"({"version":"2.0","previous":"1.0","channel":"stable","executable":"/x/versions/release-1/Corvanthiel.exe",)"
      R"("directory":"release-1","previous_directory":"release-0","sequence":3,)"
      R"("high_water":{"beta":1,"stable":3},"high_water_hash":{"stable":"aa"}})");
}

}  // namespace
}  // namespace updater
