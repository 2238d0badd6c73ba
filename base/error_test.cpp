#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>

#include "base/error_text.h"

namespace base {
namespace {

struct Payload : ErrorDetail {
  int value = 0;
  explicit Payload(int v) : value(v) {}
};

TEST(Error, WrapKeepsTextKindAndDetailOfTheCause) {
  Error root = Error::WithDetail("disk said no", Kind::PermissionDenied, std::make_shared<Payload>(7));
  Error wrapped = Wrap("outer", Wrap("inner", root));
  EXPECT_EQ(wrapped.text(), "outer: inner: disk said no");
  EXPECT_EQ(wrapped.kind(), Kind::Generic);
  EXPECT_TRUE(Is(wrapped, Kind::PermissionDenied));
  EXPECT_FALSE(Is(wrapped, Kind::NotFound));
  ASSERT_NE(As<Payload>(wrapped), nullptr);
  EXPECT_EQ(As<Payload>(wrapped)->value, 7);
  EXPECT_EQ(As<Payload>(Error("plain")), nullptr);
}

TEST(Error, WrapAsReplacesTheTextButKeepsTheCause) {
  Error e = WrapAs("record text; discard failed payload: gone", Error("gone", Kind::NotFound));
  EXPECT_EQ(e.text(), "record text; discard failed payload: gone");
  EXPECT_TRUE(Is(e, Kind::NotFound));
}

TEST(Error, ErrnoMapsToKinds) {
  EXPECT_TRUE(Is(FromErrno(ENOENT, "open x"), Kind::NotFound));
  EXPECT_TRUE(Is(FromErrno(EACCES), Kind::PermissionDenied));
  Error full = FromErrno(ENOSPC, "write x");
  EXPECT_TRUE(Is(full, Kind::NoSpace));
  EXPECT_NE(full.text().find("not enough space"), std::string::npos) << full.text();
  EXPECT_EQ(full.text().rfind("write x: ", 0), 0u);
}

TEST(Error, TimeoutMarkKeepsTextAndKind) {
  Error e = Error("connect: timed out", Kind::Network).asTimeout();
  EXPECT_TRUE(e.timeout());
  EXPECT_EQ(e.kind(), Kind::Network);
  EXPECT_EQ(e.text(), "connect: timed out");
}

TEST(Quote, EscapesLikeAGoQuotedString) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Check", R"("Check")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\xff")"},
      // Lead bytes that no UTF-8 sequence starts with are single invalid bytes.
      {"\xf8\x80\x80", R"("\xf8\x80\x80")"},
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      // Invisible characters are escaped, so no text can pass for another.
      // A hex escape followed by a hex letter ends its literal; the formatter would split the pair.
      // clang-format off
      {"\xe2\x80\x8b" "check", R"("\u200bcheck")"},
      {"a\xc2\xa0" "b", R"("a\u00a0b")"},
      {"\xef\xbb\xbfx", R"("\ufeffx")"},
      {"\xe2\x80\xae" "abc", R"("\u202eabc")"},
      // clang-format on
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xef\xbf\xbe", R"("\ufffe")"},
      // Visible characters beyond ASCII stay as they are.
      {"\xe4\xb8\xad \xf0\x9f\x8e\xae", "\"\xe4\xb8\xad \xf0\x9f\x8e\xae\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(QuoteExcerpt, CitesShortTextsWholeAndLongOnesByTheirStartAndLength) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"", 4, R"("")"},
      {"abcd", 4, R"("abcd")"},
      {"abcde", 4, R"("abcd"... (5 bytes))"},
      // Escaped like Quote(), after the cut.
      {"\x1b[2J\r\a", 4, R"("\x1b[2J"... (6 bytes))"},
      // Never cut inside a UTF-8 sequence: "\xc3\xa9" is one character.
      {"abc\xc3\xa9", 4, R"("abc"... (5 bytes))"},
      {"\xf0\x9f\x8e\xae\xf0\x9f\x8e\xae", 7, "\"\xf0\x9f\x8e\xae\"... (8 bytes)"},
      // Bytes that are not UTF-8 are cut where the limit falls.
      {"\x80\x80\x80\x80\x80\x80", 4, R"("\x80\x80\x80\x80"... (6 bytes))"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteExcerpt(c.in, c.limit), c.want) << c.in;
  EXPECT_EQ(QuoteExcerpt(std::string(32 * 1024 * 1024, '1')),
            "\"" + std::string(kExcerptBytes, '1') + "\"... (33554432 bytes)");
}

TEST(CapErrorText, KeepsTextsUpToTheLimitAndCutsLongerOnesOnACharacterBoundary) {
  EXPECT_EQ(CapErrorText("file not found"), "file not found");
  const std::string full(kMaxErrorText, 'x');
  EXPECT_EQ(CapErrorText(full), full);

  const std::string marker = "... (cut: 33554490 bytes in all)";
  // A text over the 32 MiB cap, on purpose.
  const std::string capped = CapErrorText(std::string(33'554'490, 'x'));  // NOLINT(bugprone-string-constructor)
  EXPECT_EQ(capped, std::string(kMaxErrorText - marker.size(), 'x') + marker);

  // Two-byte characters: the cut keeps whole ones, one byte short of the limit when it must.
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "\xc3\xa9";
  const std::string cut = CapErrorText(accents);
  const std::string accentMarker = "... (cut: 6000 bytes in all)";
  ASSERT_TRUE(cut.ends_with(accentMarker)) << cut.substr(cut.size() - 60);
  const std::string head = cut.substr(0, cut.size() - accentMarker.size());
  EXPECT_EQ(head.size() % 2, 0u);
  EXPECT_EQ(head, accents.substr(0, head.size()));
  EXPECT_LE(cut.size(), kMaxErrorText);
  EXPECT_GE(cut.size(), kMaxErrorText - 1);

  EXPECT_EQ(CapErrorText("abcdefghijklmnopqrstuvwxyz0123456789 and more", 40),
            "abcdefghijklmn... (cut: 45 bytes in all)");
}
}  // namespace
}  // namespace base

