// The HTTP client seam against the loopback release server. The same tests
// run natively (libcurl) and in the Windows build under Wine (WinHTTP).
#include "updater/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "base/text.h"
#include "testsupport/release_server.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using testsupport::Fault;
using testsupport::ReleaseServer;

// Bytes depend on the index alone, so a test can rebuild the expected content from its size. The i
// / 251 term breaks the 256-byte period that i * 131 would have: byte 0 is 0, while byte 256 is
// (33536 + 1) & 0xff = 1, so data shifted by a whole 256 bytes does not compare equal.
base::Bytes pattern(size_t n) {
  base::Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xff);
  return b;
}

// Stops the server if a test has not finished in time, so that a client that
// fails to honour its context ends with a transport error instead of hanging.
class Watchdog {
 public:
  // The thread keeps a reference to the server, so the server has to outlive the watchdog. In the
  // tests it belongs to the fixture and the watchdog is a local.
  Watchdog(ReleaseServer& server, std::chrono::seconds limit)
      : thread_([this, &server, limit] {
          std::unique_lock lock(mu_);
          // The predicate covers a finish() that ran before the wait began, as well as spurious
          // wake-ups. False means the limit passed with done_ still unset.
          if (!cv_.wait_for(lock, limit, [&] { return done_; })) {
            fired_ = true;
            // Stopping the server may take a while, and finish() needs the mutex to set done_. It
            // then still waits in join() until the stop is over.
            lock.unlock();
            server.stop();
          }
        }) {}
  // Also runs when a failed ASSERT leaves the test early. Without the join, destroying a running
  // std::thread would terminate the whole test program.
  ~Watchdog() { finish(); }

  // True when the watchdog had to step in.
  bool finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    // The joinable check lets the destructor call finish() again after a test has done so. Once
    // the thread is joined, fired_ can be read without the lock.
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  // Declared last because members are initialised in this order: the thread uses the mutex, the
  // condition variable and both flags as soon as it starts.
  std::thread thread_;
};

// Sets (or with nothing, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change, since the pointer getenv returned may not survive
    // it. A variable that was not set leaves old_ empty, and the destructor then removes it again.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // On Windows, giving _putenv_s an empty string removes the variable.
    _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

// Gives each test its own loopback server and a client with a 60 s overall limit. Tests about
// limits replace the client before their first request.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = ReleaseServer::Start();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use server
    // without checking it for null.
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
  }

  std::string url(std::string_view path) const { return server->url() + std::string(path); }

  // Failures come back as a Result instead of being asserted here, so tests that expect an error,
  // and worker threads, can use it too.
  base::Result<HttpResponse> get(std::string_view path, Headers headers = {},
                                 const base::Context& ctx = base::Context::Background()) {
    return client->Get(ctx, HttpRequest{url(path), std::move(headers)});
  }

  std::unique_ptr<ReleaseServer> server;
  std::shared_ptr<HttpClient> client = NewHttpClient(60s);
};

TEST_F(HttpTest, PlainGetDeliversStatusHeadersAndTheWholeBody) {
  // At 300,007 bytes the body is larger than the 262,144 the libcurl client holds for a slow
  // reader, so it cannot be buffered whole before the reading starts.
  const base::Bytes content = pattern(300 * 1000 + 7);
  server->put("/stable/latest.json", content);
  auto response = get("/stable/latest.json");
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  // header() returns an optional, so a missing header fails the comparison as a wrong value would.
  // The odd letter case in these names exercises the lookup that ignores case.
  EXPECT_EQ(response->header("content-length"), std::to_string(content.size()));
  EXPECT_EQ(response->header("CONTENT-TYPE"), "application/octet-stream");
  EXPECT_FALSE(response->header("X-Not-Sent").has_value());
  ASSERT_NE(response->body, nullptr);
  auto body = base::ReadAll(*response->body);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_TRUE(*body == content);
  // Past the end, the body keeps saying so.
  std::uint8_t byte;
  // A reader may be asked again after its end. The answer has to be the end once more, with no
  // bytes and no error.
  base::ReadResult after = response->body->Read(std::span(&byte, 1));
  EXPECT_TRUE(after.end);
  EXPECT_EQ(after.count, 0u);
  EXPECT_FALSE(after.error.has_value());
}

