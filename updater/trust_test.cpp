/*
 * Runs the key chain end to end against a local release server and a temporary install directory,
 * covering the walk, the record, the resets and the two ways of verifying an envelope. The tests
 * publish releases and rotation statements signed with chosen keys, call the updater's operations,
 * and compare the results, the files on disk and the requests the server saw. State passes from
 * one operation to the next through the files in that directory, which is how a sequence of calls
 * stands in for an installation over time. A statement carries the signatures of both its old and
 * its new key unless a test leaves one out.
 */
#include "updater/trust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "base/file.h"
#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/check.h"
#include "updater/cleanup.h"
#include "updater/install.h"
#include "updater/manifest_json.h"
#include "updater/platform.h"
#include "updater/rollback.h"
#include "updater/self_update.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::FixtureRelease;
using Resets = std::map<std::string, std::int64_t>;

struct Key {
  base::Bytes pub, sec;

  // The seed is one byte repeated 32 times, so the key pairs are the same in each run and differ
  // whenever the byte does.
  static Key fromSeed(std::uint8_t seedByte) {
    auto pair = base::Ed25519FromSeed(base::Bytes(32, seedByte));
    return Key{pair->publicKey, pair->secretKey};
  }
  std::string hex() const { return base::HexEncode(pub); }
  base::Bytes sign(std::span<const std::uint8_t> message) const { return *base::Ed25519Sign(sec, message); }
};

// Key A is the fixture's test key, the one the test launcher is built with.
const Key kA{testsupport::TestPublicKey(), testsupport::TestSeed()};
const Key kB = Key::fromSeed(0xb0);
const Key kC = Key::fromSeed(0xc0);

enum class Signs { Both, OldOnly, NewOnly };

// The file keys/<n>.json moving trust from `from` to `to`.
std::string statementFile(std::int64_t n, const Key& from, const Key& to, const Resets& resets = {},
                          Signs signs = Signs::Both) {
  // Encoded once, so both keys sign the very same bytes that go into the file.
  const base::Bytes payload = EncodeRotation(Rotation{n, from.pub, to.pub, resets});
  return EncodeRotationFile(payload, signs == Signs::NewOnly ? base::Bytes{} : from.sign(payload),
                            signs == Signs::OldOnly ? base::Bytes{} : to.sign(payload));
}

// Spelled out by hand so that comparisons check the exact bytes on disk and not just what a
// decoder makes of them. The last key in the list belongs to `rotation`.
std::string trustRecord(std::int64_t rotation, const std::vector<const Key*>& keys) {
  std::string out = "{\"rotation\":" + std::to_string(rotation) + ",\"keys\":[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ",\"" : "\"") + keys[i]->hex() + "\"";
  return out + "]}";
}

// Gives each test its own server and directory. Calls that share the fixture therefore act on one
// installation, and a different built-in key in config() makes them act as another build of the
// launcher on it.
class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::ReleaseServer::Start();
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server = std::move(*s);
  }

  Config config(const Key& builtIn = kA, std::int64_t rotation = 0) const {
    Config c{server->url(), dir.str(), "stable", builtIn.pub, NewHttpClient(std::chrono::seconds(30))};
    c.KeyRotation = rotation;
    return c;
  }

  // A stable release signed by `signer`, served as the channel's latest.
  FixtureRelease publish(std::string version, std::int64_t sequence, const Key& signer,
                         std::string channel = "stable") {
    // The file bytes are chosen by the sequence alone: two versions published at the same sequence
    // share their content and differ by the manifest's version.
    FixtureRelease r =
        testsupport::BuildRelease(std::move(version), std::move(channel), sequence,
                                  {{"Corvanthiel.exe", testsupport::TestBytes(300, static_cast<unsigned>(sequence))},
                                   {"data/x.bin", testsupport::TestBytes(900, static_cast<unsigned>(sequence) + 50)}},
                                  400);
    r.envelope = testsupport::SignedEnvelope(base::json::Encode(r.manifest), signer.sec);
    testsupport::Serve(*server, r);
    return r;
  }

  void rotate(std::int64_t n, const Key& from, const Key& to, const Resets& resets = {}) {
    server->put("/keys/" + std::to_string(n) + ".json", statementFile(n, from, to, resets));
  }

  base::Result<State> update(const Config& c) { return Update(base::Context::Background(), nullptr, c); }
  base::Result<State> update() { return update(config()); }

  // A failed read turns into a marker text, so one comparison can also state that a file must not
  // exist.
  std::string read(std::string_view rel) const {
    auto b = base::ReadFile(dir.str(rel));
    return b ? std::string(base::AsText(*b)) : std::string("<absent>");
  }

  // Uses EXPECT because ASSERT macros need a function returning void; after a failure the caller
  // goes on with an empty state.
  State installedState() const {
    auto s = Status(config());
    EXPECT_TRUE(s.has_value()) << s.error().text();
    return s.value_or(State{});
  }

  std::vector<std::string> keyRequests() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) {
      if (r.path.starts_with("/keys/")) out.push_back(r.path);
    }
    return out;
  }

  std::unique_ptr<testsupport::ReleaseServer> server;
  testsupport::TempDir dir;
};

