#include "updater/chunk_transfer.h"
#include "updater/messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/file.h"
#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/integrity_json.h"
#include "updater/platform.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::Fault;

template <class F>
Fault fault(F set) {
  Fault f;
  set(f);
  return f;
}

class ChunkTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::ReleaseServer::Start();
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server = std::move(*s);
    content = testsupport::TestBytes(1000, 7);
    frame = testsupport::StoredZstdFrame(content);
    digest = hash(content);
    server->put(chunkPath(), frame);
    auto d = ZstdDecoder::create();
    ASSERT_TRUE(d.has_value());
    decoder.emplace(std::move(*d));
    reporter =
        newProgressReporter(static_cast<std::int64_t>(frame.size()), [this](Progress p) { last = std::move(p); });
  }

  std::string chunkPath() const { return "/chunks/" + digest; }
  fs::path cacheFile() const { return dir / "cache" / digest; }
  fs::path partFile() const { return dir / "cache" / (digest + ".part"); }
  Config config() const {
    Config c{server->url() + "///", dir.str(), "stable", testsupport::TestPublicKey(),
             NewHttpClient(std::chrono::seconds(30))};
    c.Retry = testsupport::QuickRetries();
    return c;
  }
  void writeFile(const fs::path& p, std::span<const std::uint8_t> bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  base::Result<base::Bytes> fetch(const base::Context& ctx = base::Context::Background()) {
    return fetchChunk(ctx, digest, static_cast<std::int64_t>(content.size()), static_cast<std::int64_t>(frame.size()),
                      *decoder, *reporter, config());
  }
  std::optional<chunkIntegrityFailure> diagnostics() {
    auto bytes = base::ReadFile((dir / "diagnostics" / "last-integrity-failure.json").string());
    if (!bytes) return std::nullopt;
    auto r = base::json::Decode<chunkIntegrityFailure>(base::AsText(*bytes));
    return r ? std::optional(*r) : std::nullopt;
  }
  // Puts `bytes` under the chunk's cache name and fetches the chunk, which
  // must come from exactly one download; returns the integrity record then
  // written (none when there is none).
  std::optional<chunkIntegrityFailure> fetchPastCacheFile(std::span<const std::uint8_t> bytes) {
    server->clearRequests();
    fs::remove(dir / "diagnostics" / "last-integrity-failure.json");
    writeFile(cacheFile(), bytes);
    auto got = fetch();
    EXPECT_TRUE(got.has_value()) << (got ? std::string() : got.error().text());
    if (got) {
      EXPECT_EQ(*got, content);
    }
    EXPECT_EQ(server->requestsFor(chunkPath()).size(), 1u);
    return diagnostics();
  }
  base::Bytes corrupted() const {
    base::Bytes b = frame;
    b[b.size() - 10] ^= 0xFF;
    return b;
  }

  std::unique_ptr<testsupport::ReleaseServer> server;
  testsupport::TempDir dir;
  base::Bytes content, frame;
  std::string digest;
  std::optional<ZstdDecoder> decoder;
  std::shared_ptr<progressReporter> reporter;
  Progress last;
};

TEST_F(ChunkTransferTest, DownloadsVerifiesAndCachesThenServesFromTheCache) {
  auto got = fetch();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, content);
  auto requests = server->requestsFor(chunkPath());  // the base URL's trailing "/" are not doubled
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  EXPECT_FALSE(requests[0].hasHeader("Range"));
  EXPECT_FALSE(requests[0].hasHeader("Cache-Control"));
  EXPECT_TRUE(fs::exists(cacheFile()));
  EXPECT_FALSE(fs::exists(partFile()));
  EXPECT_EQ(last.VerifiedBytes, static_cast<std::int64_t>(frame.size()));
  EXPECT_EQ(last.ReusedBytes, 0);
  EXPECT_EQ(last.NetworkBytes, static_cast<std::int64_t>(frame.size()));

  // Second time: from the cache, no request, counted as reused by a new operation.
  reporter = newProgressReporter(0, [this](Progress p) { last = std::move(p); });
  server->clearRequests();
  ASSERT_TRUE(fetch().has_value());
  EXPECT_TRUE(server->requests().empty());
  EXPECT_EQ(last.ReusedBytes, static_cast<std::int64_t>(frame.size()));
}

