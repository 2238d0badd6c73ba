// Whole-file reads with errors that carry the platform's kinds.
#pragma once

#include <string>

#include "base/encoding.h"
#include "base/error.h"

namespace base {

// The whole content of a file. A missing file fails with Kind::NotFound.
Result<Bytes> ReadFile(const std::string& path);

}  // namespace base