TEST_F(HttpTest, SendsTheCallersHeadersExactlyAndNothingOfItsOwn) {
  server->put("/chunks/a", "abc");
  struct Case {
    Headers headers;
  };
  const Case cases[] = {
      {{}},  // the manifest request: no header of the caller's
      {{{"Accept-Encoding", "identity"}}},
      {{{"Accept-Encoding", "identity"}, {"Cache-Control", "no-cache"}, {"Range", "bytes=1-"}}},
  };
  // What HTTP/1.1 itself needs, and connection management, may come from the
  // client; anything about content (Accept, Accept-Encoding...) may not.
  const std::set<std::string> transport = {"host", "connection"};
  for (const Case& c : cases) {
    // The recorded requests are cleared for each case, so that exactly one is expected below and
    // seen[0] belongs to this case.
    server->clearRequests();
    auto response = get("/chunks/a", c.headers);
    ASSERT_TRUE(response) << response.error().text();
    ASSERT_TRUE(base::ReadAll(*response->body));
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/chunks/a");
    for (const auto& [name, value] : c.headers) {
      EXPECT_EQ(seen[0].header(name), value) << name;
    }
    // The reverse of the loop above: that one finds headers that were lost or changed, this one
    // finds headers the client added.
    for (const auto& [name, value] : seen[0].headers) {
      const std::string lower = base::ToLowerASCII(name);
      bool given = std::any_of(c.headers.begin(), c.headers.end(),
                               [&](const auto& h) { return base::ToLowerASCII(h.first) == lower; });
      EXPECT_TRUE(given || transport.contains(lower)) << "unexpected header " << name << ": " << value;
    }
    // Each case with headers includes Accept-Encoding, so a non-empty list is the same as having
    // asked for it.
    EXPECT_EQ(seen[0].hasHeader("Accept-Encoding"), c.headers.size() > 0);
    EXPECT_FALSE(seen[0].hasHeader("Accept"));
  }
}

TEST_F(HttpTest, RangeAnswerCarriesContentRangeAndTheTail) {
  const base::Bytes content = pattern(1000);
  server->put("/chunks/c", content);
  auto response = get("/chunks/c", {{"Accept-Encoding", "identity"}, {"Range", "bytes=100-"}});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 206);
  // Both ends of the range are inclusive: 100-999 is 900 bytes, and the 1000 after the slash is
  // the full size.
  EXPECT_EQ(response->header("Content-Range"), "bytes 100-999/1000");
  auto body = base::ReadAll(*response->body);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_TRUE(*body == base::Bytes(content.begin() + 100, content.end()));
}

