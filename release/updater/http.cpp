/*
 * Looks up a response header by name, ignoring ASCII case; the first match wins.
 */
#include "release/updater/http.h"

#include "base/text.h"

namespace updater {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return std::nullopt;
}

}  // namespace updater
