// The failure descriptions of errors made by the engine itself: each failure
// is raised through the path that produces it in use (the actions as the
// window runs them, against the loopback release server), and the error it
// ends with must get its rule's texts. A change of an engine message that the
// rules no longer recognise fails here, not silently in the window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/context.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "launcher/actions/perform.h"
#include "launcher/actions/release_config.h"
#include "launcher/model/failure.h"
#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/install.h"
#include "updater/manifest_json.h"
#include "updater/platform.h"
#include "updater/rotation.h"
#include "updater/state.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testsupport::FixtureRelease;

// Starts with a space because the placeholder follows a full stop directly: "Try again later.<S>"
// becomes "Try again later. Your installed version is unchanged.", and dropping the placeholder
// leaves no stray space.
const std::string kSuffix = " Your installed version is unchanged.";

// The texts of each rule, for an update ("<S>" stands for the suffix).
struct ruleTexts {
  // May be exactly "<title>", which stands for the title that describe gives the action.
  std::string headline;
  // Holds at most one "<S>", because filled replaces the first one it finds and no more.
  std::string detail;
};
// Names the channel as the test passes it to describe, "Stable", and not in the lower case used
// for options and server paths.
const ruleTexts kNotPublished{"No Stable release yet", "Nothing is published on the Stable channel."};
const ruleTexts kNoConfig{"Downloads unavailable in this build",
                          "This launcher has no approved release server or signing key."};
const ruleTexts kLocked{"Another update is running",
                        "Wait for the other Corvanthiel launcher to finish, then try again."};
const ruleTexts kInterrupted{"The download was interrupted", "Verified parts are kept. Try again to resume.<S>"};
const ruleTexts kUnreachable{"Can't reach the release server", "Check your connection, then try again.<S>"};
// Has no "<S>", so the expected words are the same whatever the action.
const ruleTexts kOlder{
    "The server offered an older release",
    "Corvanthiel refused to go backwards automatically. Use Roll back if you want a previous version."};
const ruleTexts kServerError{"The release server returned an error", "Try again later.<S>"};
const ruleTexts kRetired{"The release was signed with a retired key",
                         "Corvanthiel refused it: the studio no longer signs releases with that key.<S> If this "
                         "repeats, the published release may not be genuine."};
const ruleTexts kKeyChange{"The server's signing key change couldn't be verified",
                           "Corvanthiel kept the keys it trusts.<S> Try again later."};
// Shares its headline with kRefused. The detail alone tells the two rules apart, which is why the
// test compares both texts.
const ruleTexts kChecksum{"The download didn't pass verification",
                          "Verified downloads are kept. Retrying reuses them and replaces damaged parts."};
const ruleTexts kRefused{"The download didn't pass verification",
                         "Corvanthiel refused it.<S> If this repeats, the published release may be damaged."};
const ruleTexts kNoPrevious{"There's no previous version", "Roll back needs an earlier version on this PC."};
const ruleTexts kDiskFull{"Not enough disk space", "Free some space on this drive, then try again.<S>"};
const ruleTexts kCantWrite{"Corvanthiel can't write to its folder",
                           "Another program may be holding a file open. Close it, then try again."};
const ruleTexts kCantStart{"Corvanthiel couldn't start",
                           "Repair rebuilds the game files from the signed release; then try Play again."};
// The texts of an error that no rule recognises: the headline repeats the action's title, "Update
// failed" for an update.
const ruleTexts kOtherwise{"<title>", "The details below can help diagnose it.<S>"};

// Turns a rule's template into the text expected for one action. "<S>" is replaced wherever it
// stands, also in mid-text as in kRefused, while "<title>" counts only when it is the whole text.
// A template without either comes back unchanged.
std::string filled(std::string text, const std::string& suffix, const std::string& title) {
  if (auto at = text.find("<S>"); at != std::string::npos) text.replace(at, 3, suffix);
  if (text == "<title>") text = title;
  return text;
}

