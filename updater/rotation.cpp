/*
 * Checks and builds the signed statements that hand trust from one release key to the next.
 * VerifyRotation decodes the outer file, verifies the first signature over the raw payload, and
 * only then decodes the payload and checks its fields; the second signature comes later because
 * its key is one of those fields. In the other direction, the bytes from EncodeRotation are to be
 * signed with both keys and passed unchanged to EncodeRotationFile. The jsonFields tables map both
 * layers to JSON.
 */
#include "updater/rotation.h"

#include <tuple>

#include "base/crypto.h"
#include "base/error_text.h"
#include "base/json.h"
#include "updater/manifest.h"

namespace updater {

namespace {

struct rotationFile {
  base::Bytes Payload;
  base::Bytes Signature;
  base::Bytes NextSignature;
};

constexpr auto jsonFields(const rotationFile*) {
  using base::json::Field;
  return std::tuple{Field{"payload", &rotationFile::Payload}, Field{"signature", &rotationFile::Signature},
                    Field{"next_signature", &rotationFile::NextSignature}};
}

// The statement as written: keys as hexadecimal text.
struct statement {
  // The zero defaults equal neither schema 1 nor a valid n, so a number left at its default is
  // refused.
  std::int64_t Schema = 0;
  std::int64_t Rotation = 0;
  std::string Key;
  std::string NextKey;
  std::map<std::string, std::int64_t> Reset;
};

constexpr auto jsonFields(const statement*) {
  using base::json::Field;
  using base::json::Omit;
  return std::tuple{Field{"schema", &statement::Schema}, Field{"rotation", &statement::Rotation},
                    Field{"key", &statement::Key}, Field{"next_key", &statement::NextKey},
                    Field{"reset", &statement::Reset, Omit::Empty}};
}

base::Error invalid(std::string_view why) {
  return base::Error(std::string(kInvalidRotationMessage) + ": " + std::string(why));
}

// A reset that names another channel fails the whole statement instead of being skipped.
bool resettable(std::string_view channel) {
  return channel == "stable" || channel == "beta" || channel == kLauncherChannel;
}

}  // namespace

base::Result<Rotation> VerifyRotation(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> trustedKey,
                                      std::int64_t n) {
  if (bytes.size() > kMaxRotationBytes) {
    return base::Fail(invalid("larger than " + std::to_string(kMaxRotationBytes) + " bytes"));
  }
  if (trustedKey.size() != base::kEd25519PublicKeySize) return base::Fail(invalid("the trusted key is not 32 bytes"));
  if (n < 1) return base::Fail(invalid("rotation numbers start at 1"));
  auto file = base::json::Decode<rotationFile>(base::AsText(bytes));
  if (!file) return base::Fail(invalid(file.error().text()));
  // The signature covers the payload bytes as received; decoding and encoding them again could
  // change the spacing and with it the result.
  if (!base::Ed25519Verify(trustedKey, file->Payload, file->Signature)) {
    return base::Fail(std::string(kRotationSignatureMessage) + ": not signed by the trusted key");
  }
  auto s = base::json::Decode<statement>(base::AsText(file->Payload), base::json::Unknown::Refuse);
  if (!s) return base::Fail(invalid(s.error().text()));
  if (s->Schema != kRotationSchema) return base::Fail(invalid("unsupported schema " + std::to_string(s->Schema)));
  // Ties the statement to its place in the chain: one numbered 2 but offered as n = 3 is refused
  // even with good signatures.
  if (s->Rotation != n) {
    return base::Fail(
        invalid("rotation " + std::to_string(s->Rotation) + " where " + std::to_string(n) + " was expected"));
  }
  if (s->Key != base::HexEncode(trustedKey)) return base::Fail(invalid("its key is not the trusted key"));
  // IsChunkName is exactly "64 lowercase hexadecimal digits".
  if (!IsChunkName(s->NextKey)) return base::Fail(invalid("next_key is not 64 lowercase hexadecimal digits"));
  if (s->NextKey == s->Key) return base::Fail(invalid("next_key is the key it replaces"));
  // Dereferenced without a check, which relies on the test above: 64 hexadecimal digits decode to
  // the 32 bytes of a key.
  const base::Bytes next = *base::HexDecode(s->NextKey);
  // The next key signs too, so trust moves only to a key whose private half was at hand to sign
  // this very statement.
  if (!base::Ed25519Verify(next, file->Payload, file->NextSignature)) {
    return base::Fail(std::string(kRotationSignatureMessage) + ": not signed by the next key");
  }
  for (const auto& [channel, mark] : s->Reset) {
    if (!resettable(channel)) {
      return base::Fail(invalid("reset of unknown channel " + base::QuoteExcerpt(channel, 64)));
    }
    if (mark < 0) return base::Fail(invalid("negative reset for channel " + base::Quote(channel)));
  }
  Rotation r;
  r.Number = s->Rotation;
  r.Key.assign(trustedKey.begin(), trustedKey.end());
  r.NextKey = next;
  r.Resets = std::move(s->Reset);
  return r;
}

base::Bytes EncodeRotation(const Rotation& r) {
  statement s;
  s.Schema = kRotationSchema;
  s.Rotation = r.Number;
  s.Key = base::HexEncode(r.Key);
  s.NextKey = base::HexEncode(r.NextKey);
  s.Reset = r.Resets;
  const std::string text = base::json::Encode(s);
  return base::Bytes(text.begin(), text.end());
}

// Nothing is verified here; signatures passed in the wrong order give a file that VerifyRotation
// refuses.
std::string EncodeRotationFile(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> signature,
                               std::span<const std::uint8_t> nextSignature) {
  rotationFile f;
  f.Payload.assign(payload.begin(), payload.end());
  f.Signature.assign(signature.begin(), signature.end());
  f.NextSignature.assign(nextSignature.begin(), nextSignature.end());
  return base::json::Encode(f);
}

}  // namespace updater
