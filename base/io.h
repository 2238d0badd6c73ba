// Byte readers: the one streaming interface shared by HTTP bodies, files and
// the wrappers that count or cancel reads.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "base/encoding.h"
#include "base/error.h"

namespace base {

// One read: `count` bytes arrived (possibly together with an error); `end`
// marks the end of the stream. A read that returns neither bytes, an error nor
// the end is allowed and simply read again.
struct ReadResult {
  size_t count = 0;
  std::optional<Error> error;
  bool end = false;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReadResult Read(std::span<std::uint8_t> buffer) = 0;
};

// Reads until the end or until `limit` bytes have been read, whichever comes
// first; an error is returned as it is.
Result<Bytes> ReadAll(Reader& r, size_t limit = std::numeric_limits<size_t>::max());

}  // namespace base
