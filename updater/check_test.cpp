/*
 * Runs Check, and latest beneath it, against a local release server, to pin down the anti-rollback
 * rule, the refusal texts and the handling of a context that ends midway. The fixture gives each
 * test its own server and temporary install directory, and config() ties the two together. A test
 * publishes an envelope, may record an installed state with install(), and then compares the
 * outcome of a check. Check stores nothing, so one recorded state can serve several checks in a
 * row.
 */
#include "updater/check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/manifest_json.h"

namespace updater {
namespace {

using testsupport::BuildRelease;
using testsupport::FixtureRelease;

class CheckTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no body runs with a null server.
  void SetUp() override {
    auto s = testsupport::ReleaseServer::Start();
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server = std::move(*s);
  }

  FixtureRelease release(std::string version, std::string channel, std::int64_t sequence) {
    return BuildRelease(std::move(version), std::move(channel), sequence,
                        {{"Corvanthiel.exe", testsupport::TestBytes(100, 1)}});
  }

  Config config(std::string channel = "stable") {
    // The added "/" gives the tests a base URL with a trailing slash, which must not show up in
    // the requested path.
    return Config{server->url() + "/", dir.str(), std::move(channel), testsupport::TestPublicKey(),
                  NewHttpClient(std::chrono::seconds(30))};
  }

  // The anti-rollback rule reads just the high water and its hash, both looked up by channel. The
  // high water is a separate argument, so it need not equal the release's own sequence.
  void install(const FixtureRelease& r, std::string_view channel, std::int64_t highWater) {
    State s;
    s.Version = r.manifest.Version;
    s.Channel = r.manifest.Channel;
    s.Directory = "release-1";
    s.Sequence = r.manifest.Sequence;
    s.HighWater[std::string(channel)] = highWater;
    s.HighWaterHash[std::string(channel)] = hash(r.envelope);
    // The temporary stream is closed at the end of this statement, so the state is on disk before
    // the next check reads it.
    std::ofstream(dir / "current.json", std::ios::binary) << encodeState(s);
  }

  std::unique_ptr<testsupport::ReleaseServer> server;
  testsupport::TempDir dir;
};

TEST_F(CheckTest, FirstInstallAcceptsTheChannelsReleaseAndSendsNoHeadersOfItsOwn) {
  FixtureRelease r = release("1.0", "stable", 1);
  testsupport::Serve(*server, r);
  // Nothing is installed, so the high water stays 0 and sequence 1 passes as newer.
  auto latestRelease = latest(base::Context::Background(), config());
  ASSERT_TRUE(latestRelease.has_value()) << latestRelease.error().text();
  EXPECT_EQ(latestRelease->envelope, r.envelope);
  EXPECT_EQ(latestRelease->manifest.Version, "1.0");
  // A base URL ending in "/" gives no doubled "/".
  auto requests = server->requestsFor("/stable/latest.json");
  // Fatal, because the loop below indexes the first request.
  ASSERT_EQ(requests.size(), 1u);
  for (const char* h : {"Range", "Cache-Control", "Accept-Encoding"}) EXPECT_FALSE(requests[0].hasHeader(h)) << h;

  auto offered = Check(base::Context::Background(), config());
  ASSERT_TRUE(offered.has_value());
  EXPECT_EQ(offered->Version, "1.0");
  EXPECT_EQ(offered->Channel, "stable");
  EXPECT_EQ(offered->Sequence, 1);
  EXPECT_TRUE(offered->Directory.empty());
}

// The recorded high water is 5. Sequence 6 is above it and passes; 4 is below it and fails
// whatever its version says; 5 passes only when the envelope's hash equals the recorded one.
TEST_F(CheckTest, AntiRollbackRule) {
  FixtureRelease installed = release("2.0", "stable", 5);
  struct Case {
    const char* name;
    FixtureRelease offered;
    bool accepted;
  } cases[] = {
      {"same envelope", installed, true},
      {"newer", release("2.1", "stable", 6), true},
      {"older sequence, newer-looking version", release("9.0", "stable", 4), false},
      {"re-signed with the same sequence", release("2.0-hotfix", "stable", 5), false},
  };
  // Installed once for the whole loop: accepting sequence 6 does not raise the high water, so the
  // later cases are still judged against 5.
  install(installed, "stable", 5);
  for (const auto& c : cases) {
    testsupport::Serve(*server, c.offered);
    auto r = Check(base::Context::Background(), config());
    EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    if (!c.accepted && !r) {
      EXPECT_EQ(r.error().text(), kStaleRelease) << c.name;
    }
  }
  // The same manifest re-encoded with other spacing is other bytes: refused.
  std::string payload = base::json::Encode(installed.manifest);
  // The space goes in after the first character, before signing, so the signature verifies and the
  // sequence is still 5. Only the hash comparison can refuse it.
  payload.insert(1, " ");
  server->put("/stable/latest.json", testsupport::SignedEnvelope(payload));
  auto respaced = Check(base::Context::Background(), config());
  ASSERT_FALSE(respaced.has_value());
  EXPECT_EQ(respaced.error().text(), kStaleRelease);
  // Another channel has its own high water (none yet for beta).
  testsupport::Serve(*server, release("0.1", "beta", 1));
  // The state holds a high water for stable only, so the lookup for beta yields 0 and sequence 1
  // passes.
  EXPECT_TRUE(Check(base::Context::Background(), config("beta")).has_value());
}

TEST_F(CheckTest, RefusalsAndTheirTexts) {
  // Nothing published.
  auto missing = Check(base::Context::Background(), config());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "manifest HTTP 404");
  // A beta release under the stable path.
  FixtureRelease beta = release("1.0", "beta", 1);
  // The envelope is properly signed, so it gets past verification and fails on the channel
  // comparison that follows.
  server->put("/stable/latest.json", beta.envelope);
  EXPECT_EQ(Check(base::Context::Background(), config()).error().text(), "release channel mismatch");
  // Any status but 200, 206 included.
  testsupport::Fault partial;
  // The beta envelope is still published here. The status is judged before the body is read, so
  // the error names 206 and not the channel.
  partial.status = 206;
  server->setFault("/stable/latest.json", partial);
  EXPECT_EQ(Check(base::Context::Background(), config()).error().text(), "manifest HTTP 206");
  server->clearFaults();
  // A 40 MiB body is refused by the size limit, by its declared length
  // before any of it is read: the server here closes the connection after
  // the headers, which a read would report.
  server->put("/stable/latest.json", base::Bytes(40 << 20, ' '));
  testsupport::Fault headersOnly;
  headersOnly.truncateAfter = 0;
  server->setFault("/stable/latest.json", headersOnly);
  EXPECT_EQ(Check(base::Context::Background(), config()).error().text(), "invalid manifest or public key");
  server->clearFaults();
  // A configuration the engine refuses never reaches the network.
  Config bad = config();
  bad.Channel = "Stable";
  // Requests of the earlier checks are dropped, so an empty list proves that this one sent none.
  server->clearRequests();
  EXPECT_EQ(Check(base::Context::Background(), bad).error().text(), "invalid updater configuration");
  EXPECT_TRUE(server->requests().empty());
  // An unreadable installed state is the check's error.
  testsupport::Serve(*server, release("1.0", "stable", 1));
  // Only a NotFound state counts as a first install. This one exists but is cut short, so latest
  // returns its error before fetching, although a valid release is being served.
  std::ofstream(dir / "current.json") << "{";
  EXPECT_TRUE(base::Is(Check(base::Context::Background(), config()).error(), base::Kind::Json));
}

