/*
 * Checks failover at two levels. The mirror tests run whole updates and checks against two local
 * servers holding the same release, inject faults into them, and then compare the installed files
 * and the requests each server logged. The walk tests drive the session, the walk and the parsing
 * helpers directly, with configurations that have no HTTP client because nothing is sent. Request
 * counts carry much of the proof: they show which server was asked and that no request was
 * repeated without need.
 */
#include "updater/servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/file.h"
#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/check.h"
#include "updater/install.h"
#include "updater/integrity_json.h"
#include "updater/platform.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::Fault;
using testsupport::FixtureRelease;
using testsupport::ReleaseServer;

// Uses EXPECT because ASSERT cannot return from a function that gives back a value. A failed start
// yields null, which the caller has to check.
std::unique_ptr<ReleaseServer> startServer() {
  auto s = ReleaseServer::Start();
  EXPECT_TRUE(s.has_value()) << s.error().text();
  return s ? std::move(*s) : nullptr;
}

// Two mirrors of one release: `first` is asked before `second`.
class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first = startServer();
    second = startServer();
    // A fatal failure here keeps the test body from running with a null server.
    ASSERT_TRUE(first && second);
    base::Bytes data = testsupport::TestBytes(5000, 3);
    release = testsupport::BuildRelease(
        "2.0", "stable", 7, {{"Corvanthiel.exe", testsupport::TestBytes(900, 1)}, {"data/a.bin", data}}, 1000);
    testsupport::Serve(*first, release);
    testsupport::Serve(*second, release);
  }

  // The returned Config carries no session, so what one operation learns about a server does not
  // reach the next one in the same test.
  Config config(std::string firstURL) const {
    Config c{std::move(firstURL), dir.str(), "stable", testsupport::TestPublicKey(),
             NewHttpClient(std::chrono::seconds(30))};
    c.Mirrors = {second->url()};
    c.Retry = testsupport::QuickRetries();
    return c;
  }
  Config config() const { return config(first->url()); }

  // Counts chunk requests alone, so that fetching latest.json does not blur the comparison with
  // the number of chunks.
  std::size_t chunkRequests(const ReleaseServer& s) const {
    std::size_t n = 0;
    for (const auto& r : s.requests()) n += r.path.starts_with("/chunks/") ? 1 : 0;
    return n;
  }

  // Hashes what is on disk against the manifest. A file that cannot be read ends this helper but
  // not the calling test, whose later checks still run.
  void expectInstalled(const State& s) {
    for (const auto& f : release.manifest.Files) {
      auto b = base::ReadFile(pathText(dir / "versions" / s.Directory / fsPath(f.Path)));
      ASSERT_TRUE(b.has_value()) << f.Path;
      EXPECT_EQ(hash(*b), f.SHA256) << f.Path;
    }
  }

  // A file that cannot be read gives an empty text, which the tests take to mean that no integrity
  // failure was recorded.
  std::string diagnosticsText() const {
    auto b = base::ReadFile(pathText(dir / "diagnostics" / "last-integrity-failure.json"));
    return b ? std::string(base::AsText(*b)) : std::string();
  }

  std::unique_ptr<ReleaseServer> first, second;
  FixtureRelease release;
  testsupport::TempDir dir;
};

TEST_F(MirrorTest, AFirstServerThatRefusesConnectionsIsPassedOver) {
  // A port that was just listened on and is closed now refuses connections.
  auto gone = startServer();
  ASSERT_TRUE(gone);
  const std::string refusing = gone->url();
  gone->stop();
  // A refused connection is a transport failure, so the walk moves to the second server within the
  // same round, with no back-off in between.
  auto s = Update(base::Context::Background(), nullptr, config(refusing));
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->Version, "2.0");
  expectInstalled(*s);
  EXPECT_EQ(chunkRequests(*second), release.chunks.size());
  EXPECT_EQ(diagnosticsText(), "") << "nothing failed verification";
}

TEST_F(MirrorTest, AFirstServerThatServesCorruptChunksIsNotAskedAgainAndTheRecordNamesIt) {
  for (const auto& [digest, frame] : release.chunks) {
    Fault f;
    // Relies on each frame holding at least one byte, since the index of an empty frame's last
    // byte would wrap round.
    f.corruptAt = frame.size() - 1;
    first->setFault("/chunks/" + digest, f);
  }
  auto s = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  expectInstalled(*s);
  // Every chunk came from the second server in the end.
  EXPECT_EQ(chunkRequests(*second), release.chunks.size());
  // Workers that asked the first server before its bad bytes were found out
  // got bad bytes too (how many depends on timing), but no second attempt
  // went to it: the attempt that follows a failure goes to the second server.
  EXPECT_GE(chunkRequests(*first), 1u);
  // This header is how the test would recognise a second attempt among the first server's
  // requests.
  for (const auto& r : first->requests()) {
    EXPECT_FALSE(r.hasHeader("Cache-Control")) << r.path;
  }

  auto text = diagnosticsText();
  auto record = base::json::Decode<chunkIntegrityFailure>(text);
  ASSERT_TRUE(record.has_value()) << text;
  EXPECT_EQ(record->Server, first->url());
  EXPECT_EQ(record->Source, "download");
  // The record describes the failed first attempt, although the chunk was fetched successfully
  // afterwards.
  EXPECT_EQ(record->Attempt, 1);
  // Decoding says nothing about layout, so the raw text is matched too: the server must be the
  // last key, right before the closing brace.
  EXPECT_NE(
      text.find("\"verification_error\": \"chunk integrity failure\",\n  \"server\": \"" + first->url() + "\"\n}"),
      std::string::npos)
      << text;
}

