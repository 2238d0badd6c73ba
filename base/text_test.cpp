#include "base/text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(EqualFoldUpper, ComparesAsWindowsComparesFileNames) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"C:", "c:", true},
      {"Games", "gAMES", true},
      {"release-1", "RELEASE-1", true},
      {"\xc3\x84rger", "\xc3\xa4rger", true},          // Ärger, ärger
      {"\xce\xa3\xce\xa0", "\xcf\x83\xcf\x80", true},  // ΣΠ, σπ
      {"\xd0\x96", "\xd0\xb6", true},                  // Ж, ж
      {"a", "b", false},
      {"abc", "ab", false},
      {"", "", true},
      {"", "a", false},
      // A hex escape followed by a hex letter ends its literal; the formatter would split the pair.
      // clang-format off
      {"stra\xc3\x9f" "e", "STRASSE", false},              // no expansion: ß stays one character
      // clang-format on
      {"\xe2\x84\xaa", "k", false},  // the Kelvin sign upper-cases to itself, not to K
      {"x\xff", "x\xff", true},      // invalid UTF-8: equal bytes only
      {"x\xff", "X\xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualFoldUpper(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualFoldUpper(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace base
