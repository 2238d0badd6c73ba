#include "updater/check.h"

#include <charconv>

namespace updater {

std::string trimmedBase(std::string_view baseURL) {
  while (baseURL.ends_with('/')) baseURL.remove_suffix(1);
  return std::string(baseURL);
}

base::Result<latestRelease> latest(const base::Context& ctx, const Config& c) {
  TRY(c.validate());
  // No headers of our own: the envelope must arrive exactly as stored.
  HttpRequest request{trimmedBase(c.BaseURL) + "/" + c.Channel + "/latest.json", {}};
  auto response = TRY(clientOf(c)->Get(ctx, request));
  if (response.status != 200) return base::Fail(ManifestHTTP(response.status));
  // A body declared longer than any envelope is refused before it is read.
  if (auto length = response.header("Content-Length")) {
    std::uint64_t declared = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc() && end == length->data() + length->size() && declared > kMaxEnvelopeBytes)) {
      return base::Fail(std::string(kInvalidEnvelopeMessage));
    }
  }
  auto body = base::ReadAll(*response.body, kMaxEnvelopeRead);
  response.body.reset();
  if (!body) return base::Fail(body.error());

  auto manifest = TRY(Verify(*body, c.PublicKey));
  // Decoding counts towards the caller's time limit too: a release that was
  // only ready after the context ended is not reported.
  if (auto err = ctx.Err()) return base::Fail(*err);
  if (manifest.Channel != c.Channel) return base::Fail(std::string(kChannelMismatchMessage));

  State installed;
  if (auto s = Status(c)) {
    installed = std::move(*s);
  } else if (!base::Is(s.error(), base::Kind::NotFound)) {
    return base::Fail(s.error());
  }
  auto hw = installed.HighWater.find(c.Channel);
  std::int64_t highWater = hw == installed.HighWater.end() ? 0 : hw->second;
  auto hh = installed.HighWaterHash.find(c.Channel);
  std::string_view recorded = hh == installed.HighWaterHash.end() ? std::string_view() : hh->second;
  // A channel never goes backwards, and a sequence once installed may only be
  // served again with the very same signed bytes.
  if (manifest.Sequence < highWater || (manifest.Sequence == highWater && hash(*body) != recorded)) {
    return base::Fail(std::string(kStaleRelease));
  }
  return latestRelease{std::move(*body), std::move(manifest)};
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
