#include "base/json.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct Inner {
  std::string Name;
  std::int64_t Size = 0;
};
constexpr auto jsonFields(const Inner*) {
  return std::tuple{json::Field{"name", &Inner::Name}, json::Field{"size", &Inner::Size}};
}

struct Outer {
  std::string Title;
  std::string Note;
  int Count = 0;
  bool Flag = false;
  std::vector<Inner> Items;
  std::map<std::string, std::int64_t> Marks;
  Bytes Blob;
  std::vector<std::string> Tags;
  std::string NotCoded;  // not listed: never written or read
};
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
  EXPECT_EQ(json::Encode(o),
            R"({"title":"a\u003cb\u003e\u0026c","count":3,"flag":false,"items":[{"name":"x","size":1}],"marks":null})");
  o.Marks = {{"stable", 4}, {"beta", 2}};
  o.Note = "n";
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
  EXPECT_EQ(json::Indent(R"({"a":[],"b":{},"c":"x,{:}"})"), "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": \"x,{:}\"\n}");
}

TEST(JsonDecode, RoundTrip) {
  Outer o;
  o.Title = "<t>";
  o.Note = "n";
  o.Count = -5;
  o.Flag = true;
  o.Items = {{"x", 1}, {"y", 1LL << 40}};
  o.Marks = {{"beta", 2}};
  o.Blob = {0, 255};
  o.Tags = {"a", "b"};
  auto back = json::Decode<Outer>(json::Encode(o));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(json::Encode(*back), json::Encode(o));
}

TEST(JsonDecode, KeysMatchWithoutCasePreferringExactAndUnknownKeysAreIgnored) {
  auto o = json::Decode<Outer>(R"({"TITLE":"upper","Count":2,"other":[1,2],"items":[{"NAME":"n","Extra":1}]})");
  ASSERT_TRUE(o.has_value()) << o.error().text();
  EXPECT_EQ(o->Title, "upper");
  EXPECT_EQ(o->Count, 2);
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
  EXPECT_TRUE(json::Decode<Outer>(R"({"ITEMS":[{"NAME":"x"}]})", json::Unknown::Refuse).has_value());
}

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
  for (const auto& c : cases) {
    auto r = json::Decode<Inner>(c.doc);
    EXPECT_EQ(r.has_value(), c.ok) << c.doc;
    if (!r) {
      EXPECT_TRUE(Is(r.error(), Kind::Json));
    }
  }
  EXPECT_FALSE(json::Decode<Outer>(R"({"count":2147483648})").has_value());
  EXPECT_TRUE(json::Decode<Outer>(R"({"count":-2147483648})").has_value());
}

TEST(JsonDecode, TypeAndSyntaxErrors) {
  for (const char* doc : {R"({"title":1})", R"({"items":{}})", R"({"flag":"yes"})", R"([])", R"({"title":"x")",
                          R"({"blob":"!!"})", "", R"({} {})"}) {
    auto r = json::Decode<Outer>(doc);
    ASSERT_FALSE(r.has_value()) << doc;
    EXPECT_TRUE(Is(r.error(), Kind::Json)) << doc;
    EXPECT_EQ(r.error().text().rfind("json: ", 0), 0u) << r.error().text();
  }
}

TEST(JsonDecode, FirstValueOnlyReadsTheFirstValue) {
  auto r = json::DecodeFirst<Inner>(R"({"name":"a"} trailing garbage)");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->Name, "a");
  EXPECT_FALSE(json::Decode<Inner>(R"({"name":"a"} trailing garbage)").has_value());
  EXPECT_FALSE(json::DecodeFirst<Inner>("  ").has_value());
}

}  // namespace
}  // namespace base
