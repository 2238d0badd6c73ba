#include "updater/check.h"

#include <charconv>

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

base::Result<latestRelease> fetchSignedRelease(const base::Context& ctx, const Config& c, std::string_view channel) {
  TRY(c.validate());
  // A key record that contradicts the build fails before the network.
  TRY(LoadTrust(c));
  // No headers of our own: the envelope must arrive exactly as stored.
  HttpRequest request{trimmedBase(c.BaseURL) + "/" + std::string(channel) + "/latest.json", {}};
  auto response = TRY(clientOf(c)->Get(ctx, request));
  if (response.status != 200) return base::Fail(ManifestHTTP(response.status));
  auto body = TRY(readBody(response, kMaxEnvelopeBytes, kInvalidEnvelopeMessage));
  // The key chain, before the release is trusted: it is verified with the
  // chain's newest key only.
  auto trust = TRY(WalkTrust(ctx, c));

  auto manifest = TRY(VerifyWithCurrentKey(body, trust.Chain));
  // Decoding counts towards the caller's time limit too: a release that was
  // only ready after the context ended is not reported.
  if (auto err = ctx.Err()) return base::Fail(*err);
  if (manifest.Channel != channel) return base::Fail(std::string(kChannelMismatchMessage));
  return latestRelease{std::move(body), std::move(manifest), std::move(trust)};
}

base::Result<latestRelease> latest(const base::Context& ctx, const Config& c) {
  auto offered = TRY(fetchSignedRelease(ctx, c, c.Channel));
  const Manifest& manifest = offered.manifest;
  const TrustWalk& trust = offered.trust;

  State installed;
  if (auto s = Status(c)) {
    installed = std::move(*s);
  } else if (!base::Is(s.error(), base::Kind::NotFound)) {
    return base::Fail(s.error());
  }
  // The resets of statements not stored yet count already: a channel that a
  // reset recovers offers its next release at once.
  ApplyResets(installed, trust.resets());
  auto hw = installed.HighWater.find(c.Channel);
  std::int64_t highWater = hw == installed.HighWater.end() ? 0 : hw->second;
  auto hh = installed.HighWaterHash.find(c.Channel);
  std::string_view recorded = hh == installed.HighWaterHash.end() ? std::string_view() : hh->second;
  // A channel never goes backwards, and a sequence once installed may only be
  // served again with the very same signed bytes.
  if (manifest.Sequence < highWater || (manifest.Sequence == highWater && hash(offered.envelope) != recorded)) {
    return base::Fail(std::string(kStaleRelease));
  }
  return offered;
}

base::Result<State> Check(const base::Context& ctx, const Config& c) {
  auto r = TRY(latest(ctx, c));
  State s;
  s.Version = r.manifest.Version;
  s.Channel = r.manifest.Channel;
  s.Sequence = r.manifest.Sequence;
  return s;
}

}  // namespace updater