// "corvanthiel " 40 times as one zstd frame with a content checksum (zstd -19
// --check); its last byte belongs to the checksum.
base::Bytes checkedFrame() {
  // The literal is 33 bytes long, so the checksum's last byte is at index 32. The result is
  // dereferenced unchecked, so an edit that breaks the hex would break the helper itself.
  return *base::HexDecode("28b52ffd64e0009d000060636f7276616e746869656c200100d1574b12342cf688");
}
// Must be exactly what checkedFrame unpacks to, 12 characters 40 times or 480 bytes, because its
// hash and size go into the manifest that describes the frame.
base::Bytes checkedContent() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "corvanthiel ";
  return base::Bytes(s.begin(), s.end());
}

// Starts from a default Fault and lets the callback alter it, so a case names just the field it
// cares about and can pass the result straight to setFault.
testsupport::Fault fault(const std::function<void(testsupport::Fault&)>& set) {
  testsupport::Fault f;
  set(f);
  return f;
}

// Gives each case the same starting point and the tools to spoil it. A case runs reset, publishes
// a release with some defect, and then runs an action through fails. The server pointer is null
// until reset has run, so the helpers that use it must come later.
class EngineFailures : public ::testing::Test {
 protected:
  // An empty installation directory and a fresh server that serves nothing.
  void reset() {
    // The old server goes before the directory is emptied and a new one starts, so no release,
    // fault or stopped state carries over from the case before.
    server.reset();
    ASSERT_EQ(testsupport::RemoveTree(dir.path()), "");
    fs::create_directories(dir.path());
    auto s = testsupport::ReleaseServer::Start();
    // A failed ASSERT returns from reset alone and leaves the server null. The caller has to check
    // for that before it goes on.
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server = std::move(*s);
  }

  // The options of the window's actions against the loopback server (the
  // window's options name no action: it passes the action to perform).
  options windowOptions(std::string root = {}) const {
    // An empty root means the fixture's own directory. The key is passed as hex text and belongs
    // to the seed that signs the test releases, so an unaltered release is accepted.
    options o;
    o.root = root.empty() ? dir.str() : std::move(root);
    o.channel = "stable";
    o.server = server->url();
    o.key = base::HexEncode(testsupport::TestPublicKey());
    o.loopback = true;
    return o;
  }

  // An update with the build's own server and key, no test override.
  options builtInOnly() const {
    // The action is set here because these options go to configWith directly, not through perform,
    // which takes the action as an argument. Server, key and loopback keep their defaults, which
    // leaves the build settings as the source of both.
    options o;
    o.action = "update";
    o.root = dir.str();
    o.channel = "stable";
    return o;
  }

  // Runs the action as the window does; its error, or a note that it worked.
  base::Error fails(action a, const base::Context& ctx = base::Context::Background(), std::string root = {}) {
    // A success is turned into an error as well, so a raise function has something to return and
    // the message shows up when the texts are compared.
    auto r = perform(ctx, {}, a, windowOptions(std::move(root)));
    if (r) return base::Error("the action succeeded: " + r->Message);
    return r.error();
  }

  // Runs the action, which must succeed.
  bool succeeds(action a) {
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The failure is
    // recorded here, and the caller ends its case early on false.
    auto r = perform(base::Context::Background(), {}, a, windowOptions());
    EXPECT_TRUE(r.has_value()) << nameOf(a) << ": " << (r ? "" : r.error().text());
    return r.has_value();
  }

  // The defaults give a valid first release. Cases rely on the order of the files: index 0 is the
  // executable and index 1 is data/a.bin.
  static FixtureRelease release(std::string version = "1.0.0", std::int64_t sequence = 1,
                                std::string channel = "stable") {
    // The data file's bytes differ between sequence 1 and later sequences while the executable's
    // stay the same, so going from 1.0.0 to 1.1.0 changes one file.
    return testsupport::BuildRelease(std::move(version), std::move(channel), sequence,
                                     {{"Corvanthiel.exe", testsupport::TestBytes(700, 1)},
                                      {"data/a.bin", testsupport::TestBytes(2500, sequence == 1 ? 2 : 3)}},
                                     1000);
  }