TEST_F(ChunkTransferTest, CorruptCacheIsRecordedDeletedAndDownloaded) {
  auto record = fetchPastCacheFile(corrupted());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Source, "cache");
  EXPECT_EQ(record->Attempt, 0);
  EXPECT_EQ(record->VerificationError, "chunk integrity failure");
  // The content is hashed after the compressed bytes are let go; the record
  // still describes those bytes.
  EXPECT_EQ(record->ReceivedBytes, static_cast<std::int64_t>(frame.size()));
  EXPECT_EQ(record->CompressedSHA256, hash(corrupted()));
}

// The chunk cache's rename does not wait for the disk, so after a crash a
// cache name may stand for bytes that never arrived. Each such file is read,
// found wrong, recorded, deleted and downloaded again.
TEST_F(ChunkTransferTest, ACacheFileACrashLeftBehindIsNeverUsed) {
  const std::vector<std::pair<const char*, base::Bytes>> leftovers = {
      {"empty", {}},
      {"zeros of the chunk's length", base::Bytes(frame.size(), 0)},
      {"the first half only",
       base::Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2))},
  };
  for (const auto& [name, bytes] : leftovers) {
    SCOPED_TRACE(name);
    auto record = fetchPastCacheFile(bytes);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->Source, "cache");
    EXPECT_EQ(record->ReceivedBytes, static_cast<std::int64_t>(bytes.size()));
    auto cached = base::ReadFile(cacheFile().string());
    ASSERT_TRUE(cached.has_value()) << cached.error().text();
    EXPECT_EQ(*cached, frame) << "the downloaded chunk takes the name";
  }
}

TEST_F(ChunkTransferTest, ResumesFromThePartialFile) {
  writeFile(partFile(), std::span(frame).first(100));
  auto got = fetch();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, content);
  auto requests = server->requestsFor(chunkPath());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=100-");
  EXPECT_EQ(last.ReusedBytes, 100);
  EXPECT_EQ(last.NetworkBytes, static_cast<std::int64_t>(frame.size()) - 100);
}

TEST_F(ChunkTransferTest, PartialFileEdgeCases) {
  const auto total = static_cast<std::int64_t>(frame.size());
  // A complete partial file needs no request.
  writeFile(partFile(), frame);
  ASSERT_TRUE(fetch().has_value());
  EXPECT_TRUE(server->requests().empty());
  fs::remove(cacheFile());

  // A complete but corrupt one is "saved completed download"; the second attempt starts over.
  writeFile(partFile(), corrupted());
  ASSERT_TRUE(fetch().has_value());
  auto requests = server->requestsFor(chunkPath());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].hasHeader("Range"));
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
  auto record = diagnostics();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Source, "saved completed download");
  EXPECT_EQ(record->ResumeOffset, total);
  fs::remove(cacheFile());
  server->clearRequests();

  // A partial file longer than the chunk is discarded: no Range header.
  base::Bytes longer = frame;
  longer.push_back('x');
  writeFile(partFile(), longer);
  ASSERT_TRUE(fetch().has_value());
  requests = server->requestsFor(chunkPath());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].hasHeader("Range"));
  fs::remove(cacheFile());
  server->clearRequests();

  // A 200 answer to a range request truncates and starts over.
  writeFile(partFile(), std::span(frame).first(100));
  Fault whole;
  whole.ignoreRange = true;
  server->setFault(chunkPath(), whole);
  auto got = fetch();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, content);
  EXPECT_EQ(server->requestsFor(chunkPath())[0].header("Range"), "bytes=100-");
}

