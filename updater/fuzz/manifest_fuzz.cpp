// libFuzzer target: any bytes as a signed payload, past the signature: the
// strict manifest decoding and Validate that Verify applies once the
// signature holds. A manifest that passes must encode and decode back to the
// same manifest, and pass again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "updater/manifest.h"
#include "updater/manifest_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto m = base::json::DecodeFirst<updater::Manifest>(text, base::json::Unknown::Refuse);
  if (!m) return 0;
  if (!m->Validate()) return 0;
  const std::string once = base::json::Encode(*m);
  auto again = base::json::DecodeFirst<updater::Manifest>(once, base::json::Unknown::Refuse);
  if (!again || !again->Validate()) std::abort();
  if (base::json::Encode(*again) != once) std::abort();
  return 0;
}
