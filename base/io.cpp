/*
 * Drains a reader into one buffer that grows by at most 32 KiB per read, whatever the limit.
 */
#include "base/io.h"

#include <algorithm>

namespace base {

Result<Bytes> ReadAll(Reader& r, size_t limit) {
  Bytes out;
  constexpr size_t kStep = 32 * 1024;
  while (out.size() < limit) {
    size_t want = std::min(kStep, limit - out.size());
    size_t old = out.size();
    out.resize(old + want);
    ReadResult rr = r.Read(std::span(out).subspan(old, want));
    // Cuts off what the read left unfilled.
    out.resize(old + rr.count);
    if (rr.error) return Fail(*rr.error);
    if (rr.end) break;
  }
  return out;
}

}  // namespace base
