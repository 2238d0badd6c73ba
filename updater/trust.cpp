/*
 * Keeps the chain of release keys an installation trusts and decides which key may vouch for an
 * envelope. LoadTrust merges the record on disk with the key in the configuration, and WalkTrust
 * starts from that chain and extends it in memory with the statements the servers hold.
 * VerifyWithCurrentKey and VerifyStored then check envelopes against the resulting chain.
 * PersistTrust comes last: it reads the record again, writes the resets of the statements new to
 * it, and replaces the record only after that.
 */
#include "updater/trust.h"

#include <tuple>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "updater/check.h"
#include "updater/manifest_json.h"
#include "updater/messages.h"
#include "updater/platform.h"
#include "updater/self_update.h"
#include "updater/servers.h"

namespace updater {

namespace {

// trust.json as written.
struct trustFile {
  std::int64_t Rotation = -1;
  std::vector<std::string> Keys;
};

constexpr auto jsonFields(const trustFile*) {
  using base::json::Field;
  return std::tuple{Field{"rotation", &trustFile::Rotation}, Field{"keys", &trustFile::Keys}};
}

std::string trustPath(const Config& c) { return joinPath(c.InstallDir, layout::kTrustFile); }

base::Error invalidTrust(std::string_view why) {
  return base::Error(std::string(kInvalidTrustMessage) + ": " + std::string(why));
}

// The chain trust.json holds; nullopt without the file.
base::Result<std::optional<TrustChain>> readStored(const Config& c) {
  auto bytes = base::ReadFile(trustPath(c));
  if (!bytes) {
    if (base::Is(bytes.error(), base::Kind::NotFound)) return std::nullopt;
    return base::Fail(bytes.error());
  }
  auto stored = base::json::Decode<trustFile>(base::AsText(*bytes));
  if (!stored) return base::Fail(invalidTrust(stored.error().text()));
  // The emptiness test must come before size() - 1, which would wrap around on an empty list.
  // Rotation 1 with three keys is refused since 2 > 1: its first key would get number -1.
  if (stored->Rotation < 0 || stored->Rotation > kMaxRotationNumber || stored->Keys.empty() ||
      stored->Keys.size() - 1 > static_cast<std::uint64_t>(stored->Rotation)) {
    return base::Fail(invalidTrust("its rotation and keys do not agree"));
  }
  TrustChain chain;
  // The list carries no numbers, so the first is counted back from the last: rotation 2 with two
  // keys gives 2 - 2 + 1 = 1, and the keys land at 1 and 2.
  std::int64_t n = stored->Rotation - static_cast<std::int64_t>(stored->Keys.size()) + 1;
  for (const std::string& key : stored->Keys) {
    if (!IsChunkName(key)) return base::Fail(invalidTrust("a key is not 64 lowercase hexadecimal digits"));
    chain.Keys[n++] = *base::HexDecode(key);
  }
  return chain;
}

// The keys of the chain without a gap, ending at its newest.
trustFile storedForm(const TrustChain& chain) {
  trustFile f;
  f.Rotation = chain.rotation();
  // Steps down from the newest key to the first missing number. A chain with keys 0 and 2 is
  // stored as key 2 alone, since readStored would otherwise number key 0 as 1.
  std::int64_t first = f.Rotation;
  while (chain.Keys.contains(first - 1)) --first;
  for (auto it = chain.Keys.find(first); it != chain.Keys.end(); ++it) f.Keys.push_back(base::HexEncode(it->second));
  return f;
}

// Whether the envelope's signature verifies with `key` (its manifest unread).
bool signedBy(std::span<const std::uint8_t> envelope, const base::Bytes& key) {
  auto env = base::json::Decode<Envelope>(base::AsText(envelope));
  return env && base::Ed25519Verify(key, env->Payload, env->Signature);
}

// GET <base>/keys/<n>.json: the statement's bytes, or nullopt for 404.
base::Result<std::optional<base::Bytes>> fetchStatement(const base::Context& ctx, const Config& c, std::int64_t n) {
  // Statements are signed: any server may serve them, with the same failover
  // as every request.
  const auto session = sessionOf(c);
  std::string path = "/keys/";
  path += std::to_string(n) + ".json";
  auto got = TRY(getFromServers<std::optional<base::Bytes>>(
      ctx, c, *session, path, {},
      [n](HttpResponse& response) -> base::Result<std::optional<base::Bytes>> {
        // A 404 is an answer rather than a failure: it tells WalkTrust that the chain has reached
        // its end.
        if (response.status == 404) return std::nullopt;
        if (response.status != 200) return base::Fail(rotationHTTP(n, response.status));
        return TRY(readBody(response, kMaxRotationBytes,
                            "keys/" + std::to_string(n) + ".json: " + std::string(kInvalidRotationMessage) +
                                ": larger than " + std::to_string(kMaxRotationBytes) + " bytes"));
      },
      [n](int status) { return base::Error(rotationHTTP(n, status)); }));
  return std::move(got.value);
}

}  // namespace

// Relies on Statements being in rising order. If statement 1 resets stable to 12 and statement 2
// resets it to 5, the result above 0 is 5, and above 2 it is empty.
std::map<std::string, std::int64_t> TrustWalk::resetsAbove(std::int64_t rotation) const {
  std::map<std::string, std::int64_t> out;
  for (const Rotation& r : Statements) {
    if (r.Number <= rotation) continue;
    for (const auto& [channel, mark] : r.Resets) out[channel] = mark;
  }
  return out;
}

base::Result<TrustChain> LoadTrust(const Config& c) {
  if (c.InstallDir.empty() || c.PublicKey.size() != base::kEd25519PublicKeySize || c.KeyRotation < 0 ||
      c.KeyRotation > kMaxRotationNumber) {
    return base::Fail("invalid updater configuration");
  }
  auto stored = TRY(readStored(c));
  TrustChain chain;
  if (stored) chain = std::move(*stored);
  // Three outcomes: the built-in key's number is in the chain and must match, the chain ends
  // before it and is extended, or the chain begins after it and is kept as read.
  auto at = chain.Keys.find(c.KeyRotation);
  if (at != chain.Keys.end()) {
    if (at->second != c.PublicKey) {
      return base::Fail(std::string(kTrustMismatchMessage) + " at rotation " + std::to_string(c.KeyRotation));
    }
  } else if (chain.rotation() < c.KeyRotation) {
    // No record, or one behind this build: the built-in key is the newest.
    chain.Keys[c.KeyRotation] = c.PublicKey;
  }
  return chain;
}

base::Result<TrustWalk> WalkTrust(const base::Context& ctx, const Config& c) {
  TrustWalk walk;
  walk.Chain = TRY(LoadTrust(c));
  // Taken from the merged chain, so it can be higher than the rotation in trust.json when the
  // build is ahead of the record; PersistTrust reads the record's own number instead.
  walk.Stored = walk.Chain.rotation();
  for (int walked = 0;; ++walked) {
    if (auto err = ctx.Err()) return base::Fail(*err);
    const std::int64_t n = walk.Chain.rotation() + 1;
    if (n > kMaxRotationNumber) break;
    auto bytes = TRY(fetchStatement(ctx, c, n));
    if (!bytes) break;
    // Tested after the fetch, so a walk of exactly 64 statements succeeds when the 65th request
    // gets a 404.
    if (walked == kMaxRotationWalk) return base::Fail(std::string(kTooManyRotationsMessage));
    auto r = VerifyRotation(*bytes, walk.Chain.newest(), n);
    if (!r) return base::Fail("keys/" + std::to_string(n) + ".json: " + r.error().text());
    walk.Chain.Keys[n] = r->NextKey;
    walk.Statements.push_back(std::move(*r));
  }
  return walk;
}

base::Result<Manifest> VerifyWithCurrentKey(std::span<const std::uint8_t> envelope, const TrustChain& chain) {
  if (chain.Keys.empty()) return base::Fail(std::string(kInvalidEnvelopeMessage));
  auto m = Verify(envelope, chain.newest());
  // Only a signature failure leads to the older keys, and it is recognised by its text: Verify has
  // to keep returning exactly this message.
  if (m || m.error().text() != kSignatureInvalidMessage) return m;
  for (auto it = std::next(chain.Keys.rbegin()); it != chain.Keys.rend(); ++it) {
    // The same key can stand at more than one rotation; one equal to the newest has already failed
    // and is not retired.
    if (it->second != chain.newest() && signedBy(envelope, it->second)) {
      return base::Fail(std::string(kRetiredKeyMessage));
    }
  }
  return m;
}

base::Result<Manifest> VerifyStored(std::span<const std::uint8_t> envelope, const TrustChain& chain) {
  if (chain.Keys.empty()) return base::Fail(std::string(kInvalidEnvelopeMessage));
  auto m = Verify(envelope, chain.newest());
  if (m || m.error().text() != kSignatureInvalidMessage) return m;
  for (auto it = std::next(chain.Keys.rbegin()); it != chain.Keys.rend(); ++it) {
    // Runs the whole verification, as the manifest is needed here. When no older key passes, the
    // newest key's error is what the caller sees.
    if (auto older = Verify(envelope, it->second)) return older;
  }
  return m;
}

bool ApplyResets(State& s, const std::map<std::string, std::int64_t>& resets) {
  bool changed = false;
  for (const char* channel : {"stable", "beta"}) {
    auto it = resets.find(channel);
    if (it == resets.end()) continue;
    s.HighWater[channel] = it->second;
    s.HighWaterHash.erase(channel);
    changed = true;
  }
  return changed;
}

base::Result<> PersistTrust(const Config& c, const TrustWalk& walk) {
  if (walk.Chain.Keys.empty()) return base::Fail("invalid updater configuration");
  // A chain no statement extended is what LoadTrust makes of the record and
  // the built-in key anyway.
  if (walk.Statements.empty()) return {};
  // The record as it is now, not as the walk found it: the caller holds the
  // update lock, but the record only ever rises.
  auto stored = TRY(readStored(c));
  const std::int64_t storedRotation = stored ? stored->rotation() : -1;
  if (walk.Chain.rotation() <= storedRotation) return {};
  // Statements above the record's rotation enter it now: their resets are
  // written first, so that a failure before trust.json moves leaves them to
  // be applied again.
  const auto resets = walk.resetsAbove(storedRotation);
  if (auto launcher = resets.find(std::string(kLauncherChannel)); launcher != resets.end()) {
    TRY(ResetLauncherHighWater(c.InstallDir, launcher->second));
  }
  // Without an installed state there are no marks to rewrite; any other error stops here, before
  // trust.json can move.
  if (auto installed = Status(c)) {
    if (ApplyResets(*installed, resets)) {
      TRY(atomicWriteContext(base::Context::Background(), joinPath(c.InstallDir, layout::kStateFile),
                             encodeState(*installed), 0644));
    }
  } else if (!base::Is(installed.error(), base::Kind::NotFound)) {
    return base::Fail(installed.error());
  }
  TRY(MakeDirs(c.InstallDir, 0755));
  return atomicWriteContext(base::Context::Background(), trustPath(c), base::json::Encode(storedForm(walk.Chain)),
                            0644);
}

}  // namespace updater
