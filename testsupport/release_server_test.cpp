// The loopback release server, spoken to through the engine's HTTP client
// (libcurl natively, WinHTTP under Wine).
#include "testsupport/release_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "testsupport/temp_dir.h"
#include "updater/http.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using updater::Headers;
using updater::HttpRequest;

// Runs the loopback server against a real HTTP client, with a new server and a small file tree for
// each test. Tests change the server's state (stored bytes, faults), send requests through
// fetch(), and compare the resulting Answer or the server's request record. A body that could not
// be read stays distinct from an empty one, which lets a cut-off transfer be an expected result.
// The last test bypasses fetch(), because it must hold one answer open while other threads request
// and stop.
struct Answer {
  int status = 0;
  std::optional<std::string> contentRange;
  std::optional<std::string> body;  // nothing when reading the body failed
};

class ReleaseServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh directory of its own: test processes run side by side, and a
    // name made from an address can repeat between them.
    tree = std::make_unique<TempDir>("release-server-test");
    root = tree->path();
    std::filesystem::create_directories(root / "stable");
    std::filesystem::create_directories(root / "chunks");
    write(root / "stable" / "latest.json", "{\"envelope\":1}");
    // Each byte is the digit of its own offset, so the expected body of a range can be read off:
    // from offset 3 it is "3456789".
    write(root / "chunks" / "0123456789", "0123456789");
    auto started = ReleaseServer::Start(root);
    // A fatal failure here leaves server null; GoogleTest then skips the test body but still runs
    // TearDown, where resetting a null pointer does nothing.
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
  }
  void TearDown() override {
    // The server goes first: its destructor ends the threads that serve files from the tree, so
    // none is reading there when the directory is removed.
    server.reset();
    tree.reset();
  }

  static void write(const std::filesystem::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  // The path must begin with "/", since url() ends without one. A failed request is a non-fatal
  // failure and yields a default Answer with status 0.
  Answer fetch(std::string_view path, Headers headers = {}) {
    auto response =
        client->Get(base::Context::Background(), HttpRequest{server->url() + std::string(path), std::move(headers)});
    EXPECT_TRUE(response) << response.error().text();
    if (!response) return {};
    Answer a{response->status, response->header("Content-Range"), std::nullopt};
    if (auto body = base::ReadAll(*response->body)) a.body = std::string(base::AsText(*body));
    return a;
  }

  std::unique_ptr<TempDir> tree;
  std::filesystem::path root;
  std::unique_ptr<ReleaseServer> server;
  std::shared_ptr<updater::HttpClient> client = updater::NewHttpClient(30s);
};

TEST_F(ReleaseServerTest, ServesTheTreeWithStoredBytesAhead) {
  EXPECT_EQ(fetch("/stable/latest.json").body, "{\"envelope\":1}");
  EXPECT_EQ(fetch("/chunks/0123456789").body, "0123456789");
  Answer missing = fetch("/beta/latest.json");
  EXPECT_EQ(missing.status, 404);

  server->put("/stable/latest.json", "{\"envelope\":2}");
  server->put("/beta/latest.json", std::string_view("beta"));
  EXPECT_EQ(fetch("/stable/latest.json").body, "{\"envelope\":2}");
  EXPECT_EQ(fetch("/beta/latest.json").body, "beta");
  // Only the stored bytes go; the file on disk, hidden by them until now, is served again.
  server->remove("/stable/latest.json");
  EXPECT_EQ(fetch("/stable/latest.json").body, "{\"envelope\":1}");
}

