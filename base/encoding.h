// Hexadecimal and standard Base64 coding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Lowercase hexadecimal, high nibble first.
std::string HexEncode(std::span<const std::uint8_t> data);
// Accepts upper and lower case digits; nothing on odd length or a stray character.
std::optional<Bytes> HexDecode(std::string_view text);

// Standard alphabet with "=" padding (RFC 4648 section 4).
std::string Base64Encode(std::span<const std::uint8_t> data);
// Strict: canonical padding required, no whitespace, unused bits zero.
std::optional<Bytes> Base64Decode(std::string_view text);

}  // namespace base