TEST_F(ChunkTransferTest, TransferFailuresEndAtOnceWithTheAttemptPrefix) {
  const std::string prefix = "chunk " + digest + " transfer attempt 1/2: ";
  struct Case {
    const char* name;
    Fault fault;
    std::size_t partial;
    std::string want;
  } cases[] = {
      {"404", fault([](Fault& f) { f.status = 404; }), 0, prefix + "chunk HTTP/range mismatch: 404"},
      {"404 to a resume", fault([](Fault& f) { f.status = 404; }), 100, prefix + "chunk HTTP/range mismatch: 404"},
      {"206 to a request from byte 0 with another range", fault([](Fault& f) {
         f.status = 206;
         f.contentRange = "bytes 0-99/1000";
       }),
       0, prefix + "chunk HTTP/range mismatch: 206"},
      {"one byte too long", fault([](Fault& f) { f.extraBytes = 1; }), 0, prefix + "incomplete chunk; rerun to resume"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
    if (c.partial) writeFile(partFile(), std::span(frame).first(c.partial));
    server->setFault(chunkPath(), c.fault);
    server->clearRequests();
    auto got = fetch();
    ASSERT_FALSE(got.has_value()) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().text(), c.want) << c.name;
    }
    EXPECT_EQ(got.error().text().rfind(prefix, 0), 0u) << c.name << ": " << got.error().text();
    EXPECT_EQ(server->requestsFor(chunkPath()).size(), 1u) << c.name << ": no second attempt";
    EXPECT_FALSE(fs::exists(cacheFile())) << c.name;
  }
  // The over-long body left a partial file one byte too long; the next run starts over.
  server->clearFaults();
  EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
  server->setFault(chunkPath(), fault([](Fault& f) { f.extraBytes = 1; }));
  ASSERT_FALSE(fetch().has_value());
  EXPECT_EQ(fs::file_size(partFile()), frame.size() + 1);
  server->clearFaults();
  server->clearRequests();
  ASSERT_TRUE(fetch().has_value());
  EXPECT_FALSE(server->requestsFor(chunkPath())[0].hasHeader("Range"));
}

TEST_F(ChunkTransferTest, ADroppedConnectionResumesWhatArrivedAndOneThatKeepsDroppingFailsAfterTheRounds) {
  // Dropped once after 10 bytes: the next request asks for the rest.
  server->setFault(chunkPath(), fault([](Fault& f) {
                     f.truncateAfter = 10;
                     f.times = 1;
                   }));
  auto got = fetch();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, content);
  auto requests = server->requestsFor(chunkPath());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].hasHeader("Range"));
  EXPECT_EQ(requests[1].header("Range"), "bytes=10-");
  EXPECT_FALSE(requests[1].hasHeader("Cache-Control")) << "the same attempt";

  // Dropped after every 100 bytes: each request moves on, so the rounds
  // start over and the chunk arrives, 100 bytes at a time.
  EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
  server->clearRequests();
  server->setFault(chunkPath(), fault([](Fault& f) { f.truncateAfter = 100; }));
  got = fetch();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, content);
  EXPECT_EQ(server->requestsFor(chunkPath()).size(), (frame.size() + 99) / 100);

  // Dropped before any body byte every time: one request per round, then the failure.
  EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
  server->clearRequests();
  server->setFault(chunkPath(), fault([](Fault& f) { f.truncateAfter = 0; }));
  got = fetch();
  ASSERT_FALSE(got.has_value());
  // The transport's own words for the early end.
  EXPECT_EQ(got.error().text().rfind("chunk " + digest + " transfer attempt 1/2: ", 0), 0u) << got.error().text();
  EXPECT_EQ(server->requestsFor(chunkPath()).size(), static_cast<std::size_t>(config().Retry.rounds));
  EXPECT_FALSE(fs::exists(cacheFile()));

  // A server whose file of the chunk is 10 bytes short: every whole body
  // ends at the same place and its resume is refused. Nothing gets further
  // than the first body did, so the rounds run out instead of the same two
  // requests going on for ever.
  EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
  server->clearFaults();
  server->clearRequests();
  server->put(chunkPath(), base::Bytes(frame.begin(), frame.end() - 10));
  got = fetch();
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().text().find(kIncompleteChunkMessage), std::string::npos) << got.error().text();
  EXPECT_LE(server->requestsFor(chunkPath()).size(), 2u * static_cast<std::size_t>(config().Retry.rounds) + 1);
}