TEST_F(ReleaseServerTest, AnswersByteRanges) {
  struct Case {
    std::string range;
    int status;
    std::optional<std::string> contentRange;
    std::string body;
  };
  // The resource has 10 bytes, so offset 9 is the last valid start and gives one byte, while 10 is
  // past the end and gives 416.
  const Case cases[] = {
      {"bytes=0-", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=3-", 206, "bytes 3-9/10", "3456789"},
      {"bytes=9-", 206, "bytes 9-9/10", "9"},
      {"bytes=2-4", 206, "bytes 2-4/10", "234"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"lines=1-", 200, std::nullopt, "0123456789"},  // not a byte range: ignored
  };
  for (const Case& c : cases) {
    Answer a = fetch("/chunks/0123456789", {{"Range", c.range}});
    EXPECT_EQ(a.status, c.status) << c.range;
    EXPECT_EQ(a.contentRange, c.contentRange) << c.range;
    // The left side is an optional, so a failed read does not pass for the empty body expected
    // with 416.
    EXPECT_EQ(a.body, c.body) << c.range;
  }
}

TEST_F(ReleaseServerTest, InjectsFaults) {
  // Target of both redirect rows. The client follows the 302, so those rows expect this body and
  // status 200.
  server->put("/other", "elsewhere");
  struct Case {
    const char* name;
    Fault fault;
    std::string range;  // empty: no Range header
    int status;
    std::optional<std::string> contentRange;
    std::optional<std::string> body;  // nothing: the body read fails
  };
  auto fault = [](auto set) {
    Fault f;
    set(f);
    return f;
  };
  // '4' is 0x34 and becomes 0xCB. The fault's offset counts from the start of the resource, so a
  // range from 2 has the changed byte at index 2, and a range from 6 misses it.
  const std::string flipped4 = std::string("0123") + static_cast<char>('4' ^ 0xff) + "56789";
  const Case cases[] = {
      {"status", fault([](Fault& f) { f.status = 500; }), "", 500, std::nullopt, "0123456789"},
      {"extra bytes", fault([](Fault& f) { f.extraBytes = 3; }), "", 200, std::nullopt, "0123456789xxx"},
      {"corrupt", fault([](Fault& f) { f.corruptAt = 4; }), "", 200, std::nullopt, flipped4},
      {"corrupt in range", fault([](Fault& f) { f.corruptAt = 4; }), "bytes=2-", 206, "bytes 2-9/10",
       flipped4.substr(2)},
      {"corrupt before range", fault([](Fault& f) { f.corruptAt = 4; }), "bytes=6-", 206, "bytes 6-9/10", "6789"},
      {"wrong content range", fault([](Fault& f) { f.contentRange = "bytes 3-9/11"; }), "bytes=3-", 206, "bytes 3-9/11",
       "3456789"},
      {"ignore range", fault([](Fault& f) { f.ignoreRange = true; }), "bytes=3-", 200, std::nullopt, "0123456789"},
      {"truncated", fault([](Fault& f) { f.truncateAfter = 4; }), "", 200, std::nullopt, std::nullopt},
      {"redirect by path", fault([](Fault& f) { f.redirectTo = "/other"; }), "", 200, std::nullopt, "elsewhere"},
      {"redirect by URL", fault([&](Fault& f) { f.redirectTo = server->url() + "/other"; }), "", 200, std::nullopt,
       "elsewhere"},
      {"delay", fault([](Fault& f) { f.delay = 50ms; }), "", 200, std::nullopt, "0123456789"},
      {"extra header", fault([](Fault& f) {
         f.extraHeaders = {{"X-Fault", "yes"}};
       }),
       "", 200, std::nullopt, "0123456789"},
  };
  for (const Case& c : cases) {
    // These faults have times 0 and do not lift by themselves; each call must replace the previous
    // row's fault, or the first row's 500 would show in the second.
    server->setFault("/chunks/0123456789", c.fault);
    Headers headers;
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    Answer a = fetch("/chunks/0123456789", headers);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.contentRange, c.contentRange) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
  }
  server->clearFault("/chunks/0123456789");
  EXPECT_EQ(fetch("/chunks/0123456789").body, "0123456789");
}

