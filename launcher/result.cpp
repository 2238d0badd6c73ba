/*
 * Encodes a result as JSON and ends it with a newline.
 */
#include "launcher/result.h"

namespace launcher {

std::string resultJSON(const result& r) {
  std::string out = base::json::Encode(r);
  out += '\n';
  return out;
}

}  // namespace launcher
