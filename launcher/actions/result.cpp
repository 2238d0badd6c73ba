/*
 * Turns a result into one line of JSON by giving the encoder a table that pairs each key with a
 * member.
 */
#include "launcher/actions/result.h"

#include <tuple>

#include "base/json.h"

namespace launcher {

// The order here is the key order in the output. Fields marked Omit::Empty drop out when zero or
// empty; the first five are written regardless.
constexpr auto jsonFields(const result*) {
  using base::json::Field;
  using base::json::Omit;
  return std::tuple{Field{"status", &result::Status},
                    Field{"current", &result::Current},
                    Field{"latest", &result::Latest},
                    Field{"channel", &result::Channel},
                    Field{"message", &result::Message},
                    Field{"freed_bytes", &result::FreedBytes, Omit::Empty},
                    Field{"deferred", &result::Deferred, Omit::Empty},
                    Field{"launcher", &result::Launcher, Omit::Empty}};
}

std::string resultJSON(const result& r) {
  std::string out = base::json::Encode(r);
  out += '\n';
  return out;
}

}  // namespace launcher
