// SHA-256 and Ed25519 (RFC 8032, pure variant) through libgcrypt.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/encoding.h"
#include "base/error.h"

namespace base {

using Digest = std::array<std::uint8_t, 32>;

// Streaming SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data) { update(AsBytes(data)); }
  Digest finish();          // the digest; the object may not be updated afterwards
  std::string hexFinish();  // the digest as 64 lowercase hexadecimal digits

 private:
  void* handle_;
};

Digest Sha256Of(std::span<const std::uint8_t> data);

constexpr size_t kEd25519PublicKeySize = 32;
constexpr size_t kEd25519SecretKeySize = 32;  // the RFC 8032 seed
constexpr size_t kEd25519SignatureSize = 64;

// True only for a valid signature of `message` under `publicKey`. Wrong key or
// signature lengths verify as false.
bool Ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

// Signing side, used by the publishing tool and test fixtures.
struct Ed25519KeyPair {
  Bytes publicKey;  // 32 bytes
  Bytes secretKey;  // 32-byte seed
};
Result<Ed25519KeyPair> Ed25519Generate();
// The key pair of a 32-byte RFC 8032 seed.
Result<Ed25519KeyPair> Ed25519FromSeed(std::span<const std::uint8_t> seed);
Result<Bytes> Ed25519Sign(std::span<const std::uint8_t> secretKey, std::span<const std::uint8_t> message);

}  // namespace base
