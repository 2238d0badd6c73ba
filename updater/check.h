// The release check: fetches the channel's signed envelope and decides
// whether the installation may move to it (signature, channel, anti-rollback).
#pragma once

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "updater/config.h"
#include "updater/manifest.h"
#include "updater/messages.h"
#include "updater/state.h"

namespace updater {

struct latestRelease {
  base::Bytes envelope;  // exactly as received
  Manifest manifest;     // verified, of the configured channel, allowed by the anti-rollback rule
};

// At most this many body bytes are read: one more than Verify accepts, so an
// over-long body is refused there.
inline constexpr std::size_t kMaxEnvelopeRead = kMaxEnvelopeBytes + 1;

// GET <base>/<channel>/latest.json, Verify, channel test, anti-rollback rule.
base::Result<latestRelease> latest(const base::Context& ctx, const Config& c);

// What the server offers: a State with only Version, Channel and Sequence.
// Writes nothing.
base::Result<State> Check(const base::Context& ctx, const Config& c);

// BaseURL without its trailing "/" characters.
std::string trimmedBase(std::string_view baseURL);

}  // namespace updater