TEST_F(TrustTest, ARotationMovesTheInstallationToTheNewKeyAndRetiresTheOldOne) {
  publish("1.0", 1, kA);
  ASSERT_TRUE(update().has_value());
  EXPECT_EQ(read("trust.json"), "<absent>") << "no statement, nothing to record";

  rotate(1, kA, kB);
  publish("2.0", 2, kB);
  // The check takes the new key in memory and writes nothing.
  auto offered = Check(base::Context::Background(), config());
  ASSERT_TRUE(offered.has_value()) << offered.error().text();
  EXPECT_EQ(offered->Version, "2.0");
  EXPECT_EQ(read("trust.json"), "<absent>");

  auto moved = update();
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  EXPECT_EQ(moved->Version, "2.0");
  EXPECT_EQ(read("trust.json"), trustRecord(1, {&kA, &kB}));

  // The old key alone no longer passes, whatever its sequence, with a text of its own.
  const std::string current = read("current.json");
  // Sequence 3 is above the installed 2, which leaves the retired key as the only ground for
  // refusal.
  publish("3.0", 3, kA);
  for (auto r : {Check(base::Context::Background(), config()), update()}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), kRetiredKeyMessage);
  }
  EXPECT_EQ(read("current.json"), current);
  // A key the chain never held is a plain signature failure.
  publish("3.0", 3, kC);
  auto foreign = Check(base::Context::Background(), config());
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().text(), kSignatureInvalidMessage);
  // The new key goes on.
  publish("3.1", 4, kB);
  auto next = update();
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->Version, "3.1");
}

TEST_F(TrustTest, AnInstallationBehindWalksEveryStatementInOrderThenStartsFromItsRecord) {
  publish("1.0", 1, kA);
  ASSERT_TRUE(update().has_value());
  rotate(1, kA, kB);
  rotate(2, kB, kC);
  publish("2.0", 2, kC);
  server->clearRequests();
  auto moved = update();
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  EXPECT_EQ(moved->Version, "2.0");
  // Two statements take three requests: the 404 for number 3 is what ends the walk.
  EXPECT_EQ(keyRequests(), (std::vector<std::string>{"/keys/1.json", "/keys/2.json", "/keys/3.json"}));
  EXPECT_EQ(server->requests().front().path, "/stable/latest.json") << "what is published is asked for first";
  EXPECT_EQ(read("trust.json"), trustRecord(2, {&kA, &kB, &kC}));

  // From the record on: only the next statement is asked for, and a release
  // signed with the middle key is retired too.
  server->clearRequests();
  publish("3.0", 3, kB);
  auto retired = Check(base::Context::Background(), config());
  ASSERT_FALSE(retired.has_value());
  EXPECT_EQ(retired.error().text(), kRetiredKeyMessage);
  EXPECT_EQ(keyRequests(), std::vector<std::string>{"/keys/3.json"});
}

