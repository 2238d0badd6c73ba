// The outcome record of one action and its one-line JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

struct result {
  std::string Status;   // "current"/"available" after check, "ready" after other actions, "error" on failure
  std::string Current;  // installed version
  std::string Latest;   // newest version known
  std::string Channel;
  std::string Message;                // the line printed without --json
  std::int64_t FreedBytes = 0;        // bytes freed by the action's cleanup pass
  std::vector<std::string> Deferred;  // items that cleanup pass left in place
  // The launcher's version: after check, a newer launcher on offer (empty when
  // none); after self-update, the launcher now in place.
  std::string Launcher;
};

// Compact JSON, keys in field order, HTML-safe escaping, one line ending in "\n".
std::string resultJSON(const result& r);

}  // namespace launcher
