// The configuration every engine operation works from.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "updater/file_services.h"
#include "updater/http.h"

namespace updater {

class transferSession;

// How a request that failed for a reason that may pass (a refused, reset or
// dropped connection, a time-out or too slow a transfer, a 5xx or 429 answer)
// is tried again: every usable server in order makes one round, and after a
// round in which all failed the next one starts after a back-off that doubles
// from firstDelay up to maxDelay. A server's Retry-After (in seconds) is
// honoured up to retryAfterCap.
struct RetryPolicy {
  int rounds = 4;
  std::chrono::milliseconds firstDelay{1000};
  std::chrono::milliseconds maxDelay{15000};
  std::chrono::milliseconds retryAfterCap{60000};
};

struct Config {
  std::string BaseURL;                            // release server, no trailing "/"
  std::string InstallDir;                         // absolute installation root
  std::string Channel;                            // "stable" or "beta"
  base::Bytes PublicKey;                          // Ed25519 key that verifies release envelopes
  std::shared_ptr<HttpClient> Client;             // may be empty: the engine then makes a default one
  std::shared_ptr<FileServices> Files = nullptr;  // may be empty: the engine then uses the platform's
  // The rotation of PublicKey in the release server's key chain: 0 for the
  // key the chain began with, n for the key statement keys/<n>.json named.
  std::int64_t KeyRotation = 0;
  // Further release servers, tried in this order after BaseURL: mirrors of
  // the same tree. Each is held to the same rules as BaseURL.
  std::vector<std::string> Mirrors = {};
  RetryPolicy Retry = {};
  // Bytes per second that all of an operation's chunk downloads together may
  // read; 0 for no limit.
  std::int64_t RateLimit = 0;
  // What one operation learns about its servers and its shared rate limiter;
  // made by the engine's operations (beginTransfers), shared by their workers.
  std::shared_ptr<transferSession> Session = nullptr;

  // The engine's own check, run before touching the network or the disk.
  base::Result<> validate() const;
};

// BaseURL followed by the Mirrors.
std::vector<std::string> serversOf(const Config& c);

// The client of a Config, or a fresh one with the default limit.
std::shared_ptr<HttpClient> clientOf(const Config& c);
// The file services of a Config, or the platform's.
FileServices& filesOf(const Config& c);

// The parts of an absolute URL that the configuration checks look at.
struct URL {
  std::string scheme;    // lower case
  bool hasUser = false;  // "user@" or "user:pass@" present
  std::string host;      // without port and without the brackets of an IPv6 address
  std::string port;
  std::string path;
  bool hasQuery = false;
  bool hasFragment = false;
};

// Parses "scheme://[user@]host[:port][/path][?query][#fragment]" and the
// scheme-only forms; fails on text that is not a URL.
base::Result<URL> ParseURL(std::string_view text);

// "localhost", "127.0.0.1" or "::1", compared exactly.
bool IsLoopbackHost(std::string_view host);

}  // namespace updater
