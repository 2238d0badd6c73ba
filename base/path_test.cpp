#include "base/path.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(CleanPath, LexicalCleaning) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {".", "."},         {"a/b", "a/b"},    {"a//b", "a/b"},       {"a/./b", "a/b"},
      {"a/", "a"},        {"a/../b", "b"},    {"..", ".."},      {"../../a", "../../a"}, {"a/../..", ".."},
      {"/", "/"},         {"/..", "/"},       {"/../a/", "/a"},  {"//x//y/", "/x/y"},    {"a/b/../../c", "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
