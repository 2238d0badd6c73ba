// The release check: fetches the channel's signed envelope and decides
// whether the installation may move to it (signature, channel, anti-rollback).
#pragma once

#include <functional>

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "updater/config.h"
#include "updater/manifest.h"
#include "updater/messages.h"
#include "updater/state.h"
#include "updater/trust.h"

namespace updater {

struct latestRelease {
  base::Bytes envelope;  // exactly as received
  Manifest manifest;     // verified, of the configured channel, allowed by the anti-rollback rule
  TrustWalk trust;       // the key chain that verified it; the caller under the update lock persists it
};

// At most this many body bytes are read: one more than Verify accepts, so an
// over-long body is refused there.
inline constexpr std::size_t kMaxEnvelopeRead = kMaxEnvelopeBytes + 1;

// A response's body, of at most `accepted` bytes: one whose declared length is
// longer fails with `tooLong` before any of it is read; else at most one byte
// more than `accepted` is read, so that the caller's size check refuses an
// over-long body.
base::Result<base::Bytes> readBody(HttpResponse& response, std::size_t accepted, std::string_view tooLong);

// GET <base>/<channel>/latest.json, WalkTrust, VerifyWithCurrentKey and the
// channel test: how every downloaded release is trusted, a game channel's or
// the launcher's own. The servers are asked in order; the first release that
// verifies and that `accept` (the caller's anti-rollback rule, when given)
// takes is returned, else the last refusal.
base::Result<latestRelease> fetchSignedRelease(
    const base::Context& ctx, const Config& c, std::string_view channel,
    const std::function<base::Result<>(const latestRelease&)>& accept = nullptr);

// fetchSignedRelease of the configured channel, then the anti-rollback rule
// with the walk's resets applied (in memory only).
base::Result<latestRelease> latest(const base::Context& ctx, const Config& c);

// What the server offers: a State with only Version, Channel and Sequence.
// Writes nothing.
base::Result<State> Check(const base::Context& ctx, const Config& c);

// BaseURL without its trailing "/" characters.
std::string trimmedBase(std::string_view baseURL);

}  // namespace updater
