/*
 * Runs rotations and publishes on release trees in temporary directories, and checks the files
 * they leave and the texts of their errors. The Tree fixture supplies the keys, and the tests name
 * them by index, so rotate(0, 1) followed by rotate(1, 2) builds a chain of two statements. The
 * first tests cover writing and reading that chain, the later ones what it means for publishing:
 * which key may sign, and which sequence a release must exceed. Steps within a test build on the
 * tree the earlier steps left, so their order matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "tools/publish/files.h"
#include "tools/publish/publish.h"
#include "tools/publish/test_support.h"
#include "updater/manifest.h"
#include "updater/manifest_json.h"
#include "updater/rotation.h"

namespace publish {
namespace {

using ::testing::HasSubstr;
using testsupport::TempDir;
using testutil::NewKey;
using testutil::ReadBytes;
using testutil::SomeBytes;
using testutil::TreeContents;
using testutil::WriteFile;

std::string Hex(const base::Ed25519KeyPair& k) { return base::HexEncode(k.publicKey); }

// Turns results of different types into text that can be compared. An unexpected success becomes
// "succeeded", which then shows up in the failed comparison.
template <class T>
std::string ErrorOf(const base::Result<T>& r) {
  return r ? "succeeded" : r.error().text();
}

// The statement bytes inside a statement file (its "payload").
std::string PayloadOf(const base::Bytes& file) {
  // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. On a
  // decoding failure the caller gets an empty string, and its own comparison fails as well.
  auto e = base::json::Decode<updater::Envelope>(base::AsText(file));
  EXPECT_TRUE(e.has_value());
  return e ? std::string(base::AsText(e->Payload)) : "";
}

// A release tree with its own temporary directory and its own fresh keys, so two Trees in one test
// share nothing. dir must stay the first member, because the initializers of out and game use it.
struct Tree {
  TempDir dir;
  std::string out = dir.str("tree");
  std::string game = dir.str("game");
  // keys[0] is the launchers' built-in key.
  std::vector<base::Ed25519KeyPair> keys = {NewKey(), NewKey(), NewKey(), NewKey()};

  // Moves trust from keys[from] to keys[to]. The indexes are not checked and must be below 4.
  base::Result<RotateResult> rotate(size_t from, size_t to, std::map<std::string, std::int64_t> resets = {}) {
    RotateOptions o;
    o.Key = keys[from];
    o.NextKey = keys[to];
    o.OutDir = out;
    o.Resets = std::move(resets);
    return RotateKey(o);
  }

  // Publishes with keys[key]. The launcher channel takes a single executable, the others a game
  // directory.
  base::Result<PublishResult> publish(size_t key, std::string channel, std::int64_t sequence, std::string version,
                                      bool allowJump = false) {
    PublishOptions o;
    if (channel == updater::kLauncherChannel) {
      o.LauncherExe = dir.str("launcher.exe");
      if (!std::filesystem::exists(o.LauncherExe)) WriteFile(o.LauncherExe, "MZ launcher");
    } else {
      o.GameDir = game;
      // Created only when missing, so a test that rewrites Corvanthiel.exe publishes its own
      // content afterwards.
      if (!std::filesystem::exists(game)) WriteFile(game + "/Corvanthiel.exe", SomeBytes(500, 1));
    }
    o.Channel = std::move(channel);
    o.Version = std::move(version);
    o.Sequence = sequence;
    o.Key = keys[key];
    o.OutDir = out;
    o.Level = 1;
    o.AllowSequenceJump = allowJump;
    return Publish(o);
  }
};

TEST(RotateKey, WritesTheNextStatementSignedByBothKeys) {
  Tree t;
  // The resets are given with stable first, but the map sorts them, so the payload below has
  // launcher first. The 0 for launcher must be written too, and not be taken for no reset.
  auto first = t.rotate(0, 1, {{"stable", 12}, {"launcher", 0}});
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->Path, t.out + "/keys/1.json");
  EXPECT_EQ(ReadBytes(t.out + "/keys/1.json"), first->File);
  // The statement exactly as launchers read it: compact, keys in order.
  EXPECT_EQ(PayloadOf(first->File), "{\"schema\":1,\"rotation\":1,\"key\":\"" + Hex(t.keys[0]) + "\",\"next_key\":\"" +
                                        Hex(t.keys[1]) + "\",\"reset\":{\"launcher\":0,\"stable\":12}}");
  auto r = updater::VerifyRotation(first->File, t.keys[0].publicKey, 1);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->NextKey, t.keys[1].publicKey);
  EXPECT_EQ(r->Resets, (std::map<std::string, std::int64_t>{{"stable", 12}, {"launcher", 0}}));
  EXPECT_EQ(first->Rotation.Number, 1);

  // The next one moves on from the key the first moved to; no reset: no
  // "reset" key.
  auto second = t.rotate(1, 2);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(second->Path, t.out + "/keys/2.json");
  EXPECT_EQ(PayloadOf(ReadBytes(t.out + "/keys/2.json")),
            "{\"schema\":1,\"rotation\":2,\"key\":\"" + Hex(t.keys[1]) + "\",\"next_key\":\"" + Hex(t.keys[2]) + "\"}");
  EXPECT_TRUE(updater::VerifyRotation(second->File, t.keys[1].publicKey, 2).has_value());

  auto chain = ReadKeyChain(t.out);
  ASSERT_TRUE(chain.has_value()) << chain.error().text();
  // Two statements make three keys: the one that signed the first, and the next key of each.
  ASSERT_EQ(chain->Keys.size(), 3u);
  EXPECT_EQ(chain->Keys[0], t.keys[0].publicKey);
  EXPECT_EQ(chain->Keys[2], t.keys[2].publicKey);
  ASSERT_EQ(chain->Statements.size(), 2u);
  EXPECT_EQ(chain->Statements[0].Resets.at("stable"), 12);
  EXPECT_FALSE(std::filesystem::exists(t.out + "/.publish.lock"));
  // Just 1.json and 2.json: no temporary file of the writing may stay behind in keys/.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.out + "/keys"), {}), 2);
}

// Statement 1 moves the tree from key 0 to key 1, so key 1 is the only valid current key in the
// cases below.
TEST(RotateKey, RefusesWhatWouldBreakTheChain) {
  Tree t;
  ASSERT_TRUE(t.rotate(0, 1).has_value());
  const std::string statement1 = " the next key of keys/1.json";
  // Each case has one thing wrong. The two reset cases use the valid pair 1 and 2, so that only
  // the reset can be the reason for the refusal.
  struct Case {
    const char* name;
    size_t from, to;
    std::map<std::string, std::int64_t> resets;
    std::string want;
  } cases[] = {
      {"a retired current key",
       0,
       2,
       {},
       "the current key " + Hex(t.keys[0]) + " was retired by keys/1.json; the release tree expects its current key " +
           Hex(t.keys[1]) + "," + statement1},
      {"a current key of another tree",
       3,
       2,
       {},
       "the current key " + Hex(t.keys[3]) + " is not the release tree's current key: it expects " + Hex(t.keys[1]) +
           "," + statement1},
      {"the same key",
       1,
       1,
       {},
       "the next key is the current key " + Hex(t.keys[1]) +
           "; a rotation moves trust to another key (make one with keygen)"},
      {"back to a retired key",
       1,
       0,
       {},
       "the next key " + Hex(t.keys[0]) +
           " is key 0 of the release tree, retired by keys/1.json; a rotation moves trust to a key never used before"},
      {"an unknown channel",
       1,
       2,
       {{"nightly", 3}},
       "cannot reset channel \"nightly\": the channels are \"stable\", \"beta\" and \"launcher\""},
      {"a negative reset", 1, 2, {{"beta", -1}}, "the reset of the beta channel must be 0 or more, not -1"},
  };
  // One snapshot serves all cases, since a refused rotation must leave the tree as it was. A case
  // that did write something would also make the later ones fail.
  const auto before = TreeContents(t.out);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.rotate(c.from, c.to, c.resets);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.want);
    // Compared inside EXPECT_TRUE, so that a failure prints the message and not the contents of
    // both trees.
    EXPECT_TRUE(TreeContents(t.out) == before) << "a refused rotation changed the tree";
  }

  // Any key may write the first statement: the tree does not know the
  // launchers' built-in key.
  Tree fresh;
  // Keys 3 and 2 are as good as any here: with no statement in the tree there is no current key to
  // match.
  EXPECT_TRUE(fresh.rotate(3, 2).has_value());
}

TEST(RotateKey, TheStatementsMustFollowOneAnotherWithoutGaps) {
  Tree t;
  ASSERT_TRUE(t.rotate(0, 1).has_value());
  ASSERT_TRUE(t.rotate(1, 2).has_value());
  // Other names are no statements.
  WriteFile(t.out + "/keys/README.txt", "rotation statements");
  // The leading zero keeps this from counting as statement 3. Its content would not verify if it
  // were read.
  WriteFile(t.out + "/keys/03.json", "{}");
  auto chain = ReadKeyChain(t.out);
  ASSERT_TRUE(chain.has_value()) << chain.error().text();
  EXPECT_EQ(chain->Statements.size(), 2u);

  // A gap: launchers would stop at keys/3.json.
  std::filesystem::copy_file(t.out + "/keys/2.json", t.out + "/keys/4.json");
  // Rotating, publishing and plain reading must all stop at the gap with the same text. Key 2 is
  // the current key, so nothing else is wrong with these calls. They are wrapped in functions to
  // run one at a time inside the loop.
  for (const auto& result : {std::function([&] { return ErrorOf(t.rotate(2, 3)); }),
                             std::function([&] { return ErrorOf(t.publish(2, "stable", 1, "1")); }),
                             std::function([&] { return ErrorOf(ReadKeyChain(t.out)); })}) {
    EXPECT_EQ(result(), "the release tree " + t.out +
                            " has keys/4.json but no keys/3.json: rotation statements are numbered 1, 2, 3, "
                            "... without gaps, and launchers stop at the first one missing");
  }
  std::filesystem::remove(t.out + "/keys/4.json");
  // The refused rotation must not have filled the gap, nor the refused publish have started the
  // channel.
  EXPECT_FALSE(std::filesystem::exists(t.out + "/keys/3.json"));
  EXPECT_FALSE(std::filesystem::exists(t.out + "/stable"));

  // A statement that does not verify with the key before it.
  const base::Bytes second = ReadBytes(t.out + "/keys/2.json");
  // Another tree's statement 1, signed by that tree's key 3, takes the place of statement 2 here.
  // Statement 1 still verifies and names key 1 as the signer of the second, so the check fails
  // there.
  Tree other;
  ASSERT_TRUE(other.rotate(3, 2).has_value());
  WriteFile(t.out + "/keys/2.json", ReadBytes(other.out + "/keys/1.json"));
  auto r = t.rotate(2, 3);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("the rotation statement " + t.out +
                                          "/keys/2.json does not verify with the next key of keys/1.json: "
                                          "key rotation signature is invalid"));
  // Nor does a first statement that is not one.
  WriteFile(t.out + "/keys/2.json", second);
  // With statement 2 restored, only statement 1 is bad. No signer can be read from it, so the
  // error is "is not one" and not "does not verify".
  WriteFile(t.out + "/keys/1.json", "{\"payload\":\"e30=\"}");
  r = t.rotate(2, 3);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("the rotation statement " + t.out + "/keys/1.json is not one"));
  EXPECT_FALSE(std::filesystem::exists(t.out + "/keys/3.json"));
}

TEST(RotateKey, HoldsTheTreeLock) {
  Tree t;
  ASSERT_TRUE(t.rotate(0, 1).has_value());
  {
    // Stands in for another run at work on the same tree. The lock is released at the end of this
    // block.
    auto held = lockTree(t.out);
    ASSERT_TRUE(held.has_value()) << held.error().text();
    auto r = t.rotate(1, 2);
    ASSERT_FALSE(r.has_value());
    // The kind lets a caller tell a tree in use from a rotation that is refused for good.
    EXPECT_TRUE(base::Is(r.error(), base::Kind::Busy));
    EXPECT_THAT(r.error().text(), HasSubstr("the release tree " + t.out + " is in use"));
    EXPECT_FALSE(std::filesystem::exists(t.out + "/keys/2.json"));
  }
  // The same call as above, so only the lock can have been in its way.
  EXPECT_TRUE(t.rotate(1, 2).has_value());
}

TEST(PublishAfterRotation, OnlyTheCurrentKeySigns) {
  Tree t;
  // Before the first rotation the tree has no chain, and key 0 can publish.
  ASSERT_TRUE(t.publish(0, "stable", 5, "1.0.0").has_value());
  ASSERT_TRUE(t.rotate(0, 1).has_value());
  // Both refusals end with this text, whether the key was retired or was never in the chain.
  const std::string current = "; the release tree's current key is " + Hex(t.keys[1]) + ", the next key of keys/1.json";
  auto retired = t.publish(0, "stable", 6, "1.0.1");
  ASSERT_FALSE(retired.has_value());
  EXPECT_EQ(retired.error().text(), "the signing key " + Hex(t.keys[0]) +
                                        " was retired by keys/1.json and launchers refuse its releases" + current);
  auto stranger = t.publish(3, "stable", 6, "1.0.1");
  ASSERT_FALSE(stranger.has_value());
  EXPECT_EQ(stranger.error().text(),
            "the signing key " + Hex(t.keys[3]) + " is not one of the release tree's keys" + current);
  // Both refused publishes asked for this version, and neither may have written it.
  EXPECT_FALSE(std::filesystem::exists(t.out + "/stable/1.0.1.json"));

  // The current key publishes; the release names its version once across
  // keys: the old key's 1.0.0 is still 1.0.0.
  WriteFile(t.game + "/Corvanthiel.exe", SomeBytes(500, 2));
  // The game now differs from what key 0 published as 1.0.0. The signer and the sequence are fine,
  // so the reused version is the only reason to refuse.
  auto other = t.publish(1, "stable", 6, "1.0.0");
  ASSERT_FALSE(other.has_value());
  EXPECT_THAT(other.error().text(),
              HasSubstr("version 1.0.0 is already published on the stable channel with other content"));
  // Sequence 6 is still free, because the refused publishes did not use it up.
  auto r = t.publish(1, "stable", 6, "1.0.1");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(updater::Verify(ReadBytes(t.out + "/stable/latest.json"), t.keys[1].publicKey).has_value());
}

TEST(PublishAfterRotation, TheSequenceFloor) {
  // key 0 published stable at a huge sequence (a mistake, or a stolen key);
  // statement 1 moves to key 1 and resets stable.
  const std::string afterReset1 = ", the stable channel's sequence after the reset in keys/1.json";
  const std::string published = ", the sequence of the release published on the stable channel";
  Tree t;
  // From nothing to 5000000000 is more than the permitted step of 1000000, so the jump has to be
  // allowed explicitly. The 50 for beta needs no such permission.
  ASSERT_TRUE(t.publish(0, "stable", 5'000'000'000, "9.9.9", true).has_value());
  ASSERT_TRUE(t.publish(0, "beta", 50, "0.5").has_value());
  // Resets stable and launcher but not beta, so that the steps can compare channels with and
  // without a reset.
  ASSERT_TRUE(t.rotate(0, 1, {{"stable", 12}, {"launcher", 3}}).has_value());
  // The steps run in order on one tree, and each published release becomes the floor for the next
  // step on its channel. For the jump, 1000013 - 12 is 1000001, one more than the permitted
  // 1000000.
  struct Step {
    const char* name;
    size_t key;
    std::string channel;
    std::int64_t sequence;
    std::string refused;  // empty: published
  } steps[] = {
      // The reset is the floor, not the old release's sequence.
      {"at the reset", 1, "stable", 12, "sequence 12 is not greater than 12" + afterReset1},
      {"far above the reset", 1, "stable", 1'000'013,
       "sequence 1000013 is more than 1000000 above 12" + afterReset1 +
           "; launchers that install it accept only higher sequences afterwards. Pass --allow-sequence-jump if "
           "this is what you mean"},
      {"above the reset", 1, "stable", 13, ""},
      // Now the latest is key 1's: the reset is behind it.
      {"the recovered release's sequence", 1, "stable", 13, "sequence 13 is not greater than 13" + published},
      // No reset: the old key's release stays the floor.
      {"beta at its old sequence", 1, "beta", 50,
       "sequence 50 is not greater than 50, the sequence of the release published on the beta channel"},
      {"beta above", 1, "beta", 51, ""},
      // A reset of a channel with nothing published is its floor too.
      {"launcher at its reset", 1, "launcher", 3,
       "sequence 3 is not greater than 3, the launcher channel's sequence after the reset in keys/1.json"},
      {"launcher above", 1, "launcher", 4, ""},
  };
  int version = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Each step gets a version of its own, v1, v2 and so on, so that a refusal can only come from
    // the sequence.
    auto r = t.publish(s.key, s.channel, s.sequence, "v" + std::to_string(++version));
    if (s.refused.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      // Verified with the key of the step, which shows that latest.json was replaced by this
      // release: before it, stable and beta held one signed by key 0.
      auto m = updater::Verify(ReadBytes(t.out + "/" + s.channel + "/latest.json"), t.keys[s.key].publicKey);
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->Sequence, s.sequence);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), s.refused);
    }
  }

  // Across a later key change without a reset the floor stays: 13 from key 1.
  ASSERT_TRUE(t.rotate(1, 2, {{"beta", 0}}).has_value());
  auto same = t.publish(2, "stable", 13, "v-next");
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().text(), "sequence 13 is not greater than 13" + published);
  // The reset of keys/1.json is older than key 1's release: it no longer counts.
  EXPECT_TRUE(t.publish(2, "stable", 14, "v-next").has_value());
  // beta's latest is key 1's, and keys/2.json resets beta after it.
  EXPECT_TRUE(t.publish(2, "beta", 1, "v-beta").has_value());
}

}  // namespace
}  // namespace publish
