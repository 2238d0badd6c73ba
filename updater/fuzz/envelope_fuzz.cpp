// libFuzzer target: any bytes as a release envelope, through Verify with a
// fixed public key (the RFC 8032 test key 2). Only envelopes signed with that
// key's seed get past the signature; manifest_fuzz.cpp covers what follows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/encoding.h"
#include "updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const base::Bytes key = *base::HexDecode("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  auto m = updater::Verify(std::span(data, size), key);
  // Whatever Verify accepts is a valid manifest.
  if (m && !m->Validate()) std::abort();
  if (!m && m.error().text().empty()) std::abort();
  return 0;
}
