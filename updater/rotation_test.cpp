/*
 * Tests how key rotation statements are encoded and verified. A statement names the current key,
 * the key that replaces it and optional per-channel resets; its payload comes from EncodeRotation
 * or is written by hand as JSON text. The payload is signed by two keys, wrapped by
 * EncodeRotationFile and handed to VerifyRotation with the trusted public key and the expected
 * number. Hand-written payloads let the refusal cases sign content that breaks a rule, so the
 * error seen is about that rule and not about a signature.
 */
#include "updater/rotation.h"

#include <gtest/gtest.h>

#include "base/crypto.h"

namespace updater {
namespace {

// A key pair derived from a 32-byte seed that repeats one value. Ed25519 derivation and signing
// are deterministic, so the same seed byte gives the same keys and signatures on every run.
struct Key {
  base::Bytes pub, sec;

  explicit Key(std::uint8_t seedByte) {
    auto pair = base::Ed25519FromSeed(base::Bytes(32, seedByte));
    pub = pair->publicKey;
    sec = pair->secretKey;
  }
  std::string hex() const { return base::HexEncode(pub); }
  base::Bytes sign(std::span<const std::uint8_t> message) const { return *base::Ed25519Sign(sec, message); }
};

// In most cases kA is the trusted key, kB its replacement and kC an outsider whose signature or
// name must be refused.
const Key kA(1), kB(2), kC(3);

// The member order and the absence of spaces matter, because the encoding test compares this text
// byte for byte with EncodeRotation's output. `tail` is pasted in before the closing brace, so it
// has to bring its own leading comma, as in `,"reset":{}`.
std::string payloadText(std::int64_t n, const std::string& key, const std::string& next, std::string_view tail = "") {
  return R"({"schema":1,"rotation":)" + std::to_string(n) + R"(,"key":")" + key + R"(","next_key":")" + next + "\"" +
         std::string(tail) + "}";
}

// Both signatures cover the same payload bytes. Nothing here ties the signers to the keys named in
// the payload, which is what lets a case pair a correct payload with the wrong signer.
std::string signedBy(std::string_view payload, const Key& by, const Key& next) {
  const auto bytes = base::AsBytes(payload);
  return EncodeRotationFile(bytes, by.sign(bytes), next.sign(bytes));
}

TEST(RotationEncoding, WritesTheStatementCompactInItsKeyOrder) {
  Rotation r;
  r.Number = 3;
  r.Key = kA.pub;
  r.NextKey = kB.pub;
  EXPECT_EQ(base::AsText(EncodeRotation(r)), payloadText(3, kA.hex(), kB.hex()));
  // The resets are given out of order on purpose: the map sorts by channel name, so "launcher" is
  // written before "stable". A reset to 0 must be written too, not dropped as if it were unset.
  r.Resets = {{"stable", 12}, {"launcher", 0}};
  EXPECT_EQ(base::AsText(EncodeRotation(r)),
            payloadText(3, kA.hex(), kB.hex(), R"(,"reset":{"launcher":0,"stable":12})"));
}

TEST(RotationVerify, AcceptsAStatementSignedByBothKeysWithAndWithoutResets) {
  for (const std::map<std::string, std::int64_t>& resets :
       {std::map<std::string, std::int64_t>{},
        std::map<std::string, std::int64_t>{{"stable", 12}, {"beta", 0}, {"launcher", 7}}}) {
    Rotation r;
    r.Number = 2;
    r.Key = kA.pub;
    r.NextKey = kB.pub;
    r.Resets = resets;
    const base::Bytes payload = EncodeRotation(r);
    const std::string file = EncodeRotationFile(payload, kA.sign(payload), kB.sign(payload));
    auto got = VerifyRotation(base::AsBytes(file), kA.pub, 2);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->Number, 2);
    EXPECT_EQ(got->Key, kA.pub);
    EXPECT_EQ(got->NextKey, kB.pub);
    EXPECT_EQ(got->Resets, resets);
  }
  // Other file keys are ignored; an empty reset object is no reset.
  const std::string payload = payloadText(1, kA.hex(), kB.hex(), R"(,"reset":{})");
  std::string file = signedBy(payload, kA, kB);
  // Position 1 is just after the opening brace, so the extra member comes first in the file. The
  // signatures cover the payload and not the file around it, so they stay valid.
  file.insert(1, R"("comment":"rotated after the 2026 audit",)");
  auto got = VerifyRotation(base::AsBytes(file), kA.pub, 1);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_TRUE(got->Resets.empty());
}