// A client whose bodies end the check's context when their last byte is read:
// the time limit runs out while the release is being decoded.
class endsContextWithBody : public HttpClient {
 public:
  endsContextWithBody(std::shared_ptr<HttpClient> inner, base::Context::CancelFunc cancel)
      : inner_(std::move(inner)), cancel_(std::move(cancel)) {}

  // Status and headers pass through unchanged; only the body is wrapped. Each body gets its own
  // copy of the cancel function.
  base::Result<HttpResponse> Get(const base::Context& ctx, const HttpRequest& request) override {
    auto response = TRY(inner_->Get(ctx, request));
    response.body = std::make_unique<body>(std::move(response.body), cancel_);
    return response;
  }

 private:
  class body : public base::Reader {
   public:
    body(std::unique_ptr<base::Reader> inner, base::Context::CancelFunc cancel)
        : inner_(std::move(inner)), cancel_(std::move(cancel)) {}
    base::ReadResult Read(std::span<std::uint8_t> buffer) override {
      base::ReadResult r = inner_->Read(buffer);
      // Cancelling comes after the inner read, so the final bytes are still handed over and the
      // context ends with the body complete.
      if (r.end) cancel_();
      return r;
    }

   private:
    std::unique_ptr<base::Reader> inner_;
    base::Context::CancelFunc cancel_;
  };

  std::shared_ptr<HttpClient> inner_;
  base::Context::CancelFunc cancel_;
};

TEST_F(CheckTest, ContextEndingWhileTheReleaseIsDecodedFailsTheCheck) {
  testsupport::Serve(*server, release("1.0", "stable", 1));
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  Config c = config();
  c.Client = std::make_shared<endsContextWithBody>(c.Client, cancel);
  auto offered = Check(ctx, c);
  ASSERT_FALSE(offered.has_value()) << "a release decoded after the context ended was reported";
  // fetchSignedRelease looks at the context before it acts on the verification result, so a
  // release that verified is still reported as Cancelled.
  EXPECT_TRUE(base::Is(offered.error(), base::Kind::Cancelled)) << offered.error().text();
}

}  // namespace
}  // namespace updater