TEST_F(TrustTest, AResetRecoversAFastForwardedChannelOnceAndOnlyWhenStored) {
  publish("1.0", 1, kA);
  ASSERT_TRUE(update().has_value());
  // A mistaken (or stolen-key) release at a huge sequence is installed.
  publish("oops", 1'000'000'000, kA);
  ASSERT_TRUE(update().has_value());
  // With the stable mark now at 1,000,000,000, sequence 13 is stale until a reset lowers the mark.
  publish("2.0", 13, kA);
  ASSERT_EQ(Check(base::Context::Background(), config()).error().text(), kStaleRelease);

  // The studio rotates to a new key, both keys signing a reset of the channel
  // (and of the launcher's own channel, whose mark is in launcher.json).
  ASSERT_TRUE(WriteLauncherState(dir.str(), LauncherState{50, std::string(64, 'a'), {}, {}}).has_value());
  auto launcherMark = [&] { return ReadLauncherState(dir.str()).value(); };
  Config c = config();
  // Each mark shows something else: stable falls to 12 so that sequence 13 fits above it, beta
  // gets a mark without ever having been installed, and the launcher's falls from 50 to 7.
  rotate(1, kA, kB, {{"stable", 12}, {"beta", 4}, {"launcher", 7}});
  publish("2.0", 13, kB);
  const std::string before = read("current.json");
  auto offered = Check(base::Context::Background(), c);
  ASSERT_TRUE(offered.has_value()) << offered.error().text();
  EXPECT_EQ(offered->Sequence, 13);
  EXPECT_EQ(read("current.json"), before) << "the check applies resets in memory only";
  EXPECT_EQ(read("trust.json"), "<absent>");
  EXPECT_EQ(launcherMark().HighWater, 50);

  auto recovered = update(c);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().text();
  EXPECT_EQ(recovered->Version, "2.0");
  // The reset sets 12 and the install then raises the mark to its own sequence, 13. Beta has no
  // install to follow, so it stays at the reset's 4.
  EXPECT_EQ(recovered->HighWater.at("stable"), 13);
  EXPECT_EQ(recovered->HighWater.at("beta"), 4);
  EXPECT_FALSE(recovered->HighWaterHash.contains("beta"));
  EXPECT_EQ(installedState().HighWater, recovered->HighWater);
  EXPECT_EQ(launcherMark().HighWater, 7);
  EXPECT_EQ(launcherMark().HighWaterHash, "");
  EXPECT_EQ(read("trust.json"), trustRecord(1, {&kA, &kB}));
  // The launcher then takes its release 9.
  ASSERT_TRUE(WriteLauncherState(dir.str(), LauncherState{9, std::string(64, 'b'), {}, {}}).has_value());

  // Applied once: the statement stays published, but neither a lower
  // sequence nor other bytes at the installed one pass any more (a reset
  // applied again would let the second through).
  for (const auto& [version, sequence] : {std::pair{"1.9", 12}, std::pair{"2.0-other", 13}}) {
    // The stored mark is 13. Sequence 12 lies below it, and 13 equals it but comes with a
    // different manifest. A second reset would take the mark back to 12, which 13 exceeds.
    publish(version, sequence, kB);
    auto r = update(c);
    ASSERT_FALSE(r.has_value()) << version;
    EXPECT_EQ(r.error().text(), kStaleRelease) << version;
  }
  // Still 9 and not 7: with the record at rotation 1 the walk starts at statement 2, so the
  // launcher's reset is not applied again.
  EXPECT_EQ(launcherMark().HighWater, 9);
}

TEST_F(TrustTest, AResetReachesAFirstInstallAndRaisesAMarkToo) {
  // There is no state file yet, so the mark has to come from the walked statement itself. Sequence
  // 20 equals the mark and is refused; 21 is above it and installs.
  rotate(1, kA, kB, {{"stable", 20}});
  publish("1.0", 20, kB);
  auto r = update();
  ASSERT_FALSE(r.has_value()) << "a reset sets the mark: the next release must be above it";
  EXPECT_EQ(r.error().text(), kStaleRelease);
  EXPECT_FALSE(fs::exists(dir / "current.json"));
  publish("1.1", 21, kB);
  auto first = update();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->HighWater.at("stable"), 21);
  EXPECT_EQ(read("trust.json"), trustRecord(1, {&kA, &kB}));
}

