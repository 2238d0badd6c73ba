// Rotatable trust in release keys: the chain of keys an installation trusts,
// kept in <InstallDir>/trust.json, and the walk that extends it with the
// release server's key rotation statements (<base>/keys/<n>.json, see
// rotation.h) before a downloaded release is trusted.
//
// The chain starts at the key the launcher is built with (Config::PublicKey,
// at rotation Config::KeyRotation). A new release must verify with the
// chain's newest key; an envelope stored by an earlier install verifies with
// any key of the chain. A statement's resets set a channel's high-water mark
// and clear its recorded digest; they are applied once, when the statement
// first enters the stored chain: Check applies them in memory only, the
// operations that hold the update lock persist them (PersistTrust).
//
// trust.json: {"rotation":n,"keys":["<hex key>",...,"<hex key n>"]}, compact;
// the list ends with key n and holds the keys before it without a gap (key 0
// first when the whole chain is known). Written atomically, and only when its
// rotation rises.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "updater/config.h"
#include "updater/manifest.h"
#include "updater/messages.h"
#include "updater/rotation.h"
#include "updater/state.h"

namespace updater {

struct TrustChain {
  std::map<std::int64_t, base::Bytes> Keys;  // rotation -> key; never empty in a loaded chain

  std::int64_t rotation() const { return Keys.empty() ? -1 : Keys.rbegin()->first; }
  // The key that signs new releases.
  const base::Bytes& newest() const { return Keys.rbegin()->second; }
};

struct TrustWalk {
  TrustChain Chain;                  // the chain with every statement walked
  std::int64_t Stored = 0;           // the rotation the walk started from
  std::vector<Rotation> Statements;  // the statements walked, in order

  // The resets of the statements above `rotation`, a later statement's reset
  // of a channel replacing an earlier one's.
  std::map<std::string, std::int64_t> resetsAbove(std::int64_t rotation) const;
  // Those of every statement walked.
  std::map<std::string, std::int64_t> resets() const { return resetsAbove(Stored); }
};

// The largest rotation number a chain may reach (far beyond any real chain;
// keeps every n + 1 of a walk in range).
inline constexpr std::int64_t kMaxRotationNumber = std::int64_t{1} << 62;
// Statements walked by one operation, at most.
inline constexpr int kMaxRotationWalk = 64;
// A keys/<n>.json body longer than this is refused unread.
inline constexpr std::size_t kMaxRotationRead = kMaxRotationBytes + 1;

// The chain of the installation: trust.json merged with the built-in key.
// Without trust.json, the built-in key alone. A stored chain that holds the
// built-in key's rotation must have the built-in key there
// (kTrustMismatchMessage); one that ends before it ends at the built-in key
// (this build knows a newer key than the installation has walked to).
base::Result<TrustChain> LoadTrust(const Config& c);

// LoadTrust, then GET <base>/keys/<r+1>.json for the chain's rotation r while
// the server has one: 404 ends the walk, 200 with a valid statement extends
// the chain; any other status, a transport error, a body over the limit or an
// invalid statement fails (the chain then is not used). Uses the
// configuration's client and the caller's context; writes nothing. For any
// channel, the launcher's own included (BaseURL, InstallDir, PublicKey,
// KeyRotation and Client are used).
base::Result<TrustWalk> WalkTrust(const base::Context& ctx, const Config& c);

// Verifies a newly downloaded release envelope with the chain's newest key
// only. An envelope signed by an older key of the chain, and not by the
// newest, fails with kRetiredKeyMessage; anything else as Verify fails.
base::Result<Manifest> VerifyWithCurrentKey(std::span<const std::uint8_t> envelope, const TrustChain& chain);

// Verifies an envelope the installation stored when it trusted it (a
// version's manifest, the pending one): with any key of the chain.
base::Result<Manifest> VerifyStored(std::span<const std::uint8_t> envelope, const TrustChain& chain);

// Sets the high-water marks of the game channels ("stable", "beta") that
// `resets` names and clears their recorded digests; other names are left to
// their owners. True when it changed anything.
bool ApplyResets(State& s, const std::map<std::string, std::int64_t>& resets);

// Makes a walk's chain the stored one. Run under the update lock. When the
// walk's chain rises above trust.json's rotation, in this order: the resets
// of the statements above that rotation, a "launcher" reset into
// launcher.json (ResetLauncherHighWater), the game channels' ones into current.json (when it
// exists); then trust.json. Nothing when the walk took no statement or did
// not rise above the record: trust.json never moves backwards, and a reset is
// applied only once.
base::Result<> PersistTrust(const Config& c, const TrustWalk& walk);

// The error texts of the chain are in messages.h; those of a statement's
// checks (rotation.h) carry the words the window recognises too.
static_assert(recognition::has(kInvalidRotationMessage, recognised::kKeyRotation));
static_assert(recognition::has(kRotationSignatureMessage, recognised::kKeyRotation));

}  // namespace updater
