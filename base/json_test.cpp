/*
 * Pins the JSON codec to exact output and exact error texts, using small records declared beside
 * the tests. Each record pairs plain members with a jsonFields overload that names their keys, and
 * the tests hand the record to the encoder or name its type to the decoder. Several decoder tests
 * check a result by encoding it again, so a change in the encoder's output shows up there too. The
 * last tests hold the decoder to its limits on token length, nesting depth and decoded size. The
 * tests share no mutable state and can run in any order.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct Inner {
  std::string Name;
  std::int64_t Size = 0;
};
// The pointer is unnamed and never read; its type alone selects the overload for a record. The
// order of the tuple is the order of the keys in the encoded text, so moving an entry changes what
// the tests expect.
constexpr auto jsonFields(const Inner*) {
  return std::tuple{json::Field{"name", &Inner::Name}, json::Field{"size", &Inner::Size}};
}

struct Outer {
  std::string Title;
  std::string Note;
  // An int beside Inner's 64-bit Size, so that range checks can be tested against two widths.
  int Count = 0;
  bool Flag = false;
  std::vector<Inner> Items;
  std::map<std::string, std::int64_t> Marks;
  Bytes Blob;
  std::vector<std::string> Tags;
  std::string NotCoded;  // not listed: never written or read
};
// Only note, blob and tags carry Omit::Empty. The other keys are written even when empty or zero,
// which is why an empty Marks shows up as null instead of vanishing.
constexpr auto jsonFields(const Outer*) {
  return std::tuple{json::Field{"title", &Outer::Title},
                    json::Field{"note", &Outer::Note, json::Omit::Empty},
                    json::Field{"count", &Outer::Count},
                    json::Field{"flag", &Outer::Flag},
                    json::Field{"items", &Outer::Items},
                    json::Field{"marks", &Outer::Marks},
                    json::Field{"blob", &Outer::Blob, json::Omit::Empty},
                    json::Field{"tags", &Outer::Tags, json::Omit::Empty}};
}

TEST(JsonEncode, FieldOrderSortedMapsNullMapsAndOmittedFields) {
  Outer o;
  o.Title = "a<b>&c";
  o.Count = 3;
  o.Items = {{"x", 1}};
  // Note, Blob and Tags are still empty here, so their keys are expected to be absent.
  EXPECT_EQ(json::Encode(o),
            R"({"title":"a\u003cb\u003e\u0026c","count":3,"flag":false,"items":[{"name":"x","size":1}],"marks":null})");
  // "stable" is listed first but "beta" is expected first, since std::map iterates in key order.
  o.Marks = {{"stable", 4}, {"beta", 2}};
  o.Note = "n";
  // Bytes are written as base64: 1, 2, 3 are the bits 000000 010000 001000 000011, the indexes 0,
  // 16, 8, 3, hence "AQID" with no padding.
  o.Blob = {1, 2, 3};
  o.Tags = {"t"};
  EXPECT_EQ(json::Encode(o),
            R"({"title":"a\u003cb\u003e\u0026c","note":"n","count":3,"flag":false,"items":[{"name":"x","size":1}],)"
            R"("marks":{"beta":2,"stable":4},"blob":"AQID","tags":["t"]})");
}

TEST(JsonEncode, StringEscapes) {
  Inner i{std::string("q\"\\\n\t\x01\xe2\x80\xa8\xff", 10), 0};
  EXPECT_EQ(json::Encode(i), R"({"name":"q\"\\\n\t\u0001\u2028\ufffd","size":0})");
}

TEST(JsonEncode, IndentedFormHasTwoSpacesAndNoFinalNewline) {
  Outer o;
  o.Title = "t";
  o.Items = {{"x", 1}};
  EXPECT_EQ(json::EncodeIndented(o),
            "{\n  \"title\": \"t\",\n  \"count\": 0,\n  \"flag\": false,\n  \"items\": [\n    {\n"
            "      \"name\": \"x\",\n      \"size\": 1\n    }\n  ],\n  \"marks\": null\n}");
  // Indent works on finished text. Empty containers stay on one line, and the comma, braces and
  // colon inside the string "x,{:}" must not be taken for structure.
  EXPECT_EQ(json::Indent(R"({"a":[],"b":{},"c":"x,{:}"})"), "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": \"x,{:}\"\n}");
}

TEST(JsonDecode, RoundTrip) {
  Outer o;
  o.Title = "<t>";
  o.Note = "n";
  o.Count = -5;
  o.Flag = true;
  // 1LL << 40 is 1099511627776, which does not fit in 32 bits, so a narrowing anywhere on the way
  // would change the text.
  o.Items = {{"x", 1}, {"y", 1LL << 40}};
  o.Marks = {{"beta", 2}};
  // The zero byte would cut the data short if it were handled as a C string, and 255 has its top
  // bit set.
  o.Blob = {0, 255};
  o.Tags = {"a", "b"};
  auto back = json::Decode<Outer>(json::Encode(o));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // Outer has no operator==, so the two records are compared through their encodings. NotCoded is
  // outside this comparison because it has no key.
  EXPECT_EQ(json::Encode(*back), json::Encode(o));
}

TEST(JsonDecode, KeysMatchWithoutCasePreferringExactAndUnknownKeysAreIgnored) {
  auto o = json::Decode<Outer>(R"({"TITLE":"upper","Count":2,"other":[1,2],"items":[{"NAME":"n","Extra":1}]})");
  ASSERT_TRUE(o.has_value()) << o.error().text();
  EXPECT_EQ(o->Title, "upper");
  EXPECT_EQ(o->Count, 2);
  // An ASSERT, not an EXPECT: the next line indexes Items[0], which must not run on an empty list.
  ASSERT_EQ(o->Items.size(), 1u);
  EXPECT_EQ(o->Items[0].Name, "n");
  auto a = json::Decode<Inner>(R"({"name":"exact","NAME":"folded"})");
  ASSERT_TRUE(a.has_value());
  // Both keys address the same field; the later one in the document wins.
  EXPECT_EQ(a->Name, "folded");
}

TEST(JsonDecode, RefusesUnknownKeysAtEveryDepthWhenAsked) {
  auto top = json::Decode<Outer>(R"({"title":"t","surprise":1})", json::Unknown::Refuse);
  ASSERT_FALSE(top.has_value());
  EXPECT_EQ(top.error().text(), R"(json: unknown field "surprise")");
  EXPECT_TRUE(Is(top.error(), Kind::Json));
  auto nested = json::Decode<Outer>(R"({"items":[{"name":"x","Size":1,"zz":0}]})", json::Unknown::Refuse);
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().text(), R"(json: unknown field "zz")");
  // Keys that differ from a field only in case count as known, in the nested record as well, so
  // Refuse does not reject them.
  EXPECT_TRUE(json::Decode<Outer>(R"({"ITEMS":[{"NAME":"x"}]})", json::Unknown::Refuse).has_value());
}

// A key given as null and a key that is missing (note, count) both leave the default value. The
// encoder writes null for an empty map, so reading null back as empty is also what lets such a
// record make the round trip.
TEST(JsonDecode, MissingKeysAndNullLeaveFieldsEmpty) {
  auto o = json::Decode<Outer>(R"({"title":null,"marks":null,"items":null})");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->Title, "");
  EXPECT_TRUE(o->Marks.empty());
  EXPECT_TRUE(o->Items.empty());
}

TEST(JsonDecode, IntegersAreRangeChecked) {
  struct Case {
    const char* doc;
    bool ok;
  } cases[] = {
      {R"({"size":9223372036854775807})", true},
      {R"({"size":-9223372036854775808})", true},
      {R"({"size":9223372036854775808})", false},
      {R"({"size":18446744073709551616})", false},
      {R"({"size":1.0})", false},
      {R"({"size":1e3})", false},
      {R"({"size":"1"})", false},
  };
  // The first two rows are the ends of the 64-bit range and the third is one past the top.
  // 18446744073709551616 is 2^64, which would become 0 if it wrapped. 1.0 and 1e3 are whole
  // numbers but are refused for an integer field because of how they are written, as is a number
  // in quotes.
  for (const auto& c : cases) {
    auto r = json::Decode<Inner>(c.doc);
    EXPECT_EQ(r.has_value(), c.ok) << c.doc;
    if (!r) {
      EXPECT_TRUE(Is(r.error(), Kind::Json));
    }
  }
  // 2147483648 is 2^31, one more than a 32-bit int holds, though it would fit Inner's Size: the
  // range comes from the type of the field. The lowest value, -2^31, is accepted.
  EXPECT_FALSE(json::Decode<Outer>(R"({"count":2147483648})").has_value());
  EXPECT_TRUE(json::Decode<Outer>(R"({"count":-2147483648})").has_value());
}

TEST(JsonDecode, TypeAndSyntaxErrors) {
  for (const char* doc : {R"({"title":1})", R"({"items":{}})", R"({"flag":"yes"})", R"([])", R"({"title":"x")",
                          R"({"blob":"!!"})", "", R"({} {})"}) {
    auto r = json::Decode<Outer>(doc);
    ASSERT_FALSE(r.has_value()) << doc;
    EXPECT_TRUE(Is(r.error(), Kind::Json)) << doc;
    // With a start position of 0, rfind can match only at the beginning, so this is a test for the
    // prefix "json: ".
    EXPECT_EQ(r.error().text().rfind("json: ", 0), 0u) << r.error().text();
  }
}

TEST(JsonDecode, FirstValueOnlyReadsTheFirstValue) {
  auto r = json::DecodeFirst<Inner>(R"({"name":"a"} trailing garbage)");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->Name, "a");
  EXPECT_FALSE(json::Decode<Inner>(R"({"name":"a"} trailing garbage)").has_value());
  // Reading only the first value still requires one; blank text is an error, not an empty record.
  EXPECT_FALSE(json::DecodeFirst<Inner>("  ").has_value());
}

// A record for the table below: one field of each kind the decoder treats differently.
struct Doc {
  std::string Title;
  int Count = 0;
  std::vector<Inner> Items;
  std::map<std::string, std::int64_t> Marks;
  // The only floating-point field. It takes 1e3, which an integer field refuses, and is written
  // back with a fraction, as 1000.0.
  double Ratio = 0;
};
constexpr auto jsonFields(const Doc*) {
  return std::tuple{json::Field{"title", &Doc::Title}, json::Field{"count", &Doc::Count},
                    json::Field{"items", &Doc::Items}, json::Field{"marks", &Doc::Marks},
                    json::Field{"ratio", &Doc::Ratio}};
}

TEST(JsonDecode, OutcomesAndErrorTextsForEveryKindOfInput) {
  // The parser's own error texts, duplicate keys (one place, the first; one
  // value, the last), the first-value reading, a byte order mark, numbers.
  struct Case {
    std::string doc;
    // True selects DecodeFirst, false selects Decode, which also refuses text after the value.
    bool first;
    json::Unknown unknown;
    std::string want;  // the record encoded again, or "ERR " and the error's text
  } cases[] = {
      {"{} {}", false, json::Unknown::Ignore,
       "ERR json: parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; expected end of "
       "input"},
      {"{} {}", true, json::Unknown::Ignore, R"({"title":"","count":0,"items":[],"marks":null,"ratio":0.0})"},
      {"{}x", true, json::Unknown::Refuse, R"({"title":"","count":0,"items":[],"marks":null,"ratio":0.0})"},
      {R"({"a":tru})", true, json::Unknown::Ignore,
       R"(ERR json: parse error at line 1, column 9: syntax error while parsing value - invalid literal; last read: )"
       R"("\"a\":tru}")"},
      {R"({"title":1,"a":"\x"})", false, json::Unknown::Ignore,
       R"(ERR json: parse error at line 1, column 18: syntax error while parsing value - invalid string: forbidden )"
       R"(character after backslash; last read: "\"\\x")"},
      {R"({"a":1e999})", false, json::Unknown::Ignore, R"(ERR json: number overflow parsing "1e999")"},
      {"  ", true, json::Unknown::Ignore,
       "ERR json: parse error at line 1, column 3: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {"\xEF\xBB\xBF{\"title\":\"bom\"}", false, json::Unknown::Ignore,
       R"({"title":"bom","count":0,"items":[],"marks":null,"ratio":0.0})"},
      {R"({"count":1.5})", false, json::Unknown::Ignore, R"(ERR json: number 1.5 out of range for field "count")"},
      {R"({"count":-9223372036854775809})", false, json::Unknown::Ignore,
       R"(ERR json: number -9.223372036854776e+18 out of range for field "count")"},
      {R"({"count":-0,"ratio":1e3})", false, json::Unknown::Ignore,
       R"({"title":"","count":0,"items":[],"marks":null,"ratio":1000.0})"},
      {R"({"items":[1]})", false, json::Unknown::Ignore,
       R"(ERR json: cannot decode number 1 into field "items" of type object)"},
      {R"({"items":[{"name":"a","zz":[1]}]})", false, json::Unknown::Ignore,
       R"({"title":"","count":0,"items":[{"name":"a","size":0}],"marks":null,"ratio":0.0})"},
      {R"({"items":[{"name":"a","zz":[1]}],"title":7})", false, json::Unknown::Refuse,
       R"(ERR json: unknown field "zz")"},
      {R"({"title":"t","surprise":1,"count":"x"})", false, json::Unknown::Refuse,
       R"(ERR json: unknown field "surprise")"},
      {R"({"count":"x","surprise":1})", false, json::Unknown::Refuse,
       R"(ERR json: cannot decode string into field "count" of type integer)"},
      {R"({"title":"a","title":1})", false, json::Unknown::Ignore,
       R"(ERR json: cannot decode number 1 into field "title" of type string)"},
      {R"({"title":1,"title":"a"})", false, json::Unknown::Ignore,
       R"({"title":"a","count":0,"items":[],"marks":null,"ratio":0.0})"},
      {R"({"title":"x","TITLE":"y","title":"z"})", false, json::Unknown::Ignore,
       R"({"title":"y","count":0,"items":[],"marks":null,"ratio":0.0})"},
      {R"({"marks":{"b":1,"a":"x","b":"y"}})", false, json::Unknown::Ignore,
       R"(ERR json: cannot decode string into field "marks" of type integer)"},
      {R"({"marks":{"a":"x","a":2,"c":3}})", false, json::Unknown::Ignore,
       R"({"title":"","count":0,"items":[],"marks":{"a":2,"c":3},"ratio":0.0})"},
      {R"({"title":"\u00e9\ud83d\ude00\"\/\t"})", false, json::Unknown::Ignore,
       "{\"title\":\"\xC3\xA9\xF0\x9F\x98\x80\\\"/\\t\",\"count\":0,\"items\":[],\"marks\":null,\"ratio\":0.0}"},
  };
  // Duplicates of one exact key keep the first one's place and the last one's value. So
  // "title":"x","TITLE":"y","title":"z" acts as title z followed by TITLE y, and gives "y". A
  // replaced value is not checked: "title":1 followed by "title":"a" succeeds. Where a document
  // holds both an unknown key and a value of the wrong type, the one that comes first is reported.
  // The integer below the 64-bit minimum is cited in floating-point form, as
  // -9.223372036854776e+18.
  for (const auto& c : cases) {
    auto r = c.first ? json::DecodeFirst<Doc>(c.doc, c.unknown) : json::Decode<Doc>(c.doc, c.unknown);
    EXPECT_EQ(r ? json::Encode(*r) : "ERR " + r.error().text(), c.want) << c.doc;
    if (!r) {
      EXPECT_TRUE(Is(r.error(), Kind::Json)) << c.doc;
    }
  }
}

TEST(JsonDecode, ErrorsCiteLongTokensByAnExcerpt) {
  // A token can be most of a document of many megabytes; the error cites its
  // start and its length. A number is refused by its length before it is
  // parsed at all (the C library of the Windows build reads a long number in
  // time that grows with its square), the longest allowed goes through.
  const std::string digits(4096, '1');
  // The expected positions follow from this length. The 10 bytes of {"title":" and 65536 letters
  // put the end of the text at column 65547, and the token with its opening quote is 65537 bytes.
  const std::string letters(64 * 1024, 'a');
  // An excerpt is 64 bytes long. A string token spends one of them on its opening quote, leaving
  // 63 letters, while an unknown key is cited without that quote and shows 64.
  const std::string a63 = std::string(63, 'a'), a64 = std::string(64, 'a');
  struct Case {
    const char* name;
    std::string doc;
    json::Unknown unknown;
    std::string want;
  } cases[] = {
      {"a number that overflows", digits, json::Unknown::Ignore,
       R"(json: number overflow parsing ")" + std::string(64, '1') + R"("... (4096 bytes))"},
      {"a number of 32 MiB", R"({"count":)" + std::string(32 << 20, '7') + "}", json::Unknown::Ignore,
       R"(json: a number of more than 4096 characters: ")" + std::string(64, '7') + R"("... (33554432 bytes))"},
      {"a long number in a string is a string", R"({"title":")" + std::string(8192, '1') + R"(","count":1.5})",
       json::Unknown::Ignore, R"(json: number 1.5 out of range for field "count")"},
      {"an escaped quote does not end the string", R"({"title":"\")" + std::string(8192, '1') + R"(","count":-})",
       json::Unknown::Ignore,
       "json: parse error at line 1, column 8216: syntax error while parsing value - invalid "
       R"(number; expected digit after '-'; last read: "-}")"},
      {"a string that never ends", R"({"title":")" + letters, json::Unknown::Ignore,
       "json: parse error at line 1, column 65547: syntax error while parsing value - invalid string: missing "
       R"(closing quote; last read: "\")" +
           a63 + R"("... (65537 bytes))"},
      {"a control character at the end of a long string", R"({"title":")" + letters + "\x01", json::Unknown::Ignore,
       "json: parse error at line 1, column 65547: syntax error while parsing value - invalid string: control "
       R"(character U+0001 (SOH) must be escaped to \u0001; last read: "\")" +
           a63 + R"("... (65545 bytes))"},
      {"a long key that is not a field", R"({")" + letters + R"(":1})", json::Unknown::Refuse,
       R"(json: unknown field ")" + a64 + R"("... (65536 bytes))"},
      {"a long number out of an integer's range", R"({"count":1.)" + std::string(4000, '0') + "1}",
       json::Unknown::Ignore, R"(json: number 1.0 out of range for field "count")"},
  };
  // The 4096-digit row sits exactly on the length limit, so it gets as far as the overflow error.
  // The number with 4000 zeros has 4003 characters and is parsed too; its final 1 is lost in a
  // double, so the error cites 1.0.
  for (const auto& c : cases) {
    // Labels a failure with the short name, since a document here can be 32 MiB.
    SCOPED_TRACE(c.name);
    auto r = json::Decode<Doc>(c.doc, c.unknown);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_TRUE(Is(r.error(), Kind::Json));
  }
}

// `inner` wrapped in `levels` arrays, or objects with the key "a".
std::string nest(std::size_t levels, bool objects, std::string_view inner = "1") {
  std::string out;
  // For example, two levels of objects around "1" give {"a":{"a":1}}; zero levels give inner
  // unchanged.
  for (std::size_t i = 0; i < levels; ++i) out += objects ? R"({"a":)" : "[";
  out += inner;
  out.append(levels, objects ? '}' : ']');
  return out;
}

TEST(JsonDecode, NestingBeyondTheLimitIsRefusedWhereverItIs) {
  // The level counts below are written for a limit of 32; if the limit changes, this stops the
  // build until they are adjusted.
  static_assert(json::kMaxDepth == 32);
  const std::string tooDeep = "json: nesting deeper than 32 levels";
  for (bool objects : {false, true}) {
    // Levels counted from the document's top: the record's own object is the first.
    for (auto [levels, ok] : {std::pair{31u, true}, std::pair{32u, false}, std::pair{100'000u, false}}) {
      const std::string deep = nest(levels, objects);
      // In the first two documents the record's object is one level, so 31 more reach 32 and pass,
      // while 32 more make 33 and fail. In the third, the record, the list and its element already
      // take three levels, so levels - 2 reaches the same totals: 3 + 29 = 32 and 3 + 30 = 33.
      for (const std::string& doc : {R"({"other":)" + deep + "}", R"({"title":"t","other":)" + deep + R"(,"title":1})",
                                     R"({"items":[{"name":"x","zz":)" + nest(levels - 2, objects) + "}]}"}) {
        for (bool first : {false, true}) {
          auto r = first ? json::DecodeFirst<Outer>(doc) : json::Decode<Outer>(doc);
          if (ok) {
            // The second document also has a number for title, so it fails even at an allowed
            // depth. Only the nesting error is ruled out here.
            EXPECT_TRUE(r.has_value() || r.error().text() != tooDeep) << levels << " " << doc.substr(0, 40);
          } else {
            ASSERT_FALSE(r.has_value()) << levels << " " << doc.substr(0, 40);
            // Also holds for the document whose title has the wrong type: the nesting error is the
            // one reported.
            EXPECT_EQ(r.error().text(), tooDeep);
            EXPECT_TRUE(Is(r.error(), Kind::Json));
          }
        }
      }
    }
    // Here the nested value is the whole document, with no record around it, so 33 levels are
    // needed to pass the limit. The array form could not be an Outer anyway, yet the depth is what
    // gets reported.
    auto top = json::Decode<Outer>(nest(33, objects));
    ASSERT_FALSE(top.has_value());
    EXPECT_EQ(top.error().text(), tooDeep);
  }
  // A syntax error before the deep part still comes first.
  auto r = json::Decode<Outer>(R"({"a":tru,"b":)" + nest(40, false) + "}");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("invalid literal"), std::string::npos) << r.error().text();
}

// A list of records that are large beside their shortest text, "{}".
struct Wide {
  std::string A, B, C, D, E, F;
};
constexpr auto jsonFields(const Wide*) {
  return std::tuple{json::Field{"a", &Wide::A}, json::Field{"b", &Wide::B}, json::Field{"c", &Wide::C},
                    json::Field{"d", &Wide::D}, json::Field{"e", &Wide::E}, json::Field{"f", &Wide::F}};
}
struct LargeList {
  std::vector<Wide> List;
};
constexpr auto jsonFields(const LargeList*) { return std::tuple{json::Field{"list", &LargeList::List}}; }

TEST(JsonDecode, DecodedSizeStaysWithinAMultipleOfTheText) {
  // Each "{}," of three bytes would become a record of six strings.
  std::string doc = R"({"list":[{})";
  // With the one already in the text this makes 200,001 records in about 600 KB. If a std::string
  // takes 32 bytes, as is common, a Wide takes at least 192 bytes for each three bytes of text, 64
  // times as much.
  for (int i = 0; i < 200'000; ++i) doc += ",{}";
  doc += "]}";
  auto r = json::Decode<LargeList>(doc);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "json: document too large to decode");
  // The same count of small records fits.
  std::string small = R"({"items":[{})";
  for (int i = 0; i < 200'000; ++i) small += ",{}";
  small += "]}";
  // An Inner holds one string and one integer, far less than a Wide, so the same number of
  // elements stays within the bound. It is the decoded size that is limited, not the length of the
  // list.
  auto ok = json::Decode<Outer>(small);
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->Items.size(), 200'001u);
}

}  // namespace
}  // namespace base