TEST_F(HttpTest, BodyArrivesExactlyAsSentWithoutContentDecoding) {
  // Bytes that claim a gzip coding but are not gzip: a client that decoded
  // on its own would fail or change them.
  const base::Bytes content = pattern(5000);
  server->put("/chunks/z", content);
  Fault f;
  f.extraHeaders = {{"Content-Encoding", "gzip"}};
  server->setFault("/chunks/z", f);
  auto response = get("/chunks/z", {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->header("Content-Encoding"), "gzip");
  auto body = base::ReadAll(*response->body);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_TRUE(*body == content);
}

TEST_F(HttpTest, FollowsUpToTenRedirectsAndRefusesMore) {
  server->put("/target", "arrived");
  // /a0 -> /a1 -> ... -> /a<n-1> -> /target: n redirects in all.
  auto chain = [&](const std::string& name, int n) {
    for (int i = 0; i < n; ++i) {
      Fault f;
      f.redirectTo = i + 1 < n ? "/" + name + std::to_string(i + 1) : "/target";
      server->setFault("/" + name + std::to_string(i), f);
    }
  };
  chain("a", 10);
  auto response = get("/a0", {{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  auto body = base::ReadAll(*response->body);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(base::AsText(*body), "arrived");
  auto atTarget = server->requestsFor("/target");
  ASSERT_EQ(atTarget.size(), 1u);
  // The caller's headers have to be repeated on the request that follows a redirect, not just sent
  // on the first one.
  EXPECT_EQ(atTarget[0].header("Accept-Encoding"), "identity");

  // Forgets the first chain's visit to /target, which would otherwise fail the check that the
  // second chain does not get there.
  server->clearRequests();
  // Here b10 holds the eleventh redirect, the one past the limit, so /target must not be requested
  // at all.
  chain("b", 11);
  auto refused = get("/b0");
  ASSERT_FALSE(refused) << "status " << refused->status;
  EXPECT_TRUE(base::Is(refused.error(), base::Kind::Network)) << refused.error().text();
  EXPECT_TRUE(server->requestsFor("/target").empty());
}

TEST_F(HttpTest, ErrorStatusIsDeliveredNotFailed) {
  // Nothing was put at this path, so the server answers 404. An error status is still a response:
  // judging it is left to the caller, and its body stays readable.
  auto missing = get("/stable/latest.json");
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(base::ReadAll(*missing->body));

  server->put("/chunks/s", "payload");
  Fault f;
  f.status = 503;
  server->setFault("/chunks/s", f);
  auto unavailable = get("/chunks/s");
  ASSERT_TRUE(unavailable) << unavailable.error().text();
  EXPECT_EQ(unavailable->status, 503);
  auto body = base::ReadAll(*unavailable->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(base::AsText(*body), "payload");
}

TEST_F(HttpTest, RefusedConnectionIsANetworkError) {
  // The address is taken while the server runs. After the stop nothing listens there, so the
  // connection is refused.
  const std::string dead = url("/stable/latest.json");
  server->stop();
  auto response = client->Get(base::Context::Background(), HttpRequest{dead, {}});
  ASSERT_FALSE(response);
  EXPECT_TRUE(base::Is(response.error(), base::Kind::Network)) << response.error().text();
  // Callers can tell a refusal from a time-out through timeout(), though both carry the Network
  // kind.
  EXPECT_FALSE(response.error().timeout());
  EXPECT_TRUE(response.error().text().starts_with("GET " + dead + ": ")) << response.error().text();
}

TEST_F(HttpTest, UnusableURLFailsWithoutNetworkKind) {
  // Only http and https are allowed. With libcurl these schemes end as an unsupported protocol,
  // which maps to the Generic kind because the fault lies in the address and not in the network.
  for (std::string bad : {"ftp://127.0.0.1/x", "file:///etc/hostname"}) {
    auto response = client->Get(base::Context::Background(), HttpRequest{bad, {}});
    ASSERT_FALSE(response) << bad;
    EXPECT_FALSE(base::Is(response.error(), base::Kind::Network)) << response.error().text();
    EXPECT_TRUE(response.error().text().starts_with("GET " + bad + ": ")) << response.error().text();
  }
}

TEST_F(HttpTest, ContextThatHasEndedSendsNothing) {
  server->put("/x", "x");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Cancelled before the request is made: Get has to look at the context before it starts a
  // transfer, and the empty request list proves that nothing was sent.
  cancel();
  auto response = get("/x", {}, ctx);
  ASSERT_FALSE(response);
  EXPECT_TRUE(base::Is(response.error(), base::Kind::Cancelled));
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpTest, CancellingTheContextEndsAStalledBody) {
  server->put("/chunks/big", pattern(100 * 1000));
  Fault f;
  // The headers and the first 1000 bytes get through, so Get succeeds and the wait that has to be
  // interrupted is in reading the body.
  f.stallAfter = 1000;
  server->setFault("/chunks/big", f);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  Watchdog watchdog(*server, 10s);
  auto response = get("/chunks/big", {}, ctx);
  ASSERT_TRUE(response) << response.error().text();
  ASSERT_EQ(response->status, 200);
  std::thread canceller([&, cancel = cancel] {
    server->waitForStalls(1, 10s);
    // Gives the reader time to use up the 1000 bytes and block. The cancellation then has to wake
    // a waiting read, not merely be noticed at the start of the next one.
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  auto body = base::ReadAll(*response->body);
  // Joined before the first ASSERT that follows, because returning with the thread still joinable
  // would terminate the program.
  canceller.join();
  EXPECT_FALSE(watchdog.finish()) << "the read did not end on the context's cancellation";
  ASSERT_FALSE(body);
  EXPECT_TRUE(base::Is(body.error(), base::Kind::Cancelled)) << body.error().text();
  // Once cancelled, the body stays failed.
  std::uint8_t byte;
  auto again = response->body->Read(std::span(&byte, 1));
  ASSERT_TRUE(again.error.has_value());
  EXPECT_TRUE(base::Is(*again.error, base::Kind::Cancelled));
}

TEST_F(HttpTest, ContextDeadlineEndsAWaitForHeaders) {
  server->put("/stable/latest.json", "{}");
  Fault f;
  // The delay and the client's own limit are both 60 s and the watchdog steps in at 10 s, so only
  // the context's 300 ms deadline can end the request in time.
  f.delay = 60s;
  server->setFault("/stable/latest.json", f);
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), 300ms);
  Watchdog watchdog(*server, 10s);
  auto response = get("/stable/latest.json", {}, ctx);
  EXPECT_FALSE(watchdog.finish()) << "the request did not end at the context's deadline";
  ASSERT_FALSE(response);
  // The caller's own deadline has its own kind. A request that ran into the client's limit would
  // report Network with timeout() set.
  EXPECT_TRUE(base::Is(response.error(), base::Kind::DeadlineExceeded)) << response.error().text();
}

TEST_F(HttpTest, OverallTimeLimitEndsAStalledBody) {
  // The low-speed window stays at its default of 30 s, so the 2 s overall limit is the first to
  // end this stalled transfer.
  client = NewHttpClient(2s);
  server->put("/chunks/slow", pattern(50 * 1000));
  Fault f;
  f.stallAfter = 10;
  server->setFault("/chunks/slow", f);
  Watchdog watchdog(*server, 20s);
  auto response = get("/chunks/slow");
  ASSERT_TRUE(response) << response.error().text();
  auto body = base::ReadAll(*response->body);
  EXPECT_FALSE(watchdog.finish()) << "the time limit did not end the transfer";
  ASSERT_FALSE(body);
  EXPECT_TRUE(base::Is(body.error(), base::Kind::Network)) << body.error().text();
  EXPECT_TRUE(body.error().timeout()) << body.error().text();
  EXPECT_NE(body.error().text().find("timed out after 2 s"), std::string::npos) << body.error().text();
}

// A client whose low-speed window is 1 s instead of 30 s; its overall limit
// of 120 s is far beyond what any of these tests may take.
HttpLimits quickLowSpeed() {
  HttpLimits limits;
  limits.request = 120s;
  limits.lowSpeedWindow = 1s;
  return limits;
}

TEST_F(HttpTest, LowSpeedLimitEndsStalledAndTricklingTransfers) {
  client = NewHttpClient(quickLowSpeed());
  const std::string expected = "transfer too slow: less than 1024 bytes/s over 1 s";
  struct slowCase {
    const char* name;
    const char* path;
    Fault fault;
    bool failsBeforeHeaders;
  };
  Fault beforeHeaders;
  beforeHeaders.delay = 600s;
  Fault afterHeaders;
  // Zero still lets the headers through and holds back the whole body, unlike the delay above,
  // which holds back the answer itself.
  afterHeaders.stallAfter = 0;
  Fault afterSomeBody;
  // 3000 bytes are more than a 1 s window needs at 1024 bytes/s, so the limit has to trip on the
  // silence that follows them.
  afterSomeBody.stallAfter = 3000;
  Fault trickle;
  trickle.trickleBytes = 1;
  // One byte every 100 ms is 10 bytes/s, about a hundredth of the limit. Data keeps arriving, so a
  // check for complete silence would not catch it, and 64,000 bytes would take 6400 s.
  trickle.trickleEvery = 100ms;
  const slowCase cases[] = {
      {"chunk: no answer at all", "/chunks/slow", beforeHeaders, true},
      {"chunk: headers, then nothing", "/chunks/slow", afterHeaders, false},
      {"chunk: part of the body, then nothing", "/chunks/slow", afterSomeBody, false},
      {"chunk: 1 byte every 100 ms", "/chunks/slow", trickle, false},
      {"latest.json: headers, then nothing", "/stable/latest.json", afterHeaders, false},
      {"latest.json: 1 byte every 100 ms", "/stable/latest.json", trickle, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->put(c.path, pattern(64 * 1000));
    server->setFault(c.path, c.fault);
    // Stops the server long before the request's own limit of 120 s.
    Watchdog watchdog(*server, 60s);
    auto response = get(c.path, {{"Accept-Encoding", "identity"}});
    // The failure may come from Get or from reading the body. It is collected here so that the
    // same checks on kind, time-out and text apply to both.
    std::optional<base::Error> error;
    if (!response) {
      error = response.error();
    } else {
      // Reached when headers arrived, which must not happen in the case where the server gives no
      // answer.
      EXPECT_FALSE(c.failsBeforeHeaders);
      EXPECT_EQ(response->status, 200);
      auto body = base::ReadAll(*response->body);
      ASSERT_FALSE(body) << "the whole body arrived";
      error = body.error();
    }
    EXPECT_FALSE(watchdog.finish()) << "the low-speed limit did not end the transfer";
    EXPECT_TRUE(base::Is(*error, base::Kind::Network)) << error->text();
    EXPECT_TRUE(error->timeout()) << error->text();
    // The whole text is compared, so the request's address and the configured numbers must both
    // appear, with the same wording on each platform.
    EXPECT_EQ(error->text(), "GET " + url(c.path) + ": " + expected);
    server->clearFaults();
    // The next case may use the same path, so the fault is cleared and held answers are let go
    // before it sets its own.
    server->releaseStalls();
  }
}

TEST_F(HttpTest, LowSpeedLimitLeavesSteadyTransfersAlone) {
  client = NewHttpClient(quickLowSpeed());
  // A quick transfer, and one that spans more than one of the 1 s windows at
  // about 160 KB/s, far above the limit of 1024 bytes/s.
  const base::Bytes content = pattern(240 * 1000);
  server->put("/chunks/quick", content);
  server->put("/chunks/steady", content);
  Fault steady;
  // 16,000 bytes every 100 ms splits the 240,000 bytes into 15 pieces, about 1.5 s in all, which
  // is longer than one window.
  steady.trickleBytes = 16 * 1000;
  steady.trickleEvery = 100ms;
  server->setFault("/chunks/steady", steady);
  Watchdog watchdog(*server, 60s);
  for (const char* path : {"/chunks/quick", "/chunks/steady"}) {
    SCOPED_TRACE(path);
    auto response = get(path);
    ASSERT_TRUE(response) << response.error().text();
    auto body = base::ReadAll(*response->body);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_TRUE(*body == content);
  }
  EXPECT_FALSE(watchdog.finish());
}

TEST(HttpLimits, DefaultsAndTheirTexts) {
  const HttpLimits limits;
  EXPECT_EQ(limits.request, kDefaultRequestTimeout);
  EXPECT_EQ(limits.connect, 30s);
  EXPECT_EQ(limits.lowSpeedBytesPerSecond, 1024u);
  EXPECT_EQ(limits.lowSpeedWindow, 30s);
  EXPECT_EQ(tooSlowText(limits), "transfer too slow: less than 1024 bytes/s over 30 s");
  EXPECT_EQ(connectTimeoutText(limits), "connection timed out after 30 s");
  HttpLimits shortRequest;
  shortRequest.request = 5s;
  // Connecting never gets longer than the whole request.
  EXPECT_EQ(connectTimeoutText(shortRequest), "connection timed out after 5 s");
}

TEST_F(HttpTest, BodyStreamsWhileTheServerIsStillSending) {
  const base::Bytes content = pattern(200 * 1000);
  server->put("/chunks/stream", content);
  Fault f;
  // Set below the body's size so that a client that collects the whole body before returning would
  // hang until the watchdog stops the server.
  f.stallAfter = 1500;
  server->setFault("/chunks/stream", f);
  Watchdog watchdog(*server, 10s);
  auto response = get("/chunks/stream");
  ASSERT_TRUE(response) << response.error().text();
  // The first 1500 bytes are readable while the server holds back the rest.
  base::Bytes got;
  std::uint8_t buffer[700];
  // Read may return fewer bytes than the buffer holds. If the 1500 bytes arrive together, the
  // reads give 700, 700 and 100; one that waited for a full buffer would block on the third.
  while (got.size() < 1500) {
    auto r = response->body->Read(std::span(buffer));
    ASSERT_FALSE(r.error.has_value()) << r.error->text();
    ASSERT_FALSE(r.end);
    got.insert(got.end(), buffer, buffer + r.count);
  }
  EXPECT_EQ(got.size(), 1500u);
  // Confirms that the server is still holding back the rest, so the bytes read so far really came
  // from an unfinished response.
  ASSERT_TRUE(server->waitForStalls(1, 10s));
  server->releaseStalls();
  auto rest = base::ReadAll(*response->body);
  EXPECT_FALSE(watchdog.finish());
  ASSERT_TRUE(rest) << rest.error().text();
  got.insert(got.end(), rest->begin(), rest->end());
  EXPECT_TRUE(got == content);
}

TEST_F(HttpTest, BodyCutShortIsATransportError) {
  server->put("/chunks/cut", pattern(10 * 1000));
  Fault f;
  // The headers arrive intact, so Get succeeds. The missing 6000 bytes must surface as a read
  // error, because a normal end would pass off 4000 bytes as the whole body.
  f.truncateAfter = 4000;
  server->setFault("/chunks/cut", f);
  auto response = get("/chunks/cut");
  ASSERT_TRUE(response) << response.error().text();
  auto body = base::ReadAll(*response->body);
  ASSERT_FALSE(body);
  EXPECT_TRUE(base::Is(body.error(), base::Kind::Network)) << body.error().text();
}

TEST_F(HttpTest, DroppingAnUnfinishedBodyLeavesTheClientUsable) {
  server->put("/chunks/held", pattern(100 * 1000));
  server->put("/chunks/next", "next");
  Fault f;
  f.stallAfter = 100;
  server->setFault("/chunks/held", f);
  Watchdog watchdog(*server, 10s);
  {
    auto held = get("/chunks/held");
    ASSERT_TRUE(held) << held.error().text();
    // Waits until the transfer is under way and stalled, so that the body is dropped in the middle
    // of a response.
    ASSERT_TRUE(server->waitForStalls(1, 10s));
  }  // the body goes without being read
  // With libcurl, the dropped transfer returns its multi handle and body buffer to the pool, and
  // the next request takes them. Bytes left over from the held body would show up in the text
  // compared here.
  for (int i = 0; i < 3; ++i) {
    auto next = get("/chunks/next");
    ASSERT_TRUE(next) << next.error().text();
    auto body = base::ReadAll(*next->body);
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(base::AsText(*body), "next");
  }
  EXPECT_FALSE(watchdog.finish());
}

TEST_F(HttpTest, ProxyComesFromTheEnvironmentButNeverServesLoopback) {
  // The loopback server doubles as the proxy: a proxied request's target is
  // the absolute URL.
  ScopedEnv proxy("http_proxy", server->url());
  // Both spellings are removed, since an exclusion list from the environment the tests run in,
  // such as "*", could keep the second request away from the proxy.
  ScopedEnv noProxy("no_proxy", std::nullopt);
  ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
  auto proxied = NewHttpClient(30s);
  server->put("/stable/latest.json", "direct");

  auto direct = proxied->Get(base::Context::Background(), HttpRequest{url("/stable/latest.json"), {}});
  ASSERT_TRUE(direct) << direct.error().text();
  EXPECT_EQ(direct->status, 200);
  ASSERT_TRUE(base::ReadAll(*direct->body));
  ASSERT_EQ(server->requests().size(), 1u);
  // A path without scheme and host shows that the request went straight to the server, although
  // http_proxy was set.
  EXPECT_EQ(server->requests().back().path, "/stable/latest.json");

  // The .invalid domain is reserved and does not resolve, so an answer can only come through the
  // proxy.
  const std::string remote = "http://release.invalid/stable/latest.json";
  auto viaProxy = proxied->Get(base::Context::Background(), HttpRequest{remote, {}});
  ASSERT_TRUE(viaProxy) << viaProxy.error().text();
  // The server looks for the absolute URL, under which nothing was put. The 404 is therefore the
  // expected sign that it was asked as a proxy.
  EXPECT_EQ(viaProxy->status, 404);
  ASSERT_EQ(server->requests().size(), 2u);
  // The absolute form, with or without the default port.
  const std::string target = server->requests().back().path;
  EXPECT_TRUE(target == remote || target == "http://release.invalid:80/stable/latest.json") << target;
}

TEST_F(HttpTest, ConcurrentRequestsEachGetTheirOwnBody) {
  constexpr int kThreads = 6;
  constexpr int kEach = 8;
  // All bodies begin with the same bytes and differ in length, 97 bytes from one to the next, so
  // an answer given to the wrong request shows as a wrong size.
  for (int i = 0; i < kThreads * kEach; ++i) server->put("/chunks/" + std::to_string(i), pattern(1000 + i * 97));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        // Gives each thread its own block of eight paths: thread 2 fetches 16 to 23.
        int i = t * kEach + k;
        auto response = get("/chunks/" + std::to_string(i), {{"Accept-Encoding", "identity"}});
        // A failed request is skipped without being counted, so any failure leaves the final total
        // below 48.
        if (!response || response->status != 200) continue;
        auto body = base::ReadAll(*response->body);
        if (body && *body == pattern(1000 + i * 97)) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
}

}  // namespace
}  // namespace updater