TEST_F(ChunkTransferTest, FailuresThatMayPassAreTriedAgainAndOthersAreNot) {
  const std::string prefix = "chunk " + digest + " transfer attempt 1/2: ";
  struct Case {
    const char* name;
    Fault fault;
    std::size_t requests;  // chunk requests made
    bool arrives;
  } cases[] = {
      {"503 twice", fault([](Fault& f) {
         f.status = 503;
         f.times = 2;
       }),
       3, true},
      {"429 with Retry-After", fault([](Fault& f) {
         f.status = 429;
         f.times = 1;
         f.extraHeaders = {{"Retry-After", "1"}};
       }),
       2, true},
      {"500 always", fault([](Fault& f) { f.status = 500; }), 4, false},
      {"404 is not tried again", fault([](Fault& f) { f.status = 404; }), 1, false},
      {"403 is not tried again", fault([](Fault& f) { f.status = 403; }), 1, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
    server->clearFaults();
    server->clearRequests();
    server->setFault(chunkPath(), c.fault);
    auto got = fetch();
    EXPECT_EQ(server->requestsFor(chunkPath()).size(), c.requests);
    if (c.arrives) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, content);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), prefix + "chunk HTTP/range mismatch: " + std::to_string(c.fault.status));
    }
  }
}

TEST_F(ChunkTransferTest, AResumeTheServerRefusesStartsOverFromByteZeroOnce) {
  const auto total = static_cast<std::int64_t>(frame.size());
  const std::string prefix = "chunk " + digest + " transfer attempt 1/2: ";
  struct Case {
    const char* name;
    Fault fault;
    std::string want;  // empty: the chunk arrives
  } cases[] = {
      {"Content-Range one character off", fault([&](Fault& f) {
         f.contentRange = "Bytes 100-" + std::to_string(total - 1) + "/" + std::to_string(total);
         f.times = 1;
       }),
       ""},
      {"Content-Range of another range", fault([&](Fault& f) {
         f.contentRange = "bytes 100-" + std::to_string(total - 2) + "/" + std::to_string(total);
         f.times = 1;
       }),
       ""},
      {"416", fault([](Fault& f) {
         f.status = 416;
         f.times = 1;
       }),
       ""},
      // The whole-chunk request is made once: a server that keeps refusing fails the fetch.
      {"416 again from byte 0", fault([](Fault& f) { f.status = 416; }), prefix + "chunk HTTP/range mismatch: 416"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
    writeFile(partFile(), std::span(frame).first(100));
    server->clearFaults();
    server->setFault(chunkPath(), c.fault);
    server->clearRequests();
    reporter = newProgressReporter(total, [this](const Progress& p) { last = p; });
    auto got = fetch();
    auto requests = server->requestsFor(chunkPath());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=100-");
    EXPECT_FALSE(requests[1].hasHeader("Range"));
    EXPECT_FALSE(requests[1].hasHeader("Cache-Control")) << "the same attempt";
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().text();
      EXPECT_EQ(*got, content);
      EXPECT_EQ(base::ReadFile(pathText(cacheFile())).value(), frame);
      EXPECT_EQ(last.ReusedBytes, 0) << "nothing of the discarded partial file counts";
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.want);
      EXPECT_FALSE(fs::exists(cacheFile()));
    }
    // Either way the partial file that could not be resumed is gone, so no
    // later run sends the same range again.
    EXPECT_FALSE(fs::exists(partFile()));
  }
}

