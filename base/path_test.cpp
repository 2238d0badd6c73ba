/*
 * Checks lexical path cleaning, the building of extended-length Windows paths, and their
 * conversion to a wide string. The first tests compare tables of inputs with expected results and
 * hand ExtendedPath its current directory as a string, so the Windows rules are checked on other
 * platforms too. Only the NativePath test depends on the process's real current directory, which
 * is why it is compiled on Windows alone.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace base {
namespace {

// ".." that climbs out of a relative path is kept, since its parent is unknown, but is dropped at
// the root: "a/../.." gives ".." while "/.." gives "/".
TEST(CleanPath, LexicalCleaning) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},   {".", "."},      {"a/b", "a/b"},   {"a//b", "a/b"},        {"a/./b", "a/b"},
      {"a/", "a"}, {"a/../b", "b"}, {"..", ".."},     {"../../a", "../../a"}, {"a/../..", ".."},
      {"/", "/"},  {"/..", "/"},    {"/../a/", "/a"}, {"//x//y/", "/x/y"},    {"a/b/../../c", "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// An empty current directory marks inputs that need none, except in the last row, where the
// relative path only has its separators changed and gets no prefix. A drive-relative path uses the
// current directory only if the drives match, ignoring case: "d:" resolves under D:\cwd, "E:" from
// the root of E.
TEST(ExtendedPath, QualifiesNormalisesAndPrefixes) {
  struct Case {
    const char* in;
    const char* current;
    const char* want;
  } cases[] = {
      // Drive paths, separators, "." and "..".
      {R"(C:\games\corv)", R"(D:\cwd)", R"(\\?\C:\games\corv)"},
      {"C:/games/corv/versions", "", R"(\\?\C:\games\corv\versions)"},
      {R"(C:\games\\corv\.\x\..\y\)", "", R"(\\?\C:\games\corv\y)"},
      {R"(C:\..\..\a)", "", R"(\\?\C:\a)"},
      {R"(C:\)", "", R"(\\?\C:\)"},
      {R"(c:\a\..)", "", R"(\\?\c:\)"},
      // Relative, rooted and drive-relative paths.
      {R"(sub\file)", R"(C:\cwd\here)", R"(\\?\C:\cwd\here\sub\file)"},
      {"../up/file", R"(C:\cwd\here\)", R"(\\?\C:\cwd\up\file)"},
      {"", R"(C:\cwd)", R"(\\?\C:\cwd)"},
      {".", R"(C:\cwd)", R"(\\?\C:\cwd)"},
      {R"(\top\file)", R"(C:\cwd\here)", R"(\\?\C:\top\file)"},
      {R"(d:rel\x)", R"(D:\cwd)", R"(\\?\D:\cwd\rel\x)"},
      {R"(E:rel\x)", R"(D:\cwd)", R"(\\?\E:\rel\x)"},
      {R"(..\..\..\x)", R"(C:\a)", R"(\\?\C:\x)"},
      {"rel", R"(\\?\C:\long\cwd)", R"(\\?\C:\long\cwd\rel)"},
      // UNC paths keep their server and share as the root.
      {R"(\\server\share\dir\file)", "", R"(\\?\UNC\server\share\dir\file)"},
      {"//server/share/dir/../file", "", R"(\\?\UNC\server\share\file)"},
      {R"(\\server\share\..\..\x)", "", R"(\\?\UNC\server\share\x)"},
      {R"(\\server\share)", "", R"(\\?\UNC\server\share)"},
      {"rel", R"(\\server\share\cwd)", R"(\\?\UNC\server\share\cwd\rel)"},
      {R"(\top)", R"(\\server\share\cwd)", R"(\\?\UNC\server\share\top)"},
      {"rel", R"(\\?\UNC\server\share\cwd)", R"(\\?\UNC\server\share\cwd\rel)"},
      // Already extended or in the device namespace: unchanged.
      {R"(\\?\C:\a\..\b)", "", R"(\\?\C:\a\..\b)"},
      {R"(\\?\UNC\server\share\x)", "", R"(\\?\UNC\server\share\x)"},
      {R"(\\.\pipe\name)", "", R"(\\.\pipe\name)"},
      // Non-ASCII names pass through untouched.
      {"C:/Spiele/Größe/\xe2\x80\x8b", "",
       "\\\\?\\C:\\Spiele\\Gr\xc3\xb6\xc3\x9f"
       "e\\\xe2\x80\x8b"},
      // Nothing to resolve against: left for the system.
      {"rel/x", "", R"(rel\x)"},
  };
  // The directory is printed as well, because "rel" occurs with several of them.
  for (const auto& c : cases) EXPECT_EQ(ExtendedPath(c.in, c.current), c.want) << c.in << " in " << c.current;
}

TEST(ExtendedPath, DeepPathsKeepEveryComponent) {
  std::string in = R"(C:\root)";
  // A different letter per component makes a lost or swapped one show.
  for (int i = 0; i < 12; ++i) in += "/" + std::string(40, static_cast<char>('a' + i));
  const std::string out = ExtendedPath(in, "");
  // 7 characters of root, 12 components of 41 with their separator and the 4 of the prefix make
  // 503, well past MAX_PATH (260).
  ASSERT_GT(out.size(), 500u);
  std::string want = in;
  for (char& c : want) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(out, R"(\\?\)" + want);
}

#ifdef _WIN32
TEST(NativePath, ResolvesAgainstTheCurrentDirectory) {
  wchar_t cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  ASSERT_GT(n, 0u);
  std::wstring want = L"\\\\?\\" + std::wstring(cwd, n);
  // The root of a drive already ends in a backslash; a second one would not match.
  if (want.back() != L'\\') want += L'\\';
  want += L"sub\\file";
  std::wstring out;
  ASSERT_TRUE(NativePath("sub/./file", out));
  EXPECT_EQ(out, want);
  // The current directory of the current drive, through the drive-relative form.
  ASSERT_TRUE(NativePath(std::string(1, static_cast<char>(cwd[0])) + ":sub\\file", out));
  EXPECT_EQ(out, want);
  // The explicit length keeps the null inside the view; from the bare literal it would end after
  // "a".
  EXPECT_FALSE(NativePath(std::string_view("a\0b", 3), out));
  // The byte 0xff occurs nowhere in valid UTF-8.
  EXPECT_FALSE(NativePath("bad\xff", out));
}
#endif

}  // namespace
}  // namespace base
