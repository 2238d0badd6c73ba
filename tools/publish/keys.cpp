// Private key files and signed envelopes.
#include <string>

#include "base/json.h"
#include "tools/publish/files.h"
#include "tools/publish/publish.h"
#include "updater/manifest_json.h"

namespace publish {
namespace {

// Two digits per byte: 2 * (32 + 32) = 128 for a 32-byte seed and a 32-byte public key.
constexpr size_t kKeyHexDigits = 2 * (base::kEd25519SecretKeySize + base::kEd25519PublicKeySize);

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// A probe signed with the seed must verify under the public key.
base::Result<> CheckKeyPair(const base::Ed25519KeyPair& key) {
  // Sizes come first, so a key of the wrong length gets this message rather than an error from
  // signing or a failed verification.
  if (key.secretKey.size() != base::kEd25519SecretKeySize || key.publicKey.size() != base::kEd25519PublicKeySize) {
    return base::Fail("an Ed25519 key pair is a 32-byte seed and a 32-byte public key");
  }
  constexpr std::string_view probe = "corvanthiel-publish key check";
  auto sig = TRY(base::Ed25519Sign(key.secretKey, base::AsBytes(probe)));
  if (!base::Ed25519Verify(key.publicKey, base::AsBytes(probe), sig)) {
    return base::Fail("the public key does not belong to the private key");
  }
  return {};
}

std::string FormatKey(const base::Ed25519KeyPair& key) {
  return base::HexEncode(key.secretKey) + base::HexEncode(key.publicKey) + "\n";
}

// Only the ends are trimmed. White space between the digits stays in and makes the text too long
// or not hexadecimal, so it is refused.
base::Result<base::Ed25519KeyPair> ParseKey(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // The length is tested before decoding, so a decoded key has exactly 64 bytes and the split
  // below stays in range: bytes 0 to 31 are the seed, 32 to 63 the public key.
  auto raw = text.size() == kKeyHexDigits ? base::HexDecode(text) : std::nullopt;
  if (!raw) {
    return base::Fail("malformed key file: expected " + std::to_string(kKeyHexDigits) +
                      " hexadecimal digits (private seed, then public key)");
  }
  base::Ed25519KeyPair key;
  key.secretKey.assign(raw->begin(), raw->begin() + base::kEd25519SecretKeySize);
  key.publicKey.assign(raw->begin() + base::kEd25519SecretKeySize, raw->end());
  TRY(CheckKeyPair(key));
  return key;
}

base::Result<base::Ed25519KeyPair> ReadKeyFile(const std::string& path) {
  auto f = inputFile::open(path);
  if (!f) return base::Fail(base::Wrap("read key file", f.error()));
  // A key file is one short line; anything much longer is not one.
  base::Bytes buffer(4096);
  auto n = f->readFull(buffer);
  if (!n) return base::Fail(base::Wrap("read key file", n.error()));
  // readFull stops short only at the end of the file, so a full buffer means 4096 bytes or more. A
  // file of 4095 bytes still reaches ParseKey.
  if (*n == buffer.size()) return base::Fail("malformed key file " + path + ": too long");
  buffer.resize(*n);
  auto key = ParseKey(base::AsText(buffer));
  if (!key) return base::Fail(base::Wrap("key file " + path, key.error()));
  return key;
}

base::Result<base::Ed25519KeyPair> Keygen(const std::string& path) {
  // This early test spares generating a key that could not be stored. It does not reserve the
  // path; the exclusive create in writeExclusive decides.
  if (TRY(exists(path))) {
    return base::Fail(base::Error("refusing to overwrite existing key file " + path, base::Kind::AlreadyExists));
  }
  auto key = base::Ed25519Generate();
  if (!key) return key;
  // Checked before the write, so a pair that fails leaves no file behind.
  TRY(CheckKeyPair(*key));
  const std::string text = FormatKey(*key);
  if (auto s = writeExclusive(path, base::AsBytes(text), 0600); !s) {
    // The path may have appeared since the test above; the caller then gets the same message and
    // kind as if it had been there from the start.
    if (base::Is(s.error(), base::Kind::AlreadyExists)) {
      return base::Fail(base::Error("refusing to overwrite existing key file " + path, base::Kind::AlreadyExists));
    }
    return base::Fail(base::Wrap("write key file", s.error()));
  }
  return key;
}

base::Result<base::Bytes> SignEnvelope(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> secretKey) {
  if (secretKey.size() != base::kEd25519SecretKeySize) {
    return base::Fail("signing key must be " + std::to_string(base::kEd25519SecretKeySize) + " bytes");
  }
  auto sig = TRY(base::Ed25519Sign(secretKey, payload));
  // The envelope carries a copy of the very bytes that were signed. The signature covers the
  // payload alone, not the JSON text around it.
  updater::Envelope e{base::Bytes(payload.begin(), payload.end()), std::move(sig)};
  std::string text = base::json::Encode(e);
  return base::Bytes(text.begin(), text.end());
}

base::Result<base::Bytes> SignManifest(const updater::Manifest& m, std::span<const std::uint8_t> secretKey) {
  // The manifest is encoded once, and those bytes are both signed and carried. The temporary text
  // lives until SignEnvelope returns, and the result holds its own copy.
  return SignEnvelope(base::AsBytes(base::json::Encode(m)), secretKey);
}

}  // namespace publish
