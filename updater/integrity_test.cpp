/*
 * Checks the integrity failure record from its making to the file on disk. The first tests work in
 * memory, on the two texts, the error built around a record, the cut of long verification texts,
 * the time format and the exact JSON. The RecordFailureTest cases write through a progress
 * reporter into a temporary directory, read the file back and compare it with
 * encodeIntegrityFailure's result. They rely on the JSON test for the format itself and add what
 * concerns the file: creation, replacement, concurrent writers and a failing write.
 */
#include "updater/integrity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/error_text.h"
#include "base/file.h"
#include "testsupport/temp_dir.h"
#include "updater/platform.h"
#include "updater/progress.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Counting digits make a cut easy to check: the first twelve are 0123456789ab.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A fixed record with no clock involved, so texts and JSON can be compared byte for byte. The
// angle brackets and ampersand in VerificationError exercise the JSON escaping.
chunkIntegrityFailure sampleRecord() {
  chunkIntegrityFailure r;
  r.TimeUTC = "2026-03-05T14:07:09.25Z";
  r.ChunkSHA256 = kDigest;
  r.Source = "resumed download";
  r.ResumeOffset = 4096;
  r.Attempt = 2;
  r.AttemptsAllowed = 2;
  r.ReceivedBytes = 3;
  r.ExpectedBytes = 5;
  r.CompressedSHA256 = kAbcSha256;
  r.VerificationError = "zstd: <bad> & frame";
  return r;
}

TEST(IntegrityFailure, TextsOfTheRecord) {
  chunkIntegrityFailure r = sampleRecord();
  EXPECT_EQ(
      r.Error(),
      "chunk " + kDigest +
          " integrity check failed (source=resumed download, resume_offset=4096, attempt=2/2, compressed_sha256=" +
          kAbcSha256 + "): zstd: <bad> & frame");
  r.Source = "download";
  r.VerificationError = "chunk integrity failure";
  EXPECT_EQ(r.UserSummary(), "Chunk 0123456789ab (download): chunk integrity failure after 2 attempts.");
}