  // Serves the release after `change` altered its manifest, signed again.
  void serveChanged(const std::function<void(updater::Manifest&)>& change) {
    // The change is made before signing, so the signature fits the altered manifest and the update
    // fails on the altered field, not on the signature. The chunks served are still those of the
    // unaltered release.
    FixtureRelease r = release();
    change(r.manifest);
    r.envelope = testsupport::SignedEnvelope(base::json::Encode(r.manifest));
    testsupport::Serve(*server, r);
  }

  // Whether the key that takes over has signed the statement too. The old key signs in both cases.
  enum class Signs { Both, OldOnly };
  // Serves keys/1.json, which moves trust from the test key to another.
  void serveRotation(std::int64_t n, Signs signs) {
    // A fixed seed gives the same second key on each run.
    const auto next = base::Ed25519FromSeed(base::Bytes(32, 9));
    // Both signatures must cover these same encoded bytes, so the payload is built once and
    // reused.
    const base::Bytes payload =
        updater::EncodeRotation(updater::Rotation{n, testsupport::TestPublicKey(), next->publicKey, {}});
    const base::Bytes signature = *base::Ed25519Sign(testsupport::TestSeed(), payload);
    // With OldOnly the second signature is left empty, which makes a statement the new key has not
    // agreed to.
    const base::Bytes nextSignature =
        signs == Signs::Both ? *base::Ed25519Sign(next->secretKey, payload) : base::Bytes{};
    server->put("/keys/" + std::to_string(n) + ".json", updater::EncodeRotationFile(payload, signature, nextSignature));
  }

  // Gives the digest under which the server stores the file's first chunk, at "/chunks/" plus the
  // digest. A path that is not in the release gives an empty string.
  std::string firstChunk(const FixtureRelease& r, std::string_view path = "data/a.bin") const {
    for (const auto& f : r.manifest.Files) {
      if (f.Path == path) return f.Chunks.front().SHA256;
    }
    return {};
  }

  // Built with the updater's own path functions and directory name, so it follows the installed
  // layout if that changes.
  std::string installedFile(std::string_view directory, std::string_view path) const {
    return updater::filePath(updater::joinPath(updater::joinPath(dir.str(), updater::layout::kVersionsDir), directory),
                             path);
  }

  // Lives for the whole test, with its contents replaced by each reset. It is declared before the
  // server and so outlives it on destruction.
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ReleaseServer> server;
};