TEST_F(TrustTest, AWalkThatFailsChangesNothing) {
  publish("1.0", 1, kA);
  ASSERT_TRUE(update().has_value());
  // Signed by B, so it can be accepted only through a statement that passes; the chain from disk
  // holds A alone.
  publish("2.0", 2, kB);
  const std::string current = read("current.json");
  std::string tooLong = statementFile(1, kA, kB);
  // Goes in right after the opening brace, which keeps the text well-formed JSON with its
  // signatures intact, so that the size is what gets it refused.
  tooLong.insert(1, "\"padding\":\"" + std::string(kMaxRotationBytes, ' ') + "\",");

  // `error` is a prefix of the expected text, and an empty one asks only for a failure. A fault
  // left at its defaults means the statement is served normally.
  struct Case {
    const char* name;
    std::string statement;
    testsupport::Fault fault;
    std::string error;
  };
  const auto fault = [](int status, std::optional<std::size_t> truncate = std::nullopt) {
    testsupport::Fault f;
    f.status = status;
    f.truncateAfter = truncate;
    return f;
  };
  const std::string valid = statementFile(1, kA, kB);
  // The last case has both signatures and both keys right, so its number 2 in the place of 1 is
  // what has to be caught.
  const Case cases[] = {
      {"not JSON", "{\"payload\":", {}, "keys/1.json: invalid key rotation statement: json:"},
      {"a server error", valid, fault(500), rotationHTTP(1, 500)},
      {"a refusal", valid, fault(403), rotationHTTP(1, 403)},
      {"a partial answer", valid, fault(206), rotationHTTP(1, 206)},
      {"a cut body", valid, fault(0, 10), ""},
      {"too long", tooLong, {}, "keys/1.json: invalid key rotation statement: larger than 65536 bytes"},
      {"signed by the old key only",
       statementFile(1, kA, kB, {{"stable", 0}}, Signs::OldOnly),
       {},
       "keys/1.json: key rotation signature is invalid: not signed by the next key"},
      {"signed by the new key only",
       statementFile(1, kA, kB, {{"stable", 0}}, Signs::NewOnly),
       {},
       "keys/1.json: key rotation signature is invalid: not signed by the trusted key"},
      {"numbered for another place",
       statementFile(2, kA, kB),
       {},
       "keys/1.json: invalid key rotation statement: rotation 2 where 1 was expected"},
  };
  for (const Case& c : cases) {
    server->put("/keys/1.json", c.statement);
    server->clearFaults();
    if (c.fault.status != 0 || c.fault.truncateAfter) server->setFault("/keys/1.json", c.fault);
    for (auto r : {Check(base::Context::Background(), config()), update()}) {
      ASSERT_FALSE(r.has_value()) << c.name;
      if (!c.error.empty()) {
        EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
      }
    }
    EXPECT_EQ(read("current.json"), current) << c.name;
    EXPECT_EQ(read("trust.json"), "<absent>") << c.name;
  }
  // With the statement right, the same release installs.
  server->clearFaults();
  server->put("/keys/1.json", valid);
  ASSERT_TRUE(update().has_value());
}

TEST_F(TrustTest, TheRecordNeverMovesBackwards) {
  rotate(1, kA, kB);
  // Taken before statement 2 exists and not persisted, so it ends at rotation 1, and the second
  // walk starts from rotation 0 again.
  auto one = WalkTrust(base::Context::Background(), config());
  ASSERT_TRUE(one.has_value()) << one.error().text();
  EXPECT_EQ(one->Chain.rotation(), 1);
  rotate(2, kB, kC);
  auto two = WalkTrust(base::Context::Background(), config());
  ASSERT_TRUE(two.has_value()) << two.error().text();
  EXPECT_EQ(two->Chain.rotation(), 2);
  EXPECT_EQ(two->Statements.size(), 2u);

  ASSERT_TRUE(PersistTrust(config(), *two).has_value());
  const std::string record = trustRecord(2, {&kA, &kB, &kC});
  EXPECT_EQ(read("trust.json"), record);
  // An older walk finished later does not take the record back.
  ASSERT_TRUE(PersistTrust(config(), *one).has_value());
  EXPECT_EQ(read("trust.json"), record);
  // Nor does a server that no longer has the statements: the walk starts
  // from the record, and the old keys stay retired.
  server->remove("/keys/1.json");
  server->remove("/keys/2.json");
  publish("1.0", 1, kA);
  // The walk asks for statement 3, gets a 404 and keeps the recorded chain, in which A is an older
  // key.
  auto retired = update();
  ASSERT_FALSE(retired.has_value());
  EXPECT_EQ(retired.error().text(), kRetiredKeyMessage);
  publish("1.0", 1, kC);
  ASSERT_TRUE(update().has_value());
  EXPECT_EQ(read("trust.json"), record);
}

