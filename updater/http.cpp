/*
 * Holds the parts of the client common to both platforms: header lookup by name, the factory that
 * wraps a single overall limit in HttpLimits, and the wording of limit errors.
 */
#include "updater/http.h"

#include <algorithm>

#include "base/text.h"

namespace updater {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return std::nullopt;
}

std::shared_ptr<HttpClient> NewHttpClient(std::chrono::seconds timeout) {
  HttpLimits limits;
  limits.request = timeout;
  return NewHttpClient(limits);
}

std::string tooSlowText(const HttpLimits& limits) {
  return "transfer too slow: less than " + std::to_string(limits.lowSpeedBytesPerSecond) + " bytes/s over " +
         std::to_string(limits.lowSpeedWindow.count()) + " s";
}

std::string connectTimeoutText(const HttpLimits& limits) {
  // Reports whichever limit ends connecting first: connect 30 s with request 5 s gives "5 s".
  return "connection timed out after " + std::to_string(std::min(limits.connect, limits.request).count()) + " s";
}

}  // namespace updater
