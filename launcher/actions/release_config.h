// The release configuration every engine operation works from, built from the
// command line and the two build settings (built-in server and public key).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/actions/options.h"
#include "updater/config.h"
#include "updater/http.h"

namespace launcher {

// The values fixed when the launcher is built. Empty in a build without a
// release configuration, which then refuses every operation.
struct buildSettings {
  // Absolute HTTPS base URLs separated by spaces: the release server, then
  // its mirrors in the order they are asked.
  std::string_view server;
  std::string_view publicKey;  // 64 hexadecimal digits
  // The rotation of publicKey in the release server's key chain: 0 for the
  // first key, n for the key that keys/<n>.json moved trust to.
  std::int64_t keyRotation = 0;
  // The launcher's own release: its sequence on the launcher channel and its version.
  std::int64_t launcherSequence = 0;
  std::string_view launcherVersion = "0.0.0";
};
// Defined in build_settings.cpp, compiled once per set of values: the
// launcher's own in launcher_actions, a test launcher's in its executable.
buildSettings builtInSettings();

// The servers of the built-in setting, in order.
std::vector<std::string_view> builtInServers(std::string_view setting);

// Limit of every request made by the client that config() creates.
inline constexpr std::chrono::seconds kRequestTimeout{600};

using clientFactory = std::function<std::shared_ptr<updater::HttpClient>(std::chrono::seconds)>;

// Builds the Config for `o` from the built-in settings and the platform's client.
base::Result<updater::Config> config(const options& o);

// The same with the settings and the client factory given.
base::Result<updater::Config> configWith(const options& o, const buildSettings& settings,
                                         const clientFactory& newClient);

}  // namespace launcher
