/*
 * Checks hashing and signing against known answers, signs and verifies with fresh keys, and feeds
 * the verifier input it must refuse. The known answers matter because a mistake shared by signing
 * and verifying would still pass a round trip.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Dereferences without a check, so it is meant for literals that decode.
Bytes hex(std::string_view s) { return *HexDecode(s); }

TEST(Sha256, KnownDigestsAndStreaming) {
  EXPECT_EQ(HexEncode(Sha256Of({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Two updates must give the digest of "abc" in one piece, so state has to carry over between
  // calls.
  Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.hexFinish(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// RFC 8032 section 7.1, tests 1 and 2.
TEST(Ed25519, VerifiesRfc8032Vectors) {
  Bytes pk1 = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  Bytes sig1 =
      hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
          "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(Ed25519Verify(pk1, {}, sig1));
  Bytes pk2 = hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  Bytes sig2 =
      hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
          "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  Bytes msg2 = {0x72};
  EXPECT_TRUE(Ed25519Verify(pk2, msg2, sig2));

  // Any change of message, signature or key fails, as do wrong lengths.
  Bytes other = {0x73};
  EXPECT_FALSE(Ed25519Verify(pk2, other, sig2));
  Bytes badSig = sig2;
  // Byte 10 lies in R, the first half, so S still passes its range check and the failure has to
  // come from the curve equation.
  badSig[10] ^= 1;
  EXPECT_FALSE(Ed25519Verify(pk2, msg2, badSig));
  // pk1 is a valid key, only not the one that signed.
  EXPECT_FALSE(Ed25519Verify(pk1, msg2, sig2));
  EXPECT_FALSE(Ed25519Verify(pk2, msg2, std::span(sig2).first(63)));
  EXPECT_FALSE(Ed25519Verify(std::span(pk2).first(31), msg2, sig2));
}

TEST(Ed25519, SignsWhatItVerifies) {
  auto kp = Ed25519Generate();
  ASSERT_TRUE(kp.has_value()) << kp.error().text();
  ASSERT_EQ(kp->publicKey.size(), 32u);
  ASSERT_EQ(kp->secretKey.size(), 32u);
  std::string message = "{\"schema\":1}";
  auto sig = Ed25519Sign(kp->secretKey, AsBytes(message));
  ASSERT_TRUE(sig.has_value()) << sig.error().text();
  EXPECT_TRUE(Ed25519Verify(kp->publicKey, AsBytes(message), *sig));
  EXPECT_FALSE(Ed25519Verify(kp->publicKey, AsBytes(message + " "), *sig));
}

TEST(Ed25519, SigningWithTheRfcSeedGivesTheRfcSignature) {
  Bytes seed = hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  Bytes msg = {0x72};
  // Ed25519Sign draws no random input, so the whole signature can be compared with a fixed one.
  auto sig = Ed25519Sign(seed, msg);
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(HexEncode(*sig),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
}

}  // namespace
}  // namespace base

namespace base {
namespace {

TEST(Ed25519, LongMessagesSignAndVerify) {
  auto kp = Ed25519Generate();
  ASSERT_TRUE(kp.has_value());
  // 3 * 1048576 + 17 = 3145745 bytes, far over the 64 KiB limit of an S-expression atom, so this
  // fails if the message is ever passed inside one.
  Bytes message(3 * 1024 * 1024 + 17, 'm');
  auto sig = Ed25519Sign(kp->secretKey, message);
  ASSERT_TRUE(sig.has_value()) << sig.error().text();
  EXPECT_TRUE(Ed25519Verify(kp->publicKey, message, *sig));
  // Changing the last byte shows that the hash covers the message to its end.
  message.back() ^= 1;
  EXPECT_FALSE(Ed25519Verify(kp->publicKey, message, *sig));
}

TEST(Ed25519, SeedGivesTheRfcPublicKeyAndNonCanonicalSIsRefused) {
  auto kp = Ed25519FromSeed(*HexDecode("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  ASSERT_TRUE(kp.has_value());
  EXPECT_EQ(HexEncode(kp->publicKey), "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  // S + L verifies the same equation but is not canonical.
  Bytes sig = *HexDecode(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  // The group order, lowest byte first like S, so the two can be added byte by byte.
  const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  int carry = 0;
  for (int i = 0; i < 32; ++i) {
    // Adds with carry: 0x08 + 0xed gives 0xf5 and no carry; next, 0x5a + 0xd3 = 0x12d stores 0x2d
    // and carries 1. The top byte ends as 0x10, so the sum still fits in 32 bytes.
    int v = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  Bytes msg = {0x72};
  EXPECT_FALSE(Ed25519Verify(kp->publicKey, msg, sig));
  // A public key that is not a curve point is refused, not crashed on.
  Bytes notAPoint(32, 0xff);
  EXPECT_FALSE(Ed25519Verify(notAPoint, msg, sig));
}

}  // namespace
}  // namespace base
