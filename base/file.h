// Whole-file reads with errors that carry the platform's kinds.
#pragma once

#include <string>

#include "base/encoding.h"
#include "base/error.h"

namespace base {

// The whole content of a file. A missing file fails with Kind::NotFound;
// anything but a regular file (a FIFO, a device) fails at once, without
// waiting for a writer.
Result<Bytes> ReadFile(const std::string& path);

// The whole content of a file into `out`, replacing what it held. The
// buffer's capacity is reused, so a caller that reads many files into one
// buffer allocates only when a file is larger than every one before it.
Result<> ReadFileInto(const std::string& path, Bytes& out);

}  // namespace base
