// The outcome record of one action and its one-line JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/json.h"

namespace launcher {

struct result {
  std::string Status;   // "current"/"available" after check, "ready" after other actions, "error" on failure
  std::string Current;  // installed version
  std::string Latest;   // newest version known
  std::string Channel;
  std::string Message;                // the line printed without --json
  std::int64_t FreedBytes = 0;        // bytes freed by the action's cleanup pass
  std::vector<std::string> Deferred;  // items that cleanup pass left in place
};

constexpr auto jsonFields(const result*) {
  using base::json::Field;
  using base::json::Omit;
  return std::tuple{Field{"status", &result::Status},
                    Field{"current", &result::Current},
                    Field{"latest", &result::Latest},
                    Field{"channel", &result::Channel},
                    Field{"message", &result::Message},
                    Field{"freed_bytes", &result::FreedBytes, Omit::Empty},
                    Field{"deferred", &result::Deferred, Omit::Empty}};
}

// Compact JSON, keys in field order, HTML-safe escaping, one line ending in "\n".
std::string resultJSON(const result& r);

}  // namespace launcher