namespace base {
namespace {

Result<int> half(int n) {
  if (n % 2) return Fail("odd: " + std::to_string(n));
  return n / 2;
}
Result<> even(int n) {
  TRY(half(n));
  return {};
}
Result<int> quarter(int n) { return TRY(half(TRY(half(n)))); }

TEST(Try, PassesTheValueOnAndReturnsTheErrorUnchanged) {
  EXPECT_EQ(quarter(8).value(), 2);
  ASSERT_FALSE(quarter(6));
  EXPECT_EQ(quarter(6).error().text(), "odd: 3");
  EXPECT_TRUE(even(4));
  EXPECT_EQ(even(5).error().text(), "odd: 5");
}

// The monadic members keep the Result type, so that their outcome is a
// Result like any other: and_then passes an error on without calling the
// function, transform maps a value, or_else sees only errors.
TEST(Result, MonadicMembersKeepTheTypeAndPassErrorsOn) {
  auto halfAgain = [](int n) { return half(n); };
  auto fromHalf = half(8).and_then(halfAgain);
  static_assert(std::is_same_v<decltype(fromHalf), Result<int>>);
  EXPECT_EQ(fromHalf.value(), 2);
  EXPECT_EQ(half(3).and_then(halfAgain).error().text(), "odd: 3");
  EXPECT_EQ(half(6).and_then(halfAgain).error().text(), "odd: 3");

  auto called = 0;
  Result<> nothing = even(3).and_then([&called]() -> Result<> {
    ++called;
    return {};
  });
  EXPECT_EQ(called, 0);
  EXPECT_EQ(nothing.error().text(), "odd: 3");
  EXPECT_EQ(even(2).and_then([] { return half(10); }).value(), 5);

  auto text = half(8).transform([](int n) { return std::to_string(n) + "!"; });
  static_assert(std::is_same_v<decltype(text), Result<std::string>>);
  EXPECT_EQ(*text, "4!");
  EXPECT_EQ(half(7).transform([](int n) { return n * 2.5; }).error().text(), "odd: 7");
  Result<> dropped = half(8).transform([](int) {});
  EXPECT_TRUE(dropped);

  auto recovered = half(5).or_else([](const Error& e) -> Result<int> { return static_cast<int>(e.text().size()); });
  EXPECT_EQ(recovered.value(), 6);
  EXPECT_EQ(half(4).or_else([](const Error&) -> Result<int> { return Fail("not called"); }).value(), 2);
  EXPECT_EQ(half(5).or_else([](const Error& e) -> Result<int> { return Fail(Wrap("again", e)); }).error().text(),
            "again: odd: 5");

  // Moving out of an rvalue Result moves the held value.
  auto owned =
      Result<std::unique_ptr<int>>(std::make_unique<int>(3)).transform([](std::unique_ptr<int> p) { return *p + 1; });
  EXPECT_EQ(owned.value(), 4);
}

TEST(Result, ComparesWithValuesAndConvertsLikeExpected) {
  Result<int> four = 4;
  EXPECT_TRUE(four == 4);
  EXPECT_TRUE(4 == four);
  EXPECT_TRUE(four != 5);
  EXPECT_FALSE(half(3) == 0);
  Result<std::string> name = std::string("a");
  EXPECT_TRUE(name == "a");

  // A Result of a derived pointer becomes one of its base; a plain
  // std::expected (what other code may hand over) becomes a Result.
  struct Animal {
    virtual ~Animal() = default;
  };
  struct Cat : Animal {};
  Result<std::unique_ptr<Animal>> animal = Result<std::unique_ptr<Cat>>(std::make_unique<Cat>());
  EXPECT_NE(animal->get(), nullptr);
  std::expected<long, Error> plain = std::unexpected(Error("plain", Kind::NotFound));
  Result<long> fromPlain = plain;
  EXPECT_TRUE(Is(fromPlain.error(), Kind::NotFound));
  Result<long> widened = four;
  EXPECT_EQ(*widened, 4L);
}

}  // namespace
}  // namespace base
