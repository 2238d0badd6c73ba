#include "updater/check.h"

#include <charconv>
#include <optional>
#include <set>

#include "updater/servers.h"

namespace updater {

std::string trimmedBase(std::string_view baseURL) {
  while (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  return std::string(baseURL);
}

base::Result<base::Bytes> readBody(HttpResponse& response, std::size_t accepted, std::string_view tooLong) {
  // A body declared longer than the caller accepts is refused before it is read.
  if (auto length = response.header("Content-Length")) {
    std::uint64_t declared = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc() && end == length->data() + length->size() && declared > accepted)) {
      return base::Fail(std::string(tooLong));
    }
  }
  auto body = base::ReadAll(*response.body, accepted + 1);
  response.body.reset();
  return body;
}

base::Result<latestRelease> fetchSignedRelease(const base::Context& ctx, const Config& c, std::string_view channel,
                                               const std::function<base::Result<>(const latestRelease&)>& accept) {
  TRY(c.validate());
  // A key record that contradicts the build fails before the network.
  TRY(LoadTrust(c));
  const auto sessionHeld = sessionOf(c);
  transferSession& session = *sessionHeld;
  // Appended piece by piece: GCC 12 warns of an overlap in "/" + text.
  std::string path = "/";
  path += channel;
  path += "/latest.json";
  // Servers whose envelope this fetch has refused, and why the last one was.
  std::set<std::size_t> refused;
  std::optional<base::Error> refusal;
  for (;;) {
    // No headers of our own: the envelope must arrive exactly as stored.
    auto got = getFromServers<base::Bytes>(
        ctx, c, session, path, {},
        [](HttpResponse& response) -> base::Result<base::Bytes> {
          if (response.status != 200) return base::Fail(ManifestHTTP(response.status));
          return readBody(response, kMaxEnvelopeBytes, kInvalidEnvelopeMessage);
        },
        [](int status) { return base::Error(ManifestHTTP(status)); }, refused);
    if (!got) return base::Fail(refusal && !base::Is(got.error(), base::Kind::Cancelled) ? *refusal : got.error());
    base::Bytes body = std::move(got->value);
    // The key chain, before the release is trusted: it is verified with the
    // chain's newest key only.
    auto trust = TRY(WalkTrust(ctx, c));

    // The envelope is signed, so any server may serve it; one that serves an
    // envelope that fails verification is not asked again, and the next
    // server is.
    auto checked = [&]() -> base::Result<Manifest> {
      auto manifest = TRY(VerifyWithCurrentKey(body, trust.Chain));
      if (manifest.Channel != channel) return base::Fail(std::string(kChannelMismatchMessage));
      return manifest;
    }();
    // Decoding counts towards the caller's time limit too: a release that was
    // only ready after the context ended is not reported.
    if (auto err = ctx.Err()) return base::Fail(*err);
    if (!checked) {
      session.distrust(got->server);
      refused.insert(got->server);
      refusal = checked.error();
      continue;
    }
    latestRelease offered{std::move(body), std::move(*checked), std::move(trust)};
    if (accept) {
      // A release the caller refuses (an older one from a server that lags
      // behind) sends the fetch on to the next server.
      if (auto ok = accept(offered); !ok) {
        refused.insert(got->server);
        refusal = ok.error();
        continue;
      }
    }
    return offered;
  }
}

base::Result<latestRelease> latest(const base::Context& ctx, const Config& c) {
  // The configuration and the key record are judged before the installed state.
  TRY(c.validate());
  TRY(LoadTrust(c));
  State installed;
  if (auto s = Status(c)) {
    installed = std::move(*s);
  } else if (!base::Is(s.error(), base::Kind::NotFound)) {
    return base::Fail(s.error());
  }
  // Every server's offer is held to the same rule.
  return fetchSignedRelease(ctx, c, c.Channel, [&](const latestRelease& offered) -> base::Result<> {
    const Manifest& manifest = offered.manifest;
    State s = installed;
    // The resets of statements not stored yet count already: a channel that a
    // reset recovers offers its next release at once.
    ApplyResets(s, offered.trust.resets());
    auto hw = s.HighWater.find(c.Channel);
    std::int64_t highWater = hw == s.HighWater.end() ? 0 : hw->second;
    auto hh = s.HighWaterHash.find(c.Channel);
    std::string_view recorded = hh == s.HighWaterHash.end() ? std::string_view() : hh->second;
    // A channel never goes backwards, and a sequence once installed may only be
    // served again with the very same signed bytes.
    if (manifest.Sequence < highWater || (manifest.Sequence == highWater && hash(offered.envelope) != recorded)) {
      return base::Fail(std::string(kStaleRelease));
    }
    return {};
  });
}

base::Result<State> Check(const base::Context& ctx, const Config& c) {
  auto r = TRY(latest(ctx, beginTransfers(c)));
  State s;
  s.Version = r.manifest.Version;
  s.Channel = r.manifest.Channel;
  s.Sequence = r.manifest.Sequence;
  return s;
}

}  // namespace updater