TEST_F(ReleaseServerTest, FaultLiftsAfterItsCount) {
  Fault f;
  f.status = 503;
  f.times = 2;
  server->setFault("/stable/latest.json", f);
  EXPECT_EQ(fetch("/stable/latest.json").status, 503);
  EXPECT_EQ(fetch("/stable/latest.json").status, 503);
  EXPECT_EQ(fetch("/stable/latest.json").status, 200);
  // Setting the fault again makes it due for two more requests; clearFaults() must drop it before
  // either is used up.
  server->setFault("/stable/latest.json", f);
  server->clearFaults();
  EXPECT_EQ(fetch("/stable/latest.json").status, 200);
}

TEST_F(ReleaseServerTest, RecordsEveryRequest) {
  fetch("/stable/latest.json?v=1", {{"Cache-Control", "no-cache"}, {"Range", "bytes=1-"}});
  fetch("/chunks/0123456789");
  auto all = server->requests();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].method, "GET");
  EXPECT_EQ(all[0].path, "/stable/latest.json?v=1");
  EXPECT_EQ(all[0].header("cache-control"), "no-cache");
  EXPECT_EQ(all[0].header("RANGE"), "bytes=1-");
  // Only the lower bound is checked, as numbering starts at 1.
  EXPECT_GE(all[0].connection, 1u);
  EXPECT_EQ(all[1].path, "/chunks/0123456789");
  EXPECT_FALSE(all[1].hasHeader("Range"));
  // Matches although the recorded path carries "?v=1", because requestsFor() compares without the
  // query.
  EXPECT_EQ(server->requestsFor("/stable/latest.json").size(), 1u);
  server->clearRequests();
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ReleaseServerTest, StopEndsStalledAndDelayedAnswers) {
  server->put("/stall", std::string(100000, 's'));
  Fault stall;
  stall.stallAfter = 10;
  server->setFault("/stall", stall);
  Fault delay;
  // Far longer than the 30 s guard, so the delay cannot simply run out during the test.
  delay.delay = 600s;
  server->setFault("/stable/latest.json", delay);
  // Guard: if stopping failed to end them, the reads end here instead of hanging.
  auto [guard, cancel] = base::Context::WithTimeout(base::Context::Background(), 30s);
  // Get succeeds although the answer hangs: the headers and 10 of the 100000 bytes are sent before
  // the stall, and the body is read later.
  auto stalled = client->Get(guard, HttpRequest{server->url() + "/stall", {}});
  ASSERT_TRUE(stalled) << stalled.error().text();
  ASSERT_TRUE(server->waitForStalls(1, 10s));
  // Written by the waiting thread and read only after its join, so it needs no lock.
  std::optional<base::Result<updater::HttpResponse>> delayed;
  std::thread waiting([&, guard = guard] {
    delayed = client->Get(guard, HttpRequest{server->url() + "/stable/latest.json", {}});
  });
  // Stops the server only once the delayed request is recorded, so both answers are pending by
  // then. It needs its own thread because this one blocks in ReadAll.
  std::thread stopper([&] {
    while (server->requestsFor("/stable/latest.json").empty()) std::this_thread::sleep_for(10ms);
    server->stop();
  });
  auto body = base::ReadAll(*stalled->body);
  // Both joins come before the next fatal assertion: returning early with a joinable std::thread
  // would terminate the program.
  stopper.join();
  waiting.join();
  ASSERT_FALSE(body);
  EXPECT_TRUE(base::Is(body.error(), base::Kind::Network)) << body.error().text();
  ASSERT_TRUE(delayed.has_value());
  // No headers were sent during the delay, so here Get itself fails, whereas the stalled answer
  // fails while its body is read.
  ASSERT_FALSE(*delayed);
  EXPECT_TRUE(base::Is(delayed->error(), base::Kind::Network)) << delayed->error().text();
  EXPECT_EQ(server->stalled(), 0u);
}

}  // namespace
}  // namespace testsupport
