// The engine's HTTP client seam: GET with request headers, an overall time
// limit per request (connection, headers and the whole body), a limit on
// connecting, a low-speed limit that ends a stalled or trickling transfer,
// redirects (at most 10), status and response headers, a streamed body, and
// prompt cancellation by the operation's context. libcurl on Linux, WinHTTP
// on Windows; both take the system's certificates and proxy settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"

namespace updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  Headers headers;  // sent exactly as given, nothing added by the engine
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  // The body exactly as the server sent it (no content decoding on top of
  // what the request asked for). Reading it after the context ends, or after
  // the request's time limit, fails. Dropping it closes the transfer.
  std::unique_ptr<base::Reader> body;

  // First value of a header, names compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Transport failures (connection, name resolution, TLS, time-out) carry
  // base::Kind::Network; the context's end gives its own error.
  virtual base::Result<HttpResponse> Get(const base::Context& ctx, const HttpRequest& request) = 0;
};

// Limit of the client the engine makes when a Config carries none.
inline constexpr std::chrono::seconds kDefaultRequestTimeout{120};

// The time limits of a client's requests.
struct HttpLimits {
  // The whole request: connection, headers and the whole body.
  std::chrono::seconds request = kDefaultRequestTimeout;
  // Name resolution and connection (never more than `request`).
  std::chrono::seconds connect{30};
  // A request fails when, over `lowSpeedWindow` of waiting for the server, it
  // receives fewer than lowSpeedBytesPerSecond bytes per second on average:
  // a server that stalls, or sends a byte now and then, frees the transfer
  // long before the overall limit. The error is a Network-kind time-out that
  // says the transfer was too slow.
  std::uint32_t lowSpeedBytesPerSecond = 1024;
  std::chrono::seconds lowSpeedWindow{30};
};

// The platform's client with an overall limit per request and the default
// connection and low-speed limits.
std::shared_ptr<HttpClient> NewHttpClient(std::chrono::seconds timeout);
std::shared_ptr<HttpClient> NewHttpClient(const HttpLimits& limits);

// The texts of the two limits besides the overall one, shared by both clients.
std::string tooSlowText(const HttpLimits& limits);         // "transfer too slow: ..."
std::string connectTimeoutText(const HttpLimits& limits);  // "connection timed out after N s"

}  // namespace updater
