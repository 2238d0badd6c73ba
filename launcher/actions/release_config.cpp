#include "launcher/actions/release_config.h"

#include <string>
#include <vector>

#include "base/encoding.h"
#include "updater/messages.h"

namespace launcher {

base::Result<updater::Config> config(const options& o) {
  return configWith(o, builtInSettings(), [](std::chrono::seconds limit) { return updater::NewHttpClient(limit); });
}

std::vector<std::string_view> builtInServers(std::string_view setting) {
  std::vector<std::string_view> out;
  while (!setting.empty()) {
    auto space = setting.find_first_of(" \t\n");
    if (space != 0) out.push_back(setting.substr(0, space));
    if (space == std::string_view::npos) break;
    setting.remove_prefix(space + 1);
  }
  return out;
}

base::Result<updater::Config> configWith(const options& o, const buildSettings& settings,
                                         const clientFactory& newClient) {
  if (o.channel != "stable" && o.channel != "beta") return base::Fail("choose stable or beta");

  // The built-in servers: the first is the release server, the others its
  // mirrors, asked in this order.
  std::vector<std::string_view> servers = builtInServers(settings.server);
  std::string_view key = settings.publicKey;
  std::int64_t keyRotation = settings.keyRotation;
  // The command line may replace the built-in server and key only for a test
  // server on this machine, and only when explicitly allowed; every server
  // given must be one.
  if (!o.server.empty() || !o.key.empty() || !o.mirrors.empty()) {
    std::vector<std::string_view> given{o.server};
    given.insert(given.end(), o.mirrors.begin(), o.mirrors.end());
    for (std::string_view server : given) {
      auto u = updater::ParseURL(server);
      if (!o.loopback || !u || u->scheme != "http" || !updater::IsLoopbackHost(u->host)) {
        return base::Fail("server overrides require --allow-loopback-test and a loopback HTTP URL");
      }
    }
    servers = std::move(given);
    key = o.key;
    // A test server's key is the first of its own chain.
    keyRotation = 0;
  }

  auto publicKey = base::HexDecode(key);
  if (!publicKey || publicKey->size() != 32) {
    return base::Fail(std::string(updater::kNoPublicKeyMessage));
  }

  if (servers.empty()) servers.emplace_back();
  for (std::string_view server : servers) {
    auto u = updater::ParseURL(server);
    if (!u || u->host.empty() || (!o.loopback && u->scheme != "https")) {
      return base::Fail(std::string(updater::kNoServerMessage));
    }
  }

  auto trimmed = [](std::string_view server) {
    while (server.ends_with('/')) server.remove_suffix(1);
    return std::string(server);
  };
  updater::Config c;
  c.BaseURL = trimmed(servers.front());
  for (std::size_t i = 1; i < servers.size(); ++i) c.Mirrors.push_back(trimmed(servers[i]));
  c.InstallDir = o.root;
  c.Channel = o.channel;
  c.PublicKey = std::move(*publicKey);
  c.KeyRotation = keyRotation;
  c.RateLimit = o.rateLimit;
  c.Client = newClient(kRequestTimeout);
  return c;
}

}  // namespace launcher