TEST(RotationVerify, RefusesEveryStatementItCannotTrust) {
  const std::string good = payloadText(1, kA.hex(), kB.hex());
  const auto goodBytes = base::AsBytes(good);
  const std::string invalid = "invalid key rotation statement: ";
  const std::string badSignature = "key rotation signature is invalid: ";
  std::string upperNext = kB.hex();
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values.
  for (char& ch : upperNext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string oversize = signedBy(good, kA, kB);
  // The padding value alone is as long as the limit, so the file exceeds it whatever the rest
  // measures. Its signatures are good, which leaves size as the only reason to refuse it.
  oversize.insert(1, "\"padding\":\"" + std::string(kMaxRotationBytes, 'x') + "\",");

  // One refused file. `trusted` and `n` default to kA and 1, so a row names them only when it
  // needs another trusted key or expected number.
  struct Case {
    std::string name;
    std::string file;
    std::string error;  // the start of the error text
    base::Bytes trusted = kA.pub;
    std::int64_t n = 1;
  };
  // Rows about content are signed by the keys that verification will look for. That is why the row
  // with next_key equal to key has kA sign twice, and why the row with an upper-case key trusts
  // kB: upperNext is kB's text. In the "schema 2" row, substr(11) drops the 11 characters
  // `{"schema":1` so that the replacement can take their place. In "next_key too short", substr(2)
  // removes one byte's digits and leaves 62. A missing rotation number is reported as 0.
  const Case cases[] = {
      {"signature missing",
       R"({"payload":")" + base::Base64Encode(goodBytes) + R"(","next_signature":")" +
           base::Base64Encode(kB.sign(goodBytes)) + "\"}",
       badSignature + "not signed by the trusted key"},
      {"next_signature missing",
       R"({"payload":")" + base::Base64Encode(goodBytes) + R"(","signature":")" +
           base::Base64Encode(kA.sign(goodBytes)) + "\"}",
       badSignature + "not signed by the next key"},
      {"signature by another key", signedBy(good, kC, kB), badSignature + "not signed by the trusted key"},
      {"next_signature by another key", signedBy(good, kA, kC), badSignature + "not signed by the next key"},
      {"both signatures by the old key", signedBy(good, kA, kA), badSignature + "not signed by the next key"},
      {"roles swapped", signedBy(good, kB, kA), badSignature + "not signed by the trusted key"},
      {"signature over other bytes",
       EncodeRotationFile(goodBytes, kA.sign(base::AsBytes(payloadText(2, kA.hex(), kB.hex()))), kB.sign(goodBytes)),
       badSignature + "not signed by the trusted key"},
      {"rotation number mismatch", signedBy(payloadText(2, kA.hex(), kB.hex()), kA, kB),
       invalid + "rotation 2 where 1 was expected"},
      {"rotation number missing",
       signedBy(R"({"schema":1,"key":")" + kA.hex() + R"(","next_key":")" + kB.hex() + "\"}", kA, kB),
       invalid + "rotation 0 where 1 was expected"},
      {"key not the trusted one", signedBy(payloadText(1, kC.hex(), kB.hex()), kA, kB),
       invalid + "its key is not the trusted key"},
      {"key in upper case", signedBy(payloadText(1, upperNext, kC.hex()), kB, kC), invalid + "its key", kB.pub},
      {"next_key equal to key", signedBy(payloadText(1, kA.hex(), kA.hex()), kA, kA),
       invalid + "next_key is the key it replaces"},
      {"next_key in upper case", signedBy(payloadText(1, kA.hex(), upperNext), kA, kB),
       invalid + "next_key is not 64 lowercase hexadecimal digits"},
      {"next_key too short", signedBy(payloadText(1, kA.hex(), kB.hex().substr(2)), kA, kB),
       invalid + "next_key is not 64"},
      {"extra payload key", signedBy(payloadText(1, kA.hex(), kB.hex(), R"(,"expires":5)"), kA, kB),
       invalid + "json: unknown field \"expires\""},
      {"schema 2", signedBy(R"({"schema":2)" + payloadText(1, kA.hex(), kB.hex()).substr(11), kA, kB),
       invalid + "unsupported schema 2", kA.pub, 1},
      {"reset of an unknown channel",
       signedBy(payloadText(1, kA.hex(), kB.hex(), R"(,"reset":{"stable":3,"nightly":1})"), kA, kB),
       invalid + "reset of unknown channel \"nightly\""},
      {"reset of a channel in another case",
       signedBy(payloadText(1, kA.hex(), kB.hex(), R"(,"reset":{"Stable":3})"), kA, kB),
       invalid + "reset of unknown channel \"Stable\""},
      {"negative reset", signedBy(payloadText(1, kA.hex(), kB.hex(), R"(,"reset":{"beta":-1})"), kA, kB),
       invalid + "negative reset for channel \"beta\""},
      {"reset that is not an integer", signedBy(payloadText(1, kA.hex(), kB.hex(), R"(,"reset":{"beta":1.5})"), kA, kB),
       invalid + "json:"},
      {"payload that is not JSON", signedBy("rotate please", kA, kB), invalid + "json:"},
      {"payload that is not an object", signedBy("[1]", kA, kB), invalid + "json:"},
      {"file that is not JSON", "{\"payload\":", invalid + "json:"},
      {"payload that is not Base64", R"({"payload":"!!","signature":"","next_signature":""})", invalid + "json:"},
      {"oversize", oversize, invalid + "larger than 65536 bytes"},
      {"trusted key of the wrong size", signedBy(good, kA, kB), invalid + "the trusted key is not 32 bytes",
       base::Bytes(31, 1)},
      {"statement number zero", signedBy(payloadText(0, kA.hex(), kB.hex()), kA, kB),
       invalid + "rotation numbers start at 1", kA.pub, 0},
  };
  for (const Case& c : cases) {
    auto r = VerifyRotation(base::AsBytes(c.file), c.trusted, c.n);
    // This has to be an ASSERT: the next line reads the error, which exists only when verification
    // failed.
    ASSERT_FALSE(r.has_value()) << c.name;
    // Only the start is compared, so rows ending in "json:" don't depend on the parser's own
    // wording.
    EXPECT_TRUE(r.error().text().starts_with(c.error)) << c.name << ": " << r.error().text();
  }
}

TEST(RotationVerify, TheSizeLimitIsInclusive) {
  // Padding in an ignored key brings a valid file to exactly the limit.
  const std::string good = signedBy(payloadText(1, kA.hex(), kB.hex()), kA, kB);
  const std::string prefix = "{\"padding\":\"";
  // The prefix already supplies the opening brace, so the one in `good` is dropped.
  const std::string rest = "\"," + good.substr(1);
  // The subtraction is unsigned and relies on prefix and rest together being shorter than the
  // limit.
  const std::string atLimit = prefix + std::string(kMaxRotationBytes - prefix.size() - rest.size(), 'x') + rest;
  ASSERT_EQ(atLimit.size(), kMaxRotationBytes);
  EXPECT_TRUE(VerifyRotation(base::AsBytes(atLimit), kA.pub, 1).has_value());
  // One more 'x' inside the padding string keeps the JSON valid, so a single byte of length is all
  // that separates this file from the accepted one.
  const std::string over = prefix + "x" + atLimit.substr(prefix.size());
  EXPECT_FALSE(VerifyRotation(base::AsBytes(over), kA.pub, 1).has_value());
}

}  // namespace
}  // namespace updater