TEST(IntegrityFailure, BuildsTheRecordAndAnErrorThatCarriesIt) {
  const base::Error verification("compressed chunk size mismatch", base::Kind::Generic);
  const std::string examined = "abc";
  base::Error err = integrityFailure(kDigest, 5, base::AsBytes(examined), "download", 0, 1, verification);

  const auto* rec = base::As<chunkIntegrityFailure>(err);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->ChunkSHA256, kDigest);
  EXPECT_EQ(rec->Source, "download");
  EXPECT_EQ(rec->ResumeOffset, 0);
  EXPECT_EQ(rec->Attempt, 1);
  EXPECT_EQ(rec->AttemptsAllowed, 2);
  EXPECT_EQ(rec->ReceivedBytes, 3);
  EXPECT_EQ(rec->ExpectedBytes, 5);
  EXPECT_EQ(rec->CompressedSHA256, kAbcSha256);
  EXPECT_EQ(rec->VerificationError, "compressed chunk size mismatch");
  // The clock is real, so only the shape is checked: the fraction may be missing, but when present
  // it has one to nine digits and must not end in 0.
  EXPECT_TRUE(std::regex_match(rec->TimeUTC, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)")))
      << rec->TimeUTC;

  EXPECT_EQ(err.text(), rec->Error());
  EXPECT_TRUE(err.text().starts_with("chunk " + kDigest + " integrity check failed")) << err.text();
  ASSERT_TRUE(err.cause().has_value());
  EXPECT_EQ(err.cause()->text(), "compressed chunk size mismatch");
  ASSERT_TRUE(rec->Unwrap().has_value());
  EXPECT_EQ(rec->Unwrap()->text(), "compressed chunk size mismatch");

  // Still found after further wrapping, and the cause's kind stays visible.
  const base::Error cancelled("operation cancelled", base::Kind::Cancelled);
  // Two layers surround the cancellation here, the integrity error of kind Generic and the one
  // added by Wrap. As must see through the outer layer, Is through both.
  base::Error wrapped = base::Wrap("fetch", integrityFailure(kDigest, 5, {}, "cache", 0, 0, cancelled));
  ASSERT_NE(base::As<chunkIntegrityFailure>(wrapped), nullptr);
  EXPECT_EQ(base::As<chunkIntegrityFailure>(wrapped)->Source, "cache");
  EXPECT_TRUE(base::Is(wrapped, base::Kind::Cancelled));
  // The hash of nothing examined.
  EXPECT_EQ(base::As<chunkIntegrityFailure>(wrapped)->CompressedSHA256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(IntegrityFailure, AVerificationErrorOfAnyLengthIsRecordedCut) {
  const base::Error verification(std::string(100'000, 'e'));
  const base::Error err = integrityFailure(kDigest, 5, {}, "download", 0, 2, verification);
  const auto* rec = base::As<chunkIntegrityFailure>(err);
  ASSERT_NE(rec, nullptr);
  EXPECT_LE(rec->VerificationError.size(), base::kMaxErrorText);
  EXPECT_TRUE(rec->VerificationError.ends_with("... (cut: 100000 bytes in all)")) << rec->VerificationError.size();
  // The text, the summary and the file hold the cut text; the cause keeps the whole one.
  EXPECT_TRUE(err.text().ends_with(rec->VerificationError));
  EXPECT_TRUE(rec->UserSummary().ends_with(rec->VerificationError + " after 2 attempts."));
  // The 1000 extra bytes leave room for the keys and the other fields; the letter e needs no
  // escaping, so the cut text does not grow in the JSON.
  EXPECT_LT(encodeIntegrityFailure(*rec).size(), base::kMaxErrorText + 1000);
  ASSERT_TRUE(err.cause().has_value());
  EXPECT_EQ(err.cause()->text().size(), 100'000u);
}

// The cases include the epoch, whole seconds and the last nanosecond of a year, where rounding up
// would change the date. Zeros are dropped only at the end: 100us is 100000 ns, printed as
// .000100000 and cut to .0001.
TEST(IntegrityFailure, TimeFormat) {
  const sys_days day = sys_days(year(2026) / March / 5);
  struct Case {
    system_clock::time_point t;
    const char* want;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {day + 14h + 7min + 9s, "2026-03-05T14:07:09Z"},
      {day + 14h + 7min + 9s + 250ms, "2026-03-05T14:07:09.25Z"},
      {day + 14h + 7min + 9s + 500ms, "2026-03-05T14:07:09.5Z"},
      {day + 1ns, "2026-03-05T00:00:00.000000001Z"},
      {day + 123456789ns, "2026-03-05T00:00:00.123456789Z"},
      {day + 100us, "2026-03-05T00:00:00.0001Z"},
      {sys_days(year(1999) / December / 31) + 23h + 59min + 59s + 999999999ns, "1999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTimeUTC(c.t), c.want);
}

TEST(IntegrityFailure, EncodedFileContent) {
  // Exactly these bytes: no line break after the closing brace.
  const std::string want = R"({
  "time_utc": "2026-03-05T14:07:09.25Z",
  "chunk_sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "source": "resumed download",
  "resume_offset": 4096,
  "attempt": 2,
  "attempts_allowed": 2,
  "received_bytes": 3,
  "expected_compressed_bytes": 5,
  "compressed_sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
  "verification_error": "zstd: \u003cbad\u003e \u0026 frame"
})";
  EXPECT_EQ(encodeIntegrityFailure(sampleRecord()), want);
}

// Gives each test a directory of its own; install() is only a path under it, which the fixture
// does not create. root_ is initialised from dir_, so dir_ has to be declared first.
class RecordFailureTest : public ::testing::Test {
 protected:
  std::string install() const { return pathText(root_ / "install"); }
  std::string file() const { return pathText(root_ / "install" / "diagnostics" / "last-integrity-failure.json"); }
  // A failed read yields the error text in angle brackets; a record's JSON begins with a brace, so
  // the two cannot be mistaken and the mismatch shows the reason.
  std::string content() const {
    auto b = base::ReadFile(file());
    return b ? std::string(base::AsText(*b)) : "<" + b.error().text() + ">";
  }
  testsupport::TempDir dir_;
  const fs::path root_ = dir_.path();
};

TEST_F(RecordFailureTest, WritesTheFileCreatingTheDirectory) {
  auto reporter = newProgressReporter(0, nullptr);
  // Neither the installation directory nor diagnostics/ exists yet.
  reporter->recordFailure(install(), sampleRecord());
  EXPECT_EQ(content(), encodeIntegrityFailure(sampleRecord()));
  EXPECT_NE(content().back(), '\n');
#ifndef _WIN32
  struct stat sb {};
  ASSERT_EQ(::stat(file().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
#endif
  // Only the file: no temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_ / "install" / "diagnostics")) {
    names.push_back(pathText(e.path().filename()));
  }
  EXPECT_EQ(names, std::vector<std::string>{"last-integrity-failure.json"});
}

TEST_F(RecordFailureTest, TheFileHoldsTheLatestFailure) {
  auto reporter = newProgressReporter(0, nullptr);
  chunkIntegrityFailure first = sampleRecord();
  first.Source = "cache";
  first.Attempt = 0;
  reporter->recordFailure(install(), first);
  EXPECT_EQ(content(), encodeIntegrityFailure(first));
  reporter->recordFailure(install(), sampleRecord());
  EXPECT_EQ(content(), encodeIntegrityFailure(sampleRecord()));
}

TEST_F(RecordFailureTest, ConcurrentFailuresLeaveOneWholeRecord) {
  auto reporter = newProgressReporter(0, nullptr);
  std::vector<std::string> encoded;
  std::vector<chunkIntegrityFailure> records;
  for (int i = 0; i < 4; ++i) {
    chunkIntegrityFailure r = sampleRecord();
    r.ResumeOffset = i;
    records.push_back(r);
    encoded.push_back(encodeIntegrityFailure(r));
  }
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int i = 0; i < 4; ++i) {
    // i is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) reporter->recordFailure(install(), records[static_cast<size_t>(i)]);
    });
  }
  for (auto& t : threads) t.join();
  // Any thread's write may come last, so which record remains is open; it has to be one of the
  // four, whole.
  EXPECT_NE(std::find(encoded.begin(), encoded.end(), content()), encoded.end()) << content();
}

TEST_F(RecordFailureTest, AFailedWriteIsIgnored) {
  auto reporter = newProgressReporter(0, nullptr);
  // With a regular file at the installation path, diagnostics/ cannot be created beneath it and
  // the write must fail.
  fs::create_directories(root_);
  { std::ofstream(root_ / "install") << "a file where the installation directory should be"; }
  reporter->recordFailure(install(), sampleRecord());  // returns quietly
  EXPECT_TRUE(fs::is_regular_file(root_ / "install"));
}

}  // namespace
}  // namespace updater
