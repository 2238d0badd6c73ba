/*
 * Checks both codings against fixed texts, in each direction, and feeds the decoders malformed
 * input that they must refuse.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Hex, RoundTripAndRejects) {
  Bytes b{0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(HexEncode(b), "007fabff");
  EXPECT_EQ(HexDecode("007FabfF"), b);
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
  // Empty text is a valid coding of no bytes, not a failure.
  EXPECT_EQ(HexDecode("")->size(), 0u);
}

TEST(Base64, KnownVectorsOfRfc4648) {
  struct Case {
    std::string plain, coded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(AsBytes(c.plain)), c.coded);
    auto d = Base64Decode(c.coded);
    ASSERT_TRUE(d.has_value()) << c.coded;
    EXPECT_EQ(AsText(*d), c.plain);
  }
}

TEST(Base64, RefusesMalformedText) {
  // The cases cover wrong lengths, '=' too early or in a group before the last, nonzero unused
  // bits and characters outside the standard alphabet.
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zh==", "Zm9=Yg==", "Zm-v", "=Zg="}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace base