TEST_F(MirrorTest, AFirstServerAnswering503IsPassedOverUntilItRecovers) {
  Fault busy;
  busy.status = 503;
  // Each fault is used up by one request, so the first server refuses latest.json once and each
  // chunk once, and can serve them from then on.
  busy.times = 1;
  first->setFault("/stable/latest.json", busy);
  for (const auto& [digest, frame] : release.chunks) first->setFault("/chunks/" + digest, busy);
  auto s = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  expectInstalled(*s);
  // Each request that met the 503 went on to the second server.
  EXPECT_EQ(second->requestsFor("/stable/latest.json").size(), 1u);
  // A 503 does not make a server distrusted, so each chunk still starts at the first server: one
  // refused request there, then one answered by the second.
  EXPECT_EQ(chunkRequests(*first), release.chunks.size());
  EXPECT_EQ(chunkRequests(*second), release.chunks.size());
  EXPECT_EQ(diagnosticsText(), "");
  // Recovered, the first server is asked first again.
  auto checked = Check(base::Context::Background(), config());
  ASSERT_TRUE(checked.has_value()) << checked.error().text();
  // Two in total: the 503 met by the update and the answer given to the check.
  EXPECT_EQ(first->requestsFor("/stable/latest.json").size(), 2u);
  EXPECT_EQ(second->requestsFor("/stable/latest.json").size(), 1u);
}

TEST_F(MirrorTest, EveryServerFailingEndsAfterTheRoundsWithTheLastFailure) {
  Fault down;
  down.status = 502;
  first->setFault("/stable/latest.json", down);
  second->setFault("/stable/latest.json", down);
  auto s = Update(base::Context::Background(), nullptr, config());
  ASSERT_FALSE(s.has_value());
  // The text is built from the status of an answer and kept by the walk as its last failure, which
  // next returns when the rounds are spent.
  EXPECT_EQ(s.error().text(), "manifest HTTP 502");
  // Read from the policy that config() uses, so the expected counts follow it. Each round asks
  // both servers once.
  const auto rounds = static_cast<std::size_t>(testsupport::QuickRetries().rounds);
  EXPECT_EQ(first->requestsFor("/stable/latest.json").size(), rounds);
  EXPECT_EQ(second->requestsFor("/stable/latest.json").size(), rounds);
}

TEST_F(MirrorTest, AnEnvelopeThatFailsVerificationOrIsOlderIsTakenFromTheNextServerAndTheRuleHoldsForAll) {
  // Sequence 7 installed: an envelope of sequence 3 is stale from any server.
  ASSERT_TRUE(Update(base::Context::Background(), nullptr, config()).has_value());
  FixtureRelease older = testsupport::BuildRelease("1.0", "stable", 3, {{"Corvanthiel.exe", {1, 2, 3}}});
  base::Bytes forged = release.envelope;
  // Flipping one bit keeps the envelope's length, so its size gives nothing away.
  forged[forged.size() / 2] ^= 0x01;
  struct Case {
    const char* name;
    base::Bytes envelope;
  } cases[] = {{"forged", forged}, {"older", older.envelope}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    first->put("/stable/latest.json", c.envelope);
    // Forgets the requests of the installation and of the previous case, so that the count below
    // belongs to this case alone.
    second->clearRequests();
    // Each case gets a new session, so a server set aside in one case could be asked again in the
    // next.
    auto offered = latest(base::Context::Background(), beginTransfers(config()));
    ASSERT_TRUE(offered.has_value()) << offered.error().text();
    EXPECT_EQ(offered->manifest.Version, "2.0");
    EXPECT_EQ(offered->envelope, release.envelope);
    EXPECT_EQ(second->requestsFor("/stable/latest.json").size(), 1u);
  }
  // The first server still holds the older envelope from the last case, so now both are stale.
  // This depends on "older" being the last entry of the table.
  second->put("/stable/latest.json", older.envelope);
  auto offered = latest(base::Context::Background(), beginTransfers(config()));
  ASSERT_FALSE(offered.has_value());
  EXPECT_EQ(offered.error().text(), kStaleRelease);
}