TEST_F(ChunkTransferTest, AnOversizedCacheFileIsNotReadButRecordedDeletedAndDownloaded) {
  // A sparse file of 1 GiB named like the chunk (at most 4,259,840 bytes):
  // reading it whole would take 1 GiB of memory.
  constexpr std::uintmax_t kHuge = std::uintmax_t{1} << 30;
  fs::create_directories(cacheFile().parent_path());
  { std::ofstream(cacheFile(), std::ios::binary) << "x"; }
  fs::resize_file(cacheFile(), kHuge);
  auto got = fetch();
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, content);
  EXPECT_EQ(server->requestsFor(chunkPath()).size(), 1u);
  EXPECT_EQ(base::ReadFile(pathText(cacheFile())).value(), frame);
  auto record = diagnostics();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->Source, "cache");
  EXPECT_EQ(record->Attempt, 0);
  EXPECT_EQ(record->VerificationError, "compressed chunk size mismatch");
  EXPECT_EQ(record->ReceivedBytes, static_cast<std::int64_t>(kHuge));
  EXPECT_EQ(record->ExpectedBytes, static_cast<std::int64_t>(frame.size()));
  EXPECT_EQ(record->CompressedSHA256, "") << "no digest of bytes that were not read";

  // A cache file of a wrong size that can be read whole is still recorded with its digest.
  base::Bytes shorter(frame.begin(), frame.end() - 1);
  writeFile(cacheFile(), shorter);
  ASSERT_TRUE(fetch().has_value());
  record = diagnostics();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->VerificationError, "compressed chunk size mismatch");
  EXPECT_EQ(record->ReceivedBytes, static_cast<std::int64_t>(shorter.size()));
  EXPECT_EQ(record->CompressedSHA256, hash(shorter));
}

TEST_F(ChunkTransferTest, TwoIntegrityFailuresReturnTheRecordAndKeepTheSecondInDiagnostics) {
  server->put(chunkPath(), corrupted());
  auto got = fetch();
  ASSERT_FALSE(got.has_value());
  const auto* record = base::As<chunkIntegrityFailure>(got.error());
  ASSERT_NE(record, nullptr) << got.error().text();
  EXPECT_EQ(record->Attempt, 2);
  EXPECT_EQ(got.error().text().rfind("chunk " + digest + " integrity check failed", 0), 0u) << got.error().text();
  auto requests = server->requestsFor(chunkPath());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].hasHeader("Cache-Control"));
  EXPECT_EQ(requests[1].header("Cache-Control"), "no-cache");
  auto file = diagnostics();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->Attempt, 2);
  EXPECT_EQ(file->Source, "download");
  EXPECT_EQ(file->ReceivedBytes, static_cast<std::int64_t>(frame.size()));
  EXPECT_EQ(file->CompressedSHA256, hash(corrupted()));
  EXPECT_FALSE(fs::exists(partFile()));
  EXPECT_FALSE(fs::exists(cacheFile()));
}

TEST_F(ChunkTransferTest, ContentLargerThanDeclaredFailsWithTheDecodersText) {
  // The frame holds one byte more than the manifest declares.
  base::Bytes bigger = content;
  bigger.push_back(1);
  base::Bytes bigFrame = testsupport::StoredZstdFrame(bigger);
  server->put(chunkPath(), bigFrame);
  auto got = fetchChunk(base::Context::Background(), digest, static_cast<std::int64_t>(content.size()),
                        static_cast<std::int64_t>(bigFrame.size()), *decoder, *reporter, config());
  ASSERT_FALSE(got.has_value());
  const auto* record = base::As<chunkIntegrityFailure>(got.error());
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->VerificationError, "chunk integrity failure");
  EXPECT_FALSE(record->VerificationError.empty());
}

TEST_F(ChunkTransferTest, CancellingAStalledTransferEndsItAndKeepsThePartialFile) {
  writeFile(partFile(), std::span(frame).first(100));
  server->setFault(chunkPath(), fault([](Fault& f) { f.stallAfter = 300; }));
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    server->waitForStalls(1, std::chrono::seconds(20));
    cancel();
  });
  auto got = fetch(ctx);
  canceller.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), base::Kind::Cancelled)) << got.error().text();
  server->releaseStalls();
  ASSERT_TRUE(fs::exists(partFile()));
  EXPECT_GE(fs::file_size(partFile()), 100u);
  // An already cancelled context makes no request at all.
  server->clearRequests();
  EXPECT_TRUE(base::Is(fetch(ctx).error(), base::Kind::Cancelled));
  EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace updater
