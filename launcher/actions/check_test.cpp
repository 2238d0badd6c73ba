// The "check" action end to end: the real configuration, HTTP client and
// release check against a loopback release server.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "launcher/actions/perform.h"
#include "launcher/test_support.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/manifest.h"
#include "updater/manifest_json.h"

namespace launcher {
namespace {

using testsupport::TempDir;
using testutil::stateJSON;

// A signed envelope of a one-file release.
std::string envelopeOf(const base::Ed25519KeyPair& keys, const std::string& version, const std::string& channel,
                       std::int64_t sequence) {
  const std::string digest(64, 'a');
  updater::Manifest m;
  m.Schema = 1;
  m.Version = version;
  m.Channel = channel;
  m.Sequence = sequence;
  // The launcher's own channel carries the launcher's file.
  const std::string file(channel == updater::kLauncherChannel ? updater::kLauncherExecutable : "Corvanthiel.exe");
  m.Executable = file;
  m.Files = {updater::File{file, 5, digest, {updater::Chunk{digest, 5, 14}}}};
  const std::string payload = base::json::Encode(m);
  auto signature = base::Ed25519Sign(keys.secretKey, base::AsBytes(payload));
  EXPECT_TRUE(signature);
  updater::Envelope e;
  e.Payload = base::Bytes(payload.begin(), payload.end());
  e.Signature = *signature;
  return base::json::Encode(e);
}

TEST(PerformCheck, AgainstALoopbackServer) {
  auto keys = base::Ed25519Generate();
  ASSERT_TRUE(keys) << keys.error().text();
  auto server = testsupport::ReleaseServer::Start();
  ASSERT_TRUE(server) << server.error().text();
  (*server)->put("/stable/latest.json", envelopeOf(*keys, "1.4.2", "stable", 3));

  TempDir dir;
  options o;
  o.action = "check";
  o.root = dir.str();
  o.channel = "stable";
  o.server = (*server)->url() + "/";
  o.key = base::HexEncode(keys->publicKey);
  o.loopback = true;

  // Nothing installed: the server's release differs from the empty version.
  auto r = perform(base::Context::Background(), nullptr, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Status, "available");
  EXPECT_EQ(r->Message, "Update available: restart to update.");
  EXPECT_EQ(r->Current, "");
  EXPECT_EQ(r->Latest, "1.4.2");
  EXPECT_EQ(r->Channel, "stable");
  EXPECT_EQ((*server)->requestsFor("/stable/latest.json").size(), 1u);

  // The same release installed.
  dir.write("current.json", stateJSON("1.4.2", "stable", 3));
  r = perform(base::Context::Background(), nullptr, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Status, "current");
  EXPECT_EQ(r->Message, "Corvanthiel is up to date.");
  EXPECT_EQ(r->Current, "1.4.2");
  EXPECT_EQ(r->Latest, "1.4.2");

  // A newer launcher on offer is mentioned; one signed with another key is not.
  (*server)->put("/launcher/latest.json", envelopeOf(*keys, "9.0.0", "launcher", 1));
  r = perform(base::Context::Background(), nullptr, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Status, "current");
  EXPECT_EQ(r->Message, "Corvanthiel is up to date. A new launcher is available: 9.0.0.");
  EXPECT_EQ(r->Launcher, "9.0.0");
  EXPECT_EQ((*server)->requestsFor("/launcher/latest.json").size(), 3u);  // once by each check
  auto other = base::Ed25519Generate();
  ASSERT_TRUE(other);
  (*server)->put("/launcher/latest.json", envelopeOf(*other, "9.0.0", "launcher", 1));
  r = perform(base::Context::Background(), nullptr, o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Message, "Corvanthiel is up to date.");
  EXPECT_EQ(r->Launcher, "");

  // A release signed with another key is refused by the check.
  (*server)->put("/stable/latest.json", envelopeOf(*other, "1.5.0", "stable", 4));
  r = perform(base::Context::Background(), nullptr, o);
  EXPECT_FALSE(r);
}

TEST(PerformCheck, TimeLimitEndsATricklingRelease) {
  auto keys = base::Ed25519Generate();
  ASSERT_TRUE(keys) << keys.error().text();
  auto server = testsupport::ReleaseServer::Start();
  ASSERT_TRUE(server) << server.error().text();
  (*server)->put("/stable/latest.json", envelopeOf(*keys, "1.4.2", "stable", 3));
  // Fast enough for the client's low-speed limit for a while, far too slow
  // to finish within the check's limit.
  testsupport::Fault trickle;
  trickle.trickleBytes = 1;
  trickle.trickleEvery = std::chrono::milliseconds(100);
  (*server)->setFault("/stable/latest.json", trickle);

  TempDir dir;
  options o;
  o.action = "check";
  o.root = dir.str();
  o.channel = "stable";
  o.server = (*server)->url();
  o.key = base::HexEncode(keys->publicKey);
  o.loopback = true;
  operations ops = builtOperations();
  ops.checkLimit = std::chrono::seconds(1);  // 20 s in the launcher
  auto r = performWith(ops, base::Context::Background(), nullptr, o);
  ASSERT_FALSE(r) << "the check outlived its time limit";
  EXPECT_TRUE(base::Is(r.error(), base::Kind::DeadlineExceeded)) << r.error().text();
  // The request went out; the limit ended its transfer.
  EXPECT_EQ((*server)->requestsFor("/stable/latest.json").size(), 1u);
}

}  // namespace
}  // namespace launcher