TEST_F(TrustTest, StoredEnvelopesOfTheOldKeyStillVerifyAfterARotation) {
  FixtureRelease old = publish("1.0", 1, kA);
  auto a = update();
  ASSERT_TRUE(a.has_value());
  rotate(1, kA, kB);
  publish("2.0", 2, kB);
  auto b = update();
  ASSERT_TRUE(b.has_value()) << b.error().text();

  // The cleanup prunes the cache only when every kept manifest verifies: a
  // stray chunk goes only if the old key's envelope passed.
  const std::string stray = std::string(64, 'e');
  dir.write("cache/" + stray, "stray");
  auto cleaned = Clean(base::Context::Background(), config());
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
  EXPECT_FALSE(fs::exists(dir / ("cache/" + stray)));
  for (const auto& [digest, frame] : old.chunks) EXPECT_TRUE(fs::exists(dir / ("cache/" + digest))) << digest;

  // Goes back to 1.0, whose stored envelope A signed, while B is the newest key: it has to be
  // verified with an older key of the chain.
  auto back = Rollback(base::Context::Background(), config());
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->Version, "1.0");
  EXPECT_EQ(back->Directory, a->Directory);

  // Without the record, the built-in key alone cannot vouch for the new one.
  fs::remove(dir / "trust.json");
  // Statement 1 is still on the server; the failure therefore also shows that a rollback uses the
  // stored chain and does not walk.
  auto untrusted = Rollback(base::Context::Background(), config());
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().text(), kSignatureInvalidMessage);
}

TEST_F(TrustTest, ABuildWithALaterKeyStartsItsChainThere) {
  // Built after rotation 1 with key B: statement 1 is neither needed nor asked for.
  rotate(1, kA, kB);
  rotate(2, kB, kC);
  publish("1.0", 1, kC);
  server->clearRequests();
  auto r = update(config(kB, 1));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(keyRequests(), (std::vector<std::string>{"/keys/2.json", "/keys/3.json"}));
  // Holds two keys at rotation 2, so they are numbered 1 and 2; key A is not known to this build
  // and is absent.
  EXPECT_EQ(read("trust.json"), trustRecord(2, {&kB, &kC}));
  // The record, read by the builds of any of its keys.
  for (auto [key, rotation] : {std::pair{&kB, 1}, std::pair{&kC, 2}}) {
    // Build B finds its key at number 1 and build C at number 2, so both match the record and get
    // the same chain.
    auto chain = LoadTrust(config(*key, rotation));
    ASSERT_TRUE(chain.has_value()) << chain.error().text();
    EXPECT_EQ(chain->rotation(), 2);
    EXPECT_EQ(chain->newest(), kC.pub);
  }
}

