#include "launcher/actions/release_config.h"

#include <string>

#include "base/encoding.h"
#include "updater/messages.h"

namespace launcher {

base::Result<updater::Config> config(const options& o) {
  return configWith(o, builtInSettings(), [](std::chrono::seconds limit) { return updater::NewHttpClient(limit); });
}

base::Result<updater::Config> configWith(const options& o, const buildSettings& settings,
                                         const clientFactory& newClient) {
  if (o.channel != "stable" && o.channel != "beta") return base::Fail("choose stable or beta");

  std::string_view server = settings.server;
  std::string_view key = settings.publicKey;
  std::int64_t keyRotation = settings.keyRotation;
  // The command line may replace the built-in server and key only for a test
  // server on this machine, and only when explicitly allowed.
  if (!o.server.empty() || !o.key.empty()) {
    auto u = updater::ParseURL(o.server);
    if (!o.loopback || !u || u->scheme != "http" || !updater::IsLoopbackHost(u->host)) {
      return base::Fail("server overrides require --allow-loopback-test and a loopback HTTP URL");
    }
    server = o.server;
    key = o.key;
    // A test server's key is the first of its own chain.
    keyRotation = 0;
  }

  auto publicKey = base::HexDecode(key);
  if (!publicKey || publicKey->size() != 32) {
    return base::Fail(std::string(updater::kNoPublicKeyMessage));
  }

  auto u = updater::ParseURL(server);
  if (!u || u->host.empty() || (!o.loopback && u->scheme != "https")) {
    return base::Fail(std::string(updater::kNoServerMessage));
  }

  while (server.ends_with('/')) server.remove_suffix(1);
  updater::Config c;
  c.BaseURL = std::string(server);
  c.InstallDir = o.root;
  c.Channel = o.channel;
  c.PublicKey = std::move(*publicKey);
  c.KeyRotation = keyRotation;
  c.Client = newClient(kRequestTimeout);
  return c;
}

}  // namespace launcher
