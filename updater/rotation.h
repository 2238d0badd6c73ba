// Key rotation statements: <base>/keys/<n>.json moves the release key's trust
// from key n-1 to key n. Both keys sign the same statement bytes, so that
// neither a stolen old key alone nor a new key alone can move trust, and the
// statement may lower a channel's anti-rollback high-water mark (a reset),
// which is the one way a channel locked by a mistaken or stolen-key release
// at a huge sequence is recovered.
//
// The file: {"payload":"<Base64 statement bytes>","signature":"<Base64, by key
// n-1>","next_signature":"<Base64, by key n>"}, other keys ignored. The
// statement, compact JSON in this key order:
//   {"schema":1,"rotation":n,"key":"<hex key n-1>","next_key":"<hex key n>","reset":{"stable":12}}
// "reset" is optional; its keys are channel names ("stable", "beta",
// "launcher"), its values the channels' new high-water marks.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/error.h"

namespace updater {

struct Rotation {
  std::int64_t Number = 0;  // n: this statement moves trust from key n-1 to key n
  base::Bytes Key;          // key n-1, 32 bytes
  base::Bytes NextKey;      // key n, 32 bytes
  // Channel name -> its new high-water mark; empty for none.
  std::map<std::string, std::int64_t> Resets;
};

// A statement file larger than this is refused unread.
inline constexpr std::size_t kMaxRotationBytes = 65'536;
inline constexpr std::int64_t kRotationSchema = 1;

// The error texts of VerifyRotation: a malformed or inconsistent statement
// ("invalid key rotation statement: <why>") and a signature that does not
// verify ("key rotation signature is invalid: <which key>").
inline constexpr std::string_view kInvalidRotationMessage = "invalid key rotation statement";
inline constexpr std::string_view kRotationSignatureMessage = "key rotation signature is invalid";

// Accepts the statement file `bytes` as statement number n (n >= 1) of a
// chain whose newest key is `trustedKey`, in this order: size limit; the
// file decodes; "signature" verifies with trustedKey over the exact payload
// bytes; the payload decodes strictly (a key the statement does not have is
// refused); schema 1; rotation == n; key == trustedKey; next_key is 64
// lowercase hexadecimal digits and differs from key; "next_signature"
// verifies with next_key; every reset names "stable", "beta" or "launcher"
// and is >= 0.
base::Result<Rotation> VerifyRotation(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> trustedKey,
                                      std::int64_t n);

// The statement bytes of `r` (the payload both keys sign), compact and in the
// key order above; "reset" is left out when r.Resets is empty. Checks
// nothing: VerifyRotation of the finished file is the check.
base::Bytes EncodeRotation(const Rotation& r);

// The statement file around signed statement bytes.
std::string EncodeRotationFile(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> signature,
                               std::span<const std::uint8_t> nextSignature);

}  // namespace updater