TEST_F(TrustTest, TheRecordAndTheBuiltInKeyMustAgree) {
  struct Case {
    const char* name;
    std::string record;  // empty: no trust.json
    const Key* builtIn;
    std::int64_t rotation;
    std::string error;                             // empty: loads
    std::map<std::int64_t, const Key*> keys = {};  // the chain when it loads
  };
  // Worked numbers: rotation 2 with keys A, B, C puts B at 1, so a build with C at 1 is a
  // mismatch; rotation 1 with three keys would start at -1; a lone key at rotation 2 starts after
  // a build at 0 and is kept.
  const Case cases[] = {
      {"no record", "", &kA, 0, "", {{0, &kA}}},
      {"no record, later build", "", &kC, 2, "", {{2, &kC}}},
      {"whole record", trustRecord(2, {&kA, &kB, &kC}), &kA, 0, "", {{0, &kA}, {1, &kB}, {2, &kC}}},
      {"record behind the build", trustRecord(1, {&kA, &kB}), &kC, 2, "", {{0, &kA}, {1, &kB}, {2, &kC}}},
      {"record starting after the build's rotation", trustRecord(2, {&kC}), &kA, 0, "", {{2, &kC}}},
      {"another key at the build's rotation", trustRecord(2, {&kA, &kB, &kC}), &kC, 1,
       std::string(kTrustMismatchMessage) + " at rotation 1"},
      {"another key 0", trustRecord(1, {&kC, &kB}), &kA, 0, std::string(kTrustMismatchMessage)},
      {"not JSON", "{", &kA, 0, std::string(kInvalidTrustMessage) + ": json:"},
      {"more keys than rotations", trustRecord(1, {&kA, &kB, &kC}), &kA, 0,
       std::string(kInvalidTrustMessage) + ": its rotation and keys do not agree"},
      {"no keys", "{\"rotation\":0,\"keys\":[]}", &kA, 0, std::string(kInvalidTrustMessage)},
      {"rotation out of range", "{\"rotation\":9223372036854775807,\"keys\":[\"" + kA.hex() + "\"]}", &kA, 0,
       std::string(kInvalidTrustMessage) + ": its rotation and keys do not agree"},
      {"no rotation", "{\"keys\":[\"" + kA.hex() + "\"]}", &kA, 0, std::string(kInvalidTrustMessage)},
      {"a key in upper case", "{\"rotation\":0,\"keys\":[\"" + std::string(64, 'A') + "\"]}", &kA, 0,
       std::string(kInvalidTrustMessage) + ": a key is not 64 lowercase hexadecimal digits"},
  };
  for (const Case& c : cases) {
    // Needed because an empty record means no file, and the one from the last case would otherwise
    // be loaded.
    fs::remove(dir / "trust.json");
    if (!c.record.empty()) dir.write("trust.json", c.record);
    auto chain = LoadTrust(config(*c.builtIn, c.rotation));
    if (!c.error.empty()) {
      ASSERT_FALSE(chain.has_value()) << c.name;
      EXPECT_TRUE(chain.error().text().starts_with(c.error)) << c.name << ": " << chain.error().text();
      continue;
    }
    ASSERT_TRUE(chain.has_value()) << c.name << ": " << chain.error().text();
    std::map<std::int64_t, base::Bytes> want;
    for (const auto& [n, key] : c.keys) want[n] = key->pub;
    EXPECT_EQ(chain->Keys, want) << c.name;
  }
  // A mismatch stops an update before the network.
  dir.write("trust.json", trustRecord(1, {&kC, &kB}));
  // C sits at rotation 0 in the record, where the build has A. LoadTrust finds this first, so not
  // even the release is requested.
  publish("1.0", 1, kA);
  server->clearRequests();
  auto r = update();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with(kTrustMismatchMessage)) << r.error().text();
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(TrustTest, TheWalkIsBounded) {
  std::vector<Key> keys{kA};
  // Makes one statement more than a walk may take, 65 in all. Each is signed by the key before it,
  // and a key's index in the vector is its rotation number.
  for (int n = 1; n <= kMaxRotationWalk + 1; ++n) {
    keys.push_back(Key::fromSeed(static_cast<std::uint8_t>(n)));
    rotate(n, keys[n - 1], keys[n]);
  }
  // Takes 64 statements, then finds a 65th and gives up; the chain built so far is not returned.
  auto tooMany = WalkTrust(base::Context::Background(), config());
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_EQ(tooMany.error().text(), kTooManyRotationsMessage);
  // With number 65 gone, the request after the 64th statement gets a 404, and the same walk
  // succeeds at the limit.
  server->remove("/keys/" + std::to_string(kMaxRotationWalk + 1) + ".json");
  auto most = WalkTrust(base::Context::Background(), config());
  ASSERT_TRUE(most.has_value()) << most.error().text();
  EXPECT_EQ(most->Chain.rotation(), kMaxRotationWalk);
  EXPECT_EQ(most->Chain.newest(), keys[kMaxRotationWalk].pub);
}

}  // namespace
}  // namespace updater