TEST(ServerWalkTest, BackOffDoublesUpToItsCapAndRetryAfterIsHonouredUpToItsOwn) {
  RetryPolicy p;
  p.firstDelay = std::chrono::milliseconds(100);
  p.maxDelay = std::chrono::milliseconds(700);
  EXPECT_EQ(serverWalk::backoff(p, 1), std::chrono::milliseconds(100));
  EXPECT_EQ(serverWalk::backoff(p, 2), std::chrono::milliseconds(200));
  EXPECT_EQ(serverWalk::backoff(p, 3), std::chrono::milliseconds(400));
  // Round 4 doubles 400 to 800, which is cut to 700. Round 40 gives the same, because doubling
  // stops once the cap is reached.
  EXPECT_EQ(serverWalk::backoff(p, 4), std::chrono::milliseconds(700));
  EXPECT_EQ(serverWalk::backoff(p, 40), std::chrono::milliseconds(700));

  // The spaces around 7 are trimmed. "-1" parses but is negative, and "1.5" stops at the point
  // with characters left over. The date and the long number are refused by their length before any
  // parsing.
  struct Case {
    const char* value;
    std::optional<std::chrono::seconds> want;
  } cases[] = {{"120", std::chrono::seconds(120)},
               {" 7 ", std::chrono::seconds(7)},
               {"0", std::chrono::seconds(0)},
               {"-1", std::nullopt},
               {"1.5", std::nullopt},
               {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
               {"", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parseRetryAfter(c.value), c.want) << c.value;
}

TEST(ServerWalkTest, TheBackOffEndsAtOnceWhenTheContextIsCancelled) {
  Config c{"http://127.0.0.1:1", "/x", "stable", base::Bytes(32, 1), nullptr};
  // A back-off far longer than the test's watchdog allows.
  c.Retry.firstDelay = std::chrono::hours(1);
  // Both values are raised because the smaller of the two decides the wait.
  c.Retry.maxDelay = std::chrono::hours(1);
  transferSession session(c);
  serverWalk walk(c, session);
  ASSERT_EQ(walk.next(base::Context::Background()).value(), 0u);
  // With one server the round is now used up, and the recorded failure makes the following call
  // wait. Without it, next would fail at once and the back-off would go untested.
  walk.failed(base::Error("refused", base::Kind::Network));
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::thread canceller([&, cancel = cancel] {
    // Gives the walk time to enter its wait. Should the cancellation come first, next reports it
    // on entry and the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel();
  });
  auto next = walk.next(ctx);
  // Joined before the assertions: a fatal one returns from the test, and destroying a thread that
  // is still joinable terminates the process.
  canceller.join();
  ASSERT_FALSE(next.has_value());
  EXPECT_TRUE(base::Is(next.error(), base::Kind::Cancelled)) << next.error().text();
}

TEST(ServerWalkTest, DistrustKeepsTheLastUsableServer) {
  Config c{"https://a.example", "/x", "stable", base::Bytes(32, 1), nullptr};
  c.Mirrors = {"https://b.example", "https://c.example"};
  transferSession session(c);
  // Three servers are usable at first. Setting 1 aside leaves two, setting 0 aside leaves one, and
  // so 2 is kept.
  EXPECT_TRUE(session.distrust(1));
  EXPECT_FALSE(session.distrust(1)) << "already";
  EXPECT_TRUE(session.distrust(0));
  EXPECT_FALSE(session.distrust(2)) << "the last one stays";
  EXPECT_EQ(session.usable(), std::vector<std::size_t>{2});

  // A walk passes over servers distrusted after it began.
  transferSession fresh(c);
  serverWalk walk(c, fresh);
  ASSERT_EQ(walk.next(base::Context::Background()).value(), 0u);
  // The walk copied the order 0, 1, 2 when it was made. It asks the session again before handing
  // out an index, so 1 is dropped and 2 follows, with no failure reported.
  fresh.distrust(1);
  EXPECT_EQ(walk.next(base::Context::Background()).value(), 2u);
}

TEST(ServerWalkTest, OnlyTransportFailuresAndBusyAnswersArePassing) {
  EXPECT_TRUE(transientFailure(base::Error("reset", base::Kind::Network)));
  // A transfer that timed out by itself may be tried again, unlike the context's deadline below,
  // which ends the operation.
  EXPECT_TRUE(transientFailure(base::Error("slow", base::Kind::Network).asTimeout()));
  EXPECT_FALSE(transientFailure(base::CancelledError()));
  EXPECT_FALSE(transientFailure(base::DeadlineExceededError()));
  EXPECT_FALSE(transientFailure(base::Error("chunk integrity failure")));
  for (int status : {429, 500, 502, 503, 504, 599}) EXPECT_TRUE(transientStatus(status)) << status;
  // 428 and 600 lie just outside the accepted values, next to 429 and 599 above.
  for (int status : {200, 206, 301, 400, 403, 404, 416, 428, 600}) EXPECT_FALSE(transientStatus(status)) << status;
}

}  // namespace
}  // namespace updater
