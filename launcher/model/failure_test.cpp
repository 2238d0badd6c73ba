/*
 * Checks how an error is turned into the title, headline and detail shown to the user, mostly with
 * errors built by hand. Small helpers make the network, deadline, full disk and integrity errors,
 * which the tests wrap as callers would and pass to describe. The rules are tried in a fixed order
 * and the first match wins, so one test covers each rule alone and another covers errors that fit
 * two. Further tests cover notPublished, which accepts just a 404 for the manifest, and
 * errorContext, which gives the technical line. Two tests take their error from real code instead:
 * the zstd decoder and the updater's check of free space.
 */
#include "launcher/model/failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/encoding.h"
#include "launcher/actions/perform.h"
#include "launcher/test_support.h"
#include "testsupport/file_faults.h"
#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/install.h"
#include "updater/integrity.h"
#include "updater/messages.h"
#include "updater/zstd_decoder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace launcher {
namespace {

// Expected where a template has "<S>", for actions other than install. The leading space joins it
// to the sentence before.
const std::string kSuffix = " Your installed version is unchanged.";
// Has the length of a SHA-256 digest in hex. The short summary shows its first 12 characters,
// "aaaaaaaaaaaa".
const std::string kDigest(64, 'a');

base::Error networkError() {
  // The Network kind is what marks this as a connection failure. Tests wrap it in other wordings
  // to show that the kind is still found underneath.
  return base::Error("GET https://releases.example/chunks/" + kDigest + ": Couldn't connect to server",
                     base::Kind::Network);
}

// The error an integrity failure of a chunk gives, around a verification error.
base::Error integrityOf(const base::Error& verification, std::string_view source = "download", int attempt = 2) {
  // The default of 2 attempts is what the expected summaries below end with, "after 2 attempts.".
  // The verification error passed in decides which rule applies.
  const std::vector<std::uint8_t> examined = {1, 2, 3};
  return updater::integrityFailure(kDigest, 3, examined, source, 0, attempt, verification);
}

// A context that has already run out of time, and its error.
base::Error deadlineError() {
  // A default time point is the clock's epoch, long past, so the context has expired as soon as it
  // exists and the test need not wait.
  auto [ctx, cancel] = base::Context::WithDeadline(base::Context::Background(), base::Clock::time_point{});
  // Read before cancel, so the error is the deadline's and not that of a cancellation. The
  // fallback text marks a context that had not expired after all.
  auto err = ctx.Err();
  cancel();
  return err.value_or(base::Error("context still running"));
}

base::Error diskFullError() {
#ifdef _WIN32
  // Built from the system's own error code, so the rule is tested against what each platform
  // reports for a full disk and not against a made-up message.
  return base::FromWin32(ERROR_DISK_FULL, "write versions\\release-3\\game.pak");
#else
  return base::FromErrno(ENOSPC, "write versions/release-3/game.pak");
#endif
}

TEST(Describe, TitleByAction) {
  // The title depends on the action alone. The error is the same throughout and matches no rule.
  const std::pair<action, const char*> titles[] = {
      {action::install, "Install failed"},   {action::update, "Update failed"},  {action::repair, "Repair failed"},
      {action::rollback, "Rollback failed"}, {action::launch, "Couldn't start"}, {action::check, "Check failed"},
      {action::cleanup, "Clean up failed"},
  };
  for (const auto& [a, title] : titles) {
    EXPECT_EQ(describe(a, base::Error("boom"), "Stable").title, title) << nameOf(a);
  }
}

// Each rule with an error that only it matches, for an update (suffix) and an
// install (no suffix).
TEST(Describe, RulesInOrder) {
  // The number in a name is the rule's place in the order. An entry with a letter, such as "7a",
  // is a rule that sits between two numbers.
  struct ruleCase {
    const char* name;
    base::Error err;
    // For the fallback rule this is the update's title. The install check below exchanges it for
    // the install's.
    std::string headline;
    std::string detail;  // for an update; "<S>" stands where the suffix goes
  };
  // There is no entry 13 here: the texts for a game that does not start belong to a launch, and
  // LaunchFailures tests them. Rule 9 has several entries because it recognises several different
  // messages.
  const ruleCase cases[] = {
      {"1 not published", base::Error("check beta: manifest HTTP 404"), "No Beta release yet",
       "Nothing is published on the Beta channel."},
      {"2 no key",
       base::Error("launcher has no valid release public key; build it with the approved release configuration"),
       "Downloads unavailable in this build", "This launcher has no approved release server or signing key."},
      {"2 no server", base::Error("launcher has no approved HTTPS release server"),
       "Downloads unavailable in this build", "This launcher has no approved release server or signing key."},
      {"3 lock", base::Wrap("another update is active", base::Error("locked", base::Kind::Busy)),
       "Another update is running", "Wait for the other Corvanthiel launcher to finish, then try again."},
      {"4 incomplete", base::Error("incomplete chunk; rerun to resume"), "The download was interrupted",
       "Verified parts are kept. Try again to resume.<S>"},
      {"5 network", base::Wrap("download chunk " + kDigest, networkError()), "Can't reach the release server",
       "Check your connection, then try again.<S>"},
      {"5 deadline", base::Wrap("check stable", deadlineError()), "Can't reach the release server",
       "Check your connection, then try again.<S>"},
      {"5 time-out", base::Wrap("fetch manifest", base::Error("request timed out", base::Kind::Network).asTimeout()),
       "Can't reach the release server", "Check your connection, then try again.<S>"},
      {"6 stale", base::Error("stale or conflicting signed release; use explicit rollback"),
       "The server offered an older release",
       "Corvanthiel refused to go backwards automatically. Use Roll back if you want a previous version."},
      {"7 server error", base::Error("manifest HTTP 503"), "The release server returned an error",
       "Try again later.<S>"},
      {"7a retired key", base::Error("release signed with a retired key; the publisher's current key did not sign it"),
       "The release was signed with a retired key",
       "Corvanthiel refused it: the studio no longer signs releases with that key.<S> If this repeats, the "
       "published release may not be genuine."},
      {"7b key rotation", base::Error("keys/2.json: invalid key rotation statement: rotation 3 where 2 was expected"),
       "The server's signing key change couldn't be verified",
       "Corvanthiel kept the keys it trusts.<S> Try again later."},
      {"7b key rotation status", base::Error("key rotation statement keys/1.json: HTTP 500"),
       "The server's signing key change couldn't be verified",
       "Corvanthiel kept the keys it trusts.<S> Try again later."},
      {"8 crc", base::Error("zstd: CRC check failed"), "The download didn't pass verification",
       "Verified downloads are kept. Retrying reuses them and replaces damaged parts."},
      {"9 signature", base::Error("release signature is invalid"), "The download didn't pass verification",
       "Corvanthiel refused it.<S> If this repeats, the published release may be damaged."},
      {"9 range", base::Error("chunk HTTP/range mismatch: 404"), "The download didn't pass verification",
       "Corvanthiel refused it.<S> If this repeats, the published release may be damaged."},
      {"9 file hash", base::Error("file hash mismatch: game/data.pak"), "The download didn't pass verification",
       "Corvanthiel refused it.<S> If this repeats, the published release may be damaged."},
      {"9 damaged file", base::Error("damaged file: game/data.pak"), "The download didn't pass verification",
       "Corvanthiel refused it.<S> If this repeats, the published release may be damaged."},
      {"9 channel", base::Error("release channel mismatch"), "The download didn't pass verification",
       "Corvanthiel refused it.<S> If this repeats, the published release may be damaged."},
      {"9 invalid file", base::Error("invalid file \"../x\""), "The download didn't pass verification",
       "Corvanthiel refused it.<S> If this repeats, the published release may be damaged."},
      {"10 no previous", base::Error("no previous release"), "There's no previous version",
       "Roll back needs an earlier version on this PC."},
      {"11 disk full", base::Wrap("write game file", diskFullError()), "Not enough disk space",
       "Free some space on this drive, then try again.<S>"},
      {"11 other case", base::Error("Not Enough Space on volume"), "Not enough disk space",
       "Free some space on this drive, then try again.<S>"},
      {"12 permission",
       base::Wrap("replace current.json", base::Error("Access is denied", base::Kind::PermissionDenied)),
       "Corvanthiel can't write to its folder",
       "Another program may be holding a file open. Close it, then try again."},
      {"14 otherwise", base::Error("something unexpected"), "Update failed",
       "The details below can help diagnose it.<S>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fills the one place marked "<S>". A detail without the mark is expected to be the same for
    // both actions.
    auto withSuffix = [&](const std::string& suffix) {
      std::string d = c.detail;
      if (auto at = d.find("<S>"); at != std::string::npos) d.replace(at, 3, suffix);
      return d;
    };
    // The channel is given as "Beta" to show that the texts of rule 1 use the name passed in and
    // not a fixed one.
    const failureText update = describe(action::update, c.err, "Beta");
    EXPECT_EQ(update.title, "Update failed");
    EXPECT_EQ(update.headline, c.headline);
    EXPECT_EQ(update.detail, withSuffix(kSuffix));

    const failureText install = describe(action::install, c.err, "Beta");
    EXPECT_EQ(install.title, "Install failed");
    // The fallback's headline repeats the title, so it changes with the action. The other
    // headlines must stay as they are.
    EXPECT_EQ(install.headline, c.headline == "Update failed" ? "Install failed" : c.headline);
    // An install has no installed version to reassure about, so the mark is simply removed.
    EXPECT_EQ(install.detail, withSuffix(""));
  }
}

// Fixes the order of the rules. Moving a rule, or widening its match, can hand an error to the
// wrong texts even though each rule still works alone.
TEST(Describe, EarlierRulesWin) {
  struct orderCase {
    const char* name;
    base::Error err;
    const char* headline;
  };
  // An entry named "5 over 9" fits both rules: "size mismatch" in the outer text suits rule 9, but
  // the network error inside has to win. An entry named "9 not 7" fits just the first.
  const orderCase cases[] = {
      // A 404 manifest is "not published", not a server error.
      {"1 over 7", base::Error("manifest HTTP 404"), "No Stable release yet"},
      // A 404 for a chunk is a range mismatch, not a manifest error.
      {"9 not 7", base::Error("chunk HTTP/range mismatch: 404"), "The download didn't pass verification"},
      // A transfer that wraps a connection failure, whatever its wording.
      {"5 over 9", base::Wrap("compressed chunk size mismatch", networkError()), "Can't reach the release server"},
      {"4 over 5", base::Wrap("incomplete chunk; rerun to resume", networkError()), "The download was interrupted"},
      {"3 over 5", base::Wrap("another update is active", deadlineError()), "Another update is running"},
      {"8 over 9", base::Error("integrity check failed: checksum"), "The download didn't pass verification"},
      {"7b over 9", base::Error("keys/1.json: key rotation signature is invalid: not signed by the next key"),
       "The server's signing key change couldn't be verified"},
      {"5 over 7b", base::Wrap("key rotation statement keys/1.json", networkError()), "Can't reach the release server"},
      {"9 over 12", base::Error("damaged file: x", base::Kind::PermissionDenied),
       "The download didn't pass verification"},
      {"11 over 12", base::Error("not enough space", base::Kind::PermissionDenied), "Not enough disk space"},
      {"12 over 13", base::Error("start game", base::Kind::PermissionDenied), "Corvanthiel can't write to its folder"},
      // Texts are matched with their case except by rules 8 and 11.
      {"case-sensitive 9", base::Error("Release SIGNATURE broken"), "Update failed"},
      {"case-insensitive 8", base::Error("Restored data doesn't match CHECKSUM"),
       "The download didn't pass verification"},
  };
  for (const auto& c : cases) {
    // Compares headlines only, which is enough where the competing rules have different ones.
    EXPECT_EQ(describe(action::update, c.err, "Stable").headline, c.headline) << c.name;
  }
  // Rules 8 and 9 share a headline, so the loop cannot tell which of them matched. The detail can:
  // rule 8 speaks of reusing verified downloads, rule 9 of a refusal.
  const failureText crc = describe(action::update, base::Error("integrity check failed: checksum"), "Stable");
  EXPECT_EQ(crc.detail, "Verified downloads are kept. Retrying reuses them and replaces damaged parts.");
}

TEST(Describe, LaunchFailures) {
  // For an update this message would fall through to the general texts. For a launch an otherwise
  // unrecognised error means that the game did not start, and the advice is to repair.
  const failureText f = describe(action::launch, base::Error("start Corvanthiel.exe: file not found"), "Stable");
  // Compares the whole result at once, in the order title, headline, detail.
  EXPECT_EQ(f, (failureText{"Couldn't start", "Corvanthiel couldn't start",
                            "Repair rebuilds the game files from the signed release; then try Play again."}));
  // Earlier rules still apply to a launch.
  EXPECT_EQ(describe(action::launch, base::Error("x", base::Kind::PermissionDenied), "Stable").headline,
            "Corvanthiel can't write to its folder");
  // Play while another launcher's update, repair, rollback or cleanup holds
  // the installation: the launch action's failure, wrapping the lock's.
  const base::Error held = base::Wrap(
      kLaunchBlockedMessage,
      base::Wrap(updater::kUpdateActiveMessage, base::Error("lock update.lock: Resource temporarily unavailable")));
  // The innermost error has no Busy kind here, so the lock's message in the middle of the chain is
  // what gets recognised, below the launch's own message.
  EXPECT_EQ(describe(action::launch, held, "Stable"),
            (failureText{"Couldn't start", "Another update is running",
                         "Wait for the other Corvanthiel launcher to finish, then try again."}));
  // No integrity record is in the chain, so the technical line is the complete text with each
  // wrapping message.
  EXPECT_EQ(errorContext(held), held.text());
}

TEST(Describe, RollbackUnrecognised) {
  // Shows that the fallback follows the action: the headline repeats the rollback's title, and the
  // suffix is added because a version is installed.
  const failureText f = describe(action::rollback, base::Error("rename failed"), "Stable");
  EXPECT_EQ(f,
            (failureText{"Rollback failed", "Rollback failed", "The details below can help diagnose it." + kSuffix}));
}

// A chunk whose content fails zstd's own checksum, as the download workers
// report it: the integrity record around the decoder's error.
TEST(Describe, DecoderChecksumFailure) {
  // "corvanthiel " 40 times, zstd -19 --check; the last byte is the checksum.
  auto frame = base::HexDecode("28b52ffd64e0009d000060636f7276616e746869656c200100d1574b12342cf688");
  ASSERT_TRUE(frame.has_value());
  // Works on a copy with the length unchanged, so the frame is damaged and not cut short.
  base::Bytes damaged = *frame;
  // Flips the lowest bit of the last byte, 0x88 to 0x89. The compressed data still unpacks
  // correctly and the stored checksum no longer fits it.
  damaged.back() ^= 0x01;
  auto decoder = updater::ZstdDecoder::create();
  ASSERT_TRUE(decoder.has_value());
  // The expected size is the true one, 12 characters 40 times or 480 bytes, so the failure cannot
  // come from a wrong size.
  auto out = decoder->decompress(damaged, 480);
  ASSERT_FALSE(out.has_value());

  // Adds the layers a real failure has: the decoder's error, the integrity record around it, and
  // the name of the file being installed. The rule has to find the checksum message through all of
  // them.
  const base::Error err = base::Wrap("install game/data.pak", integrityOf(out.error()));
  // The detail of this rule has no mark for the suffix, so both actions must give the same text.
  for (const action a : {action::install, action::update}) {
    const failureText f = describe(a, err, "Stable");
    EXPECT_EQ(f.headline, "The download didn't pass verification") << err.text();
    EXPECT_EQ(f.detail, "Verified downloads are kept. Retrying reuses them and replaces damaged parts.");
  }
  // The summary is built from the record: the shortened digest, the source in brackets, the
  // verification error's text and the number of attempts. The outer "install game/data.pak" is
  // left out.
  EXPECT_EQ(errorContext(err), "Chunk aaaaaaaaaaaa (download): " + out.error().text() + " after 2 attempts.");
}

TEST(Describe, ChunkFailedVerificationTwice) {
  // The same kind of record as in the decoder test, but its verification error does not mention a
  // checksum. It must therefore reach the refusal of rule 9 and not the retry advice of rule 8.
  const base::Error err = base::Wrap("update", integrityOf(base::Error("chunk integrity failure")));
  const failureText update = describe(action::update, err, "Stable");
  EXPECT_EQ(update.headline, "The download didn't pass verification");
  EXPECT_EQ(update.detail,
            "Corvanthiel refused it." + kSuffix + " If this repeats, the published release may be damaged.");
  // The suffix stands in the middle of this detail, so leaving it out for an install must still
  // give one space between the two sentences.
  EXPECT_EQ(describe(action::install, err, "Stable").detail,
            "Corvanthiel refused it. If this repeats, the published release may be damaged.");
  // The technical line shows the record's short summary, not its long text.
  EXPECT_EQ(errorContext(err), "Chunk aaaaaaaaaaaa (download): chunk integrity failure after 2 attempts.");
  // The longer wording is still in the error's full text, so the shorter technical line comes from
  // the summary and not from a change to the error.
  EXPECT_NE(err.text().find("integrity check failed"), std::string::npos);
}

TEST(NotPublished, OnlyA404Manifest) {
  // No error at all is an accepted argument and does not count as unpublished.
  EXPECT_FALSE(notPublished(std::nullopt));
  EXPECT_TRUE(notPublished(base::Error("manifest HTTP 404")));
  // The message is found inside a wrapped error too, as the check of a channel reports it.
  EXPECT_TRUE(notPublished(base::Wrap("check beta", base::Error("manifest HTTP 404"))));
  // Another status for the manifest says nothing about whether a release exists.
  EXPECT_FALSE(notPublished(base::Error("manifest HTTP 403")));
  // A missing chunk has the number 404 in its text too, but it means that a published release is
  // broken.
  EXPECT_FALSE(notPublished(base::Error("chunk HTTP/range mismatch: 404")));
  // The text is matched with its case.
  EXPECT_FALSE(notPublished(base::Error("Manifest http 404")));
}

TEST(ErrorContext, OwnTextWithoutSummary) {
  const base::Error plain("release signature is invalid");
  EXPECT_EQ(errorContext(plain), "release signature is invalid");
  // Wrapped twice and without an integrity record, the error is shown in full, outer messages
  // included.
  const base::Error wrapped = base::Wrap("update", base::Wrap("fetch", networkError()));
  EXPECT_EQ(errorContext(wrapped), wrapped.text());
}

// Runs a real update into a simulated shortage of space, so that the message the updater writes
// itself is tested and not a copy of it. If that wording changes so that the rule no longer
// matches, this test fails.
TEST(Describe, TheEnginesSpaceCheckReadsNotEnoughDiskSpace) {
  auto server = testsupport::ReleaseServer::Start();
  ASSERT_TRUE(server) << server.error().text();
  testsupport::Serve(
      **server, testsupport::BuildRelease("1.0", "stable", 1, {{"Corvanthiel.exe", testsupport::TestBytes(5000, 1)}}));
  testsupport::TempDir dir;
  auto faults = std::make_shared<testsupport::FileFaults>();
  // Reports 4096 bytes free while the release has a file of 5000, so the space check fails without
  // the real disk being filled.
  faults->freeSpace = testsupport::FreeBytes(4096);
  // Calls the updater directly with its own configuration, because the file faults are passed in
  // there. The client is a real one, as the manifest has to be fetched before the space needed is
  // known.
  const updater::Config c{(*server)->url(),
                          dir.str(),
                          "stable",
                          testsupport::TestPublicKey(),
                          updater::NewHttpClient(std::chrono::seconds(30)),
                          faults};
  auto s = updater::Update(base::Context::Background(), nullptr, c);
  ASSERT_FALSE(s.has_value());
  // One failed update serves for both actions, because describe takes the action separately from
  // the error. The details must differ in the suffix alone.
  for (const action a : {action::install, action::update}) {
    const failureText f = describe(a, s.error(), "Stable");
    EXPECT_EQ(f.headline, "Not enough disk space") << nameOf(a) << ": " << s.error().text();
    EXPECT_EQ(f.detail,
              std::string("Free some space on this drive, then try again.") + (a == action::update ? kSuffix : ""));
  }
}

}  // namespace
}  // namespace launcher