// Walks a table of failures. Each entry raises a real error, describe turns it into texts, and
// these are compared with the rule's. The raise functions capture by reference and run in the loop
// after reset, so they see that case's server and not the one present when the table was built.
TEST_F(EngineFailures, EachGetsItsRulesTexts) {
  struct engineCase {
    const char* name;
    action act;
    // Must be called after reset. It returns the error to describe, or a placeholder error if its
    // preparations fail.
    std::function<base::Error()> raise;
    ruleTexts want;
  };
  const engineCase cases[] = {
      {"nothing published on the channel", action::update, [&] { return fails(action::update); }, kNotPublished},
      {"no public key in the build", action::update,
       [&] {
         // The settings are handed to configWith directly, as perform offers no way to pass them.
         // The client factory returns a null pointer, which will do because the case ends with the
         // configuration.
         auto c = configWith(builtInOnly(), buildSettings{"https://releases.example", ""},
                             [](std::chrono::seconds) { return std::shared_ptr<updater::HttpClient>(); });
         return c ? base::Error("configured") : c.error();
       },
       kNoConfig},
      {"no HTTPS server in the build", action::update,
       [&] {
         // The key is valid here, which leaves the plain http address as the reason for refusal.
         // It gets the same texts as a missing key.
         const std::string key = base::HexEncode(testsupport::TestPublicKey());
         auto c = configWith(builtInOnly(), buildSettings{"http://releases.example", key},
                             [](std::chrono::seconds) { return std::shared_ptr<updater::HttpClient>(); });
         return c ? base::Error("configured") : c.error();
       },
       kNoConfig},
      {"the update lock is held", action::update,
       [&] {
         testsupport::Serve(*server, release());
         // The lock stays in this local until the function returns, so it is still held while
         // fails runs the update against the same directory.
         auto held = updater::lock(dir.str());
         if (!held) return held.error();
         return fails(action::update);
       },
       kLocked},
      {"a chunk body ends early", action::update,
       [&] {
         FixtureRelease r = release();
         testsupport::Serve(*server, r);
         const std::string digest = firstChunk(r);
         // Takes a copy of the stored chunk and cuts 10 bytes off. The manifest still states the
         // full size, so the download ends before it has what it was promised.
         base::Bytes shorter = r.chunks[digest];
         shorter.resize(shorter.size() - 10);
         server->put("/chunks/" + digest, shorter);
         return fails(action::update);
       },
       kInterrupted},
      {"the server is gone", action::update,
       [&] {
         // Stops the server but keeps the object, because windowOptions still asks it for the
         // address that nothing answers any more.
         server->stop();
         return fails(action::update);
       },
       kUnreachable},
      {"the time limit runs out", action::update,
       [&] {
         testsupport::Serve(*server, release());
         server->setFault("/stable/latest.json", fault([](testsupport::Fault& f) { f.stallAfter = 0; }));
         // The manifest request stalls, so the 300 ms limit is what ends the update. The stall is
         // released once the error is in hand, before the next reset takes the server down.
         auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(300));
         base::Error err = fails(action::update, ctx);
         cancel();
         server->releaseStalls();
         return err;
       },
       kUnreachable},
      {"an older release is offered", action::update,
       [&] {
         // The newer release has to be installed first, since an offer is old only compared with
         // what is installed: sequence 1 is then offered against sequence 2.
         testsupport::Serve(*server, release("1.1.0", 2));
         if (!succeeds(action::install)) return base::Error("install failed");
         testsupport::Serve(*server, release("1.0.0", 1));
         return fails(action::update);
       },
       kOlder},
      {"the manifest fetch answers 503", action::update,
       [&] {
         testsupport::Serve(*server, release());
         // The status decides the rule: a 503 for the manifest is a server error, while a 404
         // would read as nothing published.
         server->setFault("/stable/latest.json", fault([](testsupport::Fault& f) { f.status = 503; }));
         return fails(action::update);
       },
       kServerError},
      {"a chunk fails its content checksum", action::update,
       [&] {
         serveChanged([](updater::Manifest& m) {
           const base::Bytes content = checkedContent();
           // Size, digest and chunk entry are all made to fit the hand-made frame: 480 bytes of
           // content, stored as 33. With the manifest correct, the damaged checksum is the one
           // thing left to fail.
           updater::File& f = m.Files[1];
           f.Size = std::int64_t(content.size());
           f.SHA256 = updater::hash(content);
           f.Chunks = {{updater::hash(content), f.Size, std::int64_t(checkedFrame().size())}};
         });
         const std::string digest = updater::hash(checkedContent());
         // serveChanged publishes just the chunks of the original release, so the frame has to be
         // put on the server separately.
         server->put("/chunks/" + digest, checkedFrame());
         // Index 32 of 33 lies in the frame's checksum. The compressed data stays intact and the
         // decoder's own check reports the damage, which leads to kChecksum and not kRefused.
         server->setFault("/chunks/" + digest,
                          fault([](testsupport::Fault& f) { f.corruptAt = checkedFrame().size() - 1; }));
         return fails(action::update);
       },
       kChecksum},
      {"the envelope's signature is not the key's", action::update,
       [&] {
         FixtureRelease r = release();
         const base::Bytes otherSeed(32, 7);
         // The manifest is valid and properly enveloped, but signed from another seed than the one
         // whose public key the options carry.
         r.envelope = testsupport::SignedEnvelope(base::json::Encode(r.manifest), otherSeed);
         testsupport::Serve(*server, r);
         return fails(action::update);
       },
       kRefused},
      {"a release signed with a key the server rotated away from", action::update,
       [&] {
         // The statement moves trust to the second key, while the release below is still signed
         // with the first. That makes it a release with a retired key, not one with an unknown
         // key.
         serveRotation(1, Signs::Both);
         testsupport::Serve(*server, release());
         return fails(action::update);
       },
       kRetired},
      {"a key rotation statement the new key did not sign", action::update,
       [&] {
         // The release itself would be accepted. The update fails because a rotation needs both
         // signatures, and the second is empty.
         serveRotation(1, Signs::OldOnly);
         testsupport::Serve(*server, release());
         return fails(action::update);
       },
       kKeyChange},
      {"a key rotation statement fetch answers 500", action::update,
       [&] {
         serveRotation(1, Signs::Both);
         // The statement is complete, but fetching it fails. A server error at this address gets
         // the key change texts, not those of kServerError.
         server->setFault("/keys/1.json", fault([](testsupport::Fault& f) { f.status = 500; }));
         testsupport::Serve(*server, release());
         return fails(action::update);
       },
       kKeyChange},
      {"a chunk is missing on the server (404)", action::update,
       [&] {
         FixtureRelease r = release();
         testsupport::Serve(*server, r);
         // The manifest is there and one of its chunks is not, so this 404 must not read as an
         // unpublished channel.
         server->remove("/chunks/" + firstChunk(r));
         return fails(action::update);
       },
       kRefused},
      {"the stable path serves a beta release", action::update,
       [&] {
         FixtureRelease r = release("1.0.0", 1, "beta");
         testsupport::Serve(*server, r);
         // The beta envelope is copied to the stable path with its signature intact, so the
         // channel named inside the manifest is what gives it away.
         server->put("/stable/latest.json", r.envelope);
         return fails(action::update);
       },
       kRefused},
      {"a chunk's content is damaged", action::update,
       [&] {
         FixtureRelease r = release();
         testsupport::Serve(*server, r);
         const std::string digest = firstChunk(r);
         // Damages a byte in the middle of the stored chunk, in contrast to the checksum case
         // above, which hits the last byte of its frame.
         server->setFault("/chunks/" + digest,
                          fault([&](testsupport::Fault& f) { f.corruptAt = r.chunks[digest].size() / 2; }));
         return fails(action::update);
       },
       kRefused},
      {"a file's size differs from its chunks'", action::update,
       [&] {
         // The file claims 2501 bytes while its chunks still add up to 2500.
         serveChanged([](updater::Manifest& m) { m.Files[1].Size += 1; });
         return fails(action::update);
       },
       kRefused},
      {"a file's digest differs from its content's", action::update,
       [&] {
         // 64 hex digits have the form of a SHA-256 digest, so the value is wrong in content and
         // not in shape.
         serveChanged([](updater::Manifest& m) { m.Files[1].SHA256 = std::string(64, 'a'); });
         return fails(action::update);
       },
       kRefused},
      {"the manifest's schema is unknown", action::update,
       [&] {
         serveChanged([](updater::Manifest& m) { m.Schema = 2; });
         return fails(action::update);
       },
       kRefused},
      {"a file path leaves the version directory", action::update,
       [&] {
         // Joined to the version directory, this path would name a file one level above it.
         serveChanged([](updater::Manifest& m) { m.Files[1].Path = "../a.bin"; });
         return fails(action::update);
       },
       kRefused},
      {"a chunk has no content", action::update,
       [&] {
         serveChanged([](updater::Manifest& m) { m.Files[1].Chunks[0].Size = 0; });
         return fails(action::update);
       },
       kRefused},
      {"the previous version is damaged", action::rollback,
       [&] {
         testsupport::Serve(*server, release("1.0.0", 1));
         if (!succeeds(action::install)) return base::Error("install failed");
         testsupport::Serve(*server, release("1.1.0", 2));
         if (!succeeds(action::update)) return base::Error("update failed");
         // Asks for the installed state without an HTTP client, to learn which directory holds the
         // previous version.
         updater::Config c{server->url(), dir.str(), "stable", testsupport::TestPublicKey(), nullptr};
         auto s = updater::Status(c);
         if (!s) return s.error();
         // Overwrites the file in the version to be restored, not in the current one. The
         // temporary stream closes at the end of the statement, so the damage is on disk before
         // the rollback starts.
         std::ofstream(updater::fsPath(installedFile(s->PreviousDirectory, "data/a.bin")),
                       std::ios::binary | std::ios::trunc)
             << "damaged";
         return fails(action::rollback);
       },
       kRefused},
      {"nothing to roll back to", action::rollback,
       [&] {
         // A single install leaves no earlier version behind it.
         testsupport::Serve(*server, release());
         if (!succeeds(action::install)) return base::Error("install failed");
         return fails(action::rollback);
       },
       kNoPrevious},
#ifndef _WIN32
      // The chunk download's partial file is the full device, whose every
      // write fails as a full disk does.
      {"the disk is full", action::update,
       [&] {
         FixtureRelease r = release();
         testsupport::Serve(*server, r);
         const fs::path cache = dir / std::string(updater::layout::kCacheDir);
         fs::create_directories(cache);
         // The link's name must be the one the downloader gives its partial file, the digest plus
         // the suffix, or the update would write elsewhere and succeed. The cache directory is
         // made beforehand because no action has run yet.
         fs::create_symlink("/dev/full", cache / (firstChunk(r) + std::string(updater::layout::kPartSuffix)));
         return fails(action::update);
       },
       kDiskFull},
      // sysfs lets nobody, not even root, make directories of their own in it.
      {"the installation folder cannot be made", action::update,
       [&] {
         testsupport::Serve(*server, release());
         return fails(action::update, base::Context::Background(), "/sys/corvanthiel-failure-test");
       },
       kCantWrite},
#endif
      {"the game's executable is gone", action::launch,
       [&] {
         testsupport::Serve(*server, release());
         if (!succeeds(action::install)) return base::Error("install failed");
         updater::Config c{server->url(), dir.str(), "stable", testsupport::TestPublicKey(), nullptr};
         auto s = updater::Status(c);
         if (!s) return s.error();
         std::error_code ec;
         // The path comes from Status, so the file removed is the one a launch would start. The
         // error code overload keeps a failed removal from throwing.
         fs::remove(updater::fsPath(s->Executable), ec);
         return fails(action::launch);
       },
       kCantStart},
      {"an unrecognised failure: the release lacks the game", action::update,
       [&] {
         // The manifest stays well formed and signed, but no file has the executable's name. The
         // error matches no rule and so gets the fallback texts.
         serveChanged([](updater::Manifest& m) { m.Files[0].Path = "Corvanthiel.bin"; });
         return fails(action::update);
       },
       kOtherwise},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the test if reset failed. Without this the raise function would go on with a null
    // server.
    ASSERT_NO_FATAL_FAILURE(reset());
    const base::Error err = c.raise();
    const failureText got = describe(c.act, err, "Stable");
    // Details for an install go without the suffix, since there is no installed version to speak
    // of. Other actions get it, rollback and launch included.
    const std::string suffix = c.act == action::install ? "" : kSuffix;
    // The title given by describe fills in "<title>", so this test does not check titles
    // themselves. The error's own text is printed on a mismatch, to show which message the rules
    // missed.
    EXPECT_EQ(got.headline, filled(c.want.headline, suffix, got.title)) << err.text();
    EXPECT_EQ(got.detail, filled(c.want.detail, suffix, got.title)) << err.text();
  }
}

}  // namespace
}  // namespace launcher
