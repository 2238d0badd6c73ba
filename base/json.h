// JSON coding of plain records.
//
// A record lists its fields once, in an ADL-found function beside it:
//
//   constexpr auto jsonFields(const State*) {
//     return std::tuple{json::Field{"version", &State::Version},
//                       json::Field{"previous", &State::Previous, json::Omit::Empty}};
//   }
//
// Decoding matches keys without regard to ASCII letter case (an exact match
// is preferred), ignores or refuses keys the record lacks, leaves missing
// fields as they were, treats null as "leave empty", and range-checks integers.
// A key given twice counts once, in the place of its first appearance, with
// the value of its last. Decoding reads the text where it stands and builds
// no tree of the document: what a record does not ask for is only skipped,
// nesting deeper than kMaxDepth is refused, and the decoded result may not
// outgrow a fixed multiple of the text, so memory stays within a small
// multiple of the text's size and time is linear, whatever its shape.
// Encoding writes keys in field order, map keys sorted, an empty map as null,
// and escapes <, > and & (HTML-safe), in compact or two-space-indented form.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/error.h"
#include "base/text.h"

namespace base::json {

enum class Omit { Never, Empty };
enum class Unknown { Ignore, Refuse };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Omit omit = Omit::Never;
};
// Spelled out for compilers without class template argument deduction for
// aggregates (clang before 17, which builds the fuzz targets).
template <class R, class M>
Field(std::string_view, M R::*) -> Field<R, M>;
template <class R, class M>
Field(std::string_view, M R::*, Omit) -> Field<R, M>;

using Value = nlohmann::ordered_json;

// Documents nested deeper than this many arrays and objects are refused
// before anything is decoded. The deepest value of any record read here (a
// manifest's chunk) sits five levels down.
inline constexpr int kMaxDepth = 32;

namespace detail {

template <class T>
concept Record = requires { jsonFields(static_cast<const T*>(nullptr)); };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

// A number as the JSON text writes it: a whole number that fits 64 bits keeps
// its exact value, anything else is a double.
struct Number {
  enum class Type { Signed, Unsigned, Float };
  Type type = Type::Signed;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string text() const;
};

// Walks a text that check() has accepted as well-formed JSON no deeper than
// kMaxDepth, so that nothing here needs to look for syntax errors. Values
// are read where they stand: the decoder never builds a tree of the
// document, and what a record does not ask for is only skipped over.
class Reader {
 public:
  explicit Reader(std::string_view text);

  // The first character of the next value or token ('\0' at the end).
  char peek();
  std::size_t position() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }

  void skipValue();
  std::string readString();
  Number readNumber();
  bool readBool();
  // Past the '{' or '[' of the value at the cursor.
  void enter();
  // Before each member or element: false, and past the closing bracket, at the end.
  bool next();
  // A member's key and its ':'.
  std::string readKey();

  // What the value at the cursor is, for error texts ("string", "number 1.5"...).
  std::string typeName();

  // Counts bytes the decoded result will hold; a document whose result would
  // outgrow a fixed multiple of its own size is refused.
  Result<> charge(std::size_t bytes);

 private:
  void skipSpace();
  std::size_t stringStop(std::size_t pos) const;
  void skipString();
  std::string_view numberToken();

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t budget_;
};

Error typeError(Reader& r, std::string_view want, std::string_view path);
Error unknownField(std::string_view key);

// Appends `s` as a JSON string with HTML-safe escaping.
void writeString(std::string& out, std::string_view s);

// Parses the text (all of it, or only its first value) without keeping any
// of it, so that syntax errors come first and with the parser's own words,
// and refuses nesting deeper than kMaxDepth.
Result<> check(std::string_view text, bool wholeInput);

template <class T>
Result<> decode(Reader& r, T& out, Unknown unknown, std::string_view path);

// One distinct key of an object (exact spelling), as a JSON object holds it:
// in the place of its first appearance, with the value of its last.
struct Member {
  std::string key;
  std::size_t order = 0;  // the key's first appearance among all of the object's keys
  std::size_t value = 0;  // the reader's position of the key's last value
  int field = 0;
};
struct Dropped {
  std::size_t order = 0;
  std::string key;
};

// Reads the members of the object at the cursor, leaving the cursor after it.
// `keep(key)` gives a member's field index or -1 to drop it; the first
// dropped key is remembered in `dropped`. Values are skipped, not read.
template <class Keep>
Result<std::vector<Member>> members(Reader& r, const Keep& keep, std::optional<Dropped>& dropped) {
  constexpr std::size_t kLinearSearch = 8;
  std::vector<Member> list;
  std::unordered_map<std::string, std::size_t> index;  // built once the list is longer than kLinearSearch
  r.enter();
  for (std::size_t order = 0; r.next(); ++order) {
    std::string key = r.readKey();
    const int field = keep(std::string_view(key));
    if (field < 0) {
      if (!dropped) dropped = Dropped{order, std::move(key)};
      r.skipValue();
      continue;
    }
    std::size_t found = list.size();
    if (list.size() <= kLinearSearch) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].key == key) found = i;
      }
    } else if (auto it = index.find(key); it != index.end()) {
      found = it->second;
    }
    if (found == list.size()) {
      TRY(r.charge(sizeof(Member) + 64 + 2 * key.size()));
      list.push_back(Member{std::move(key), order, 0, field});
      if (list.size() > kLinearSearch) {
        if (index.empty()) {
          for (std::size_t i = 0; i < list.size(); ++i) index.emplace(list[i].key, i);
        } else {
          index.emplace(list.back().key, found);
        }
      }
    }
    list[found].value = r.position();
    r.skipValue();
  }
  return list;
}

// The index of the field a key names: the exact spelling first, then a match
// without regard to ASCII letter case, in field order; -1 for none.
template <class Fields>
int fieldIndex(const Fields& fields, std::string_view key) {
  int match = -1, index = 0;
  std::apply([&](const auto&... f) { ((match < 0 && f.key == key ? match = index : 0, ++index), ...); }, fields);
  index = 0;
  if (match < 0) {
    std::apply([&](const auto&... f) { ((match < 0 && EqualFoldASCII(f.key, key) ? match = index : 0, ++index), ...); },
               fields);
  }
  return match;
}

template <Record R>
Result<> decodeRecord(Reader& r, R& out, Unknown unknown, std::string_view path) {
  const char c = r.peek();
  if (c == 'n') {
    r.skipValue();
    return {};
  }
  if (c != '{') return Fail(typeError(r, "object", path));
  constexpr auto fields = jsonFields(static_cast<const R*>(nullptr));
  std::optional<Dropped> dropped;
  const auto list = TRY(members(
      r, [&](std::string_view key) { return fieldIndex(fields, key); }, dropped));
  const std::size_t end = r.position();
  const bool refuse = dropped && unknown == Unknown::Refuse;
  for (const Member& m : list) {
    if (refuse && dropped->order < m.order) break;
    r.seek(m.value);
    Result<> st;
    int index = 0;
    std::apply(
        [&](const auto&... f) {
          ((index++ == m.field ? (void)(st = decode(r, out.*(f.member), unknown, f.key)) : void()), ...);
        },
        fields);
    if (!st) return st;
  }
  if (refuse) return Fail(unknownField(dropped->key));
  r.seek(end);
  return {};
}

template <class Int>
Result<> decodeInteger(Reader& r, Int& out, std::string_view path) {
  const char c = r.peek();
  if (c == 'n') {
    r.skipValue();
    return {};
  }
  if (c != '-' && (c < '0' || c > '9')) return Fail(typeError(r, "integer", path));
  const Number n = r.readNumber();
  if (n.type == Number::Type::Signed) {
    if (n.i >= std::numeric_limits<Int>::min() && n.i <= std::numeric_limits<Int>::max()) {
      out = static_cast<Int>(n.i);
      return {};
    }
  } else if (n.type == Number::Type::Unsigned) {
    if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(n.u);
      return {};
    }
  }
  return Fail(Error("json: number " + n.text() + " out of range for field " + Quote(path), Kind::Json));
}

template <class T>
Result<> decode(Reader& r, T& out, Unknown unknown, std::string_view path) {
  const char c = r.peek();
  if constexpr (std::is_same_v<T, std::string>) {
    if (c == 'n') {
      r.skipValue();
      return {};
    }
    if (c != '"') return Fail(typeError(r, "string", path));
    out = r.readString();
    if (out.size() >= sizeof(std::string)) TRY(r.charge(out.size()));
    return {};
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if (c == 'n') {
      r.skipValue();
      out.clear();
      return {};
    }
    if (c != '"') return Fail(typeError(r, "Base64 string", path));
    auto b = Base64Decode(r.readString());
    if (!b) return Fail(Error("json: illegal Base64 data in field " + Quote(path), Kind::Json));
    TRY(r.charge(b->size()));
    out = std::move(*b);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (c == 'n') {
      r.skipValue();
      return {};
    }
    if (c != 't' && c != 'f') return Fail(typeError(r, "boolean", path));
    out = r.readBool();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return decodeInteger(r, out, path);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (c == 'n') {
      r.skipValue();
      return {};
    }
    if (c != '-' && (c < '0' || c > '9')) return Fail(typeError(r, "number", path));
    const Number n = r.readNumber();
    out = n.type == Number::Type::Signed     ? static_cast<T>(n.i)
          : n.type == Number::Type::Unsigned ? static_cast<T>(n.u)
                                             : static_cast<T>(n.d);
    return {};
  } else if constexpr (IsVector<T>::value) {
    if (c == 'n') {
      r.skipValue();
      out.clear();
      return {};
    }
    if (c != '[') return Fail(typeError(r, "array", path));
    out.clear();
    r.enter();
    while (r.next()) {
      TRY(r.charge(sizeof(typename T::value_type)));
      out.emplace_back();
      TRY(decode(r, out.back(), unknown, path));
    }
    return {};
  } else if constexpr (IsMap<T>::value) {
    if (c == 'n') {
      r.skipValue();
      out.clear();
      return {};
    }
    if (c != '{') return Fail(typeError(r, "object", path));
    std::optional<Dropped> none;
    auto list = TRY(members(
        r, [](std::string_view) { return 0; }, none));
    const std::size_t end = r.position();
    for (Member& m : list) {
      r.seek(m.value);
      typename T::mapped_type item{};
      TRY(decode(r, item, unknown, path));
      TRY(r.charge(sizeof(typename T::value_type) + 32 + m.key.size()));
      out[std::move(m.key)] = std::move(item);
    }
    r.seek(end);
    return {};
  } else {
    static_assert(Record<T>, "no JSON coding for this type");
    return decodeRecord(r, out, unknown, path);
  }
}

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

template <class T>
void encode(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    writeString(out, v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    out += '"';
    out += Base64Encode(v);
    out += '"';
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    out += Value(v).dump();
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      encode(out, v[i]);
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    if (v.empty()) {
      out += "null";
      return;
    }
    out += '{';
    bool first = true;
    for (const auto& [k, item] : v) {  // std::map keeps keys sorted
      if (!first) out += ',';
      first = false;
      writeString(out, k);
      out += ':';
      encode(out, item);
    }
    out += '}';
  } else {
    static_assert(Record<T>, "no JSON coding for this type");
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& member = v.*(f.member);
                if (f.omit == Omit::Empty && isEmpty(member)) return;
                if (!first) out += ',';
                first = false;
                writeString(out, f.key);
                out += ':';
                encode(out, member);
              }(),
              ...);
        },
        jsonFields(static_cast<const T*>(nullptr)));
    out += '}';
  }
}

template <class T>
Result<T> decodeText(std::string_view text, bool wholeInput, Unknown unknown) {
  TRY(check(text, wholeInput));
  Reader r(text);
  T out{};
  TRY(decode(r, out, unknown, ""));
  return out;
}

}  // namespace detail

// Decodes a text that holds exactly one JSON value.
template <class T>
Result<T> Decode(std::string_view text, Unknown unknown = Unknown::Ignore) {
  return detail::decodeText<T>(text, true, unknown);
}

// Decodes the first JSON value of a text; whatever follows it is not read.
template <class T>
Result<T> DecodeFirst(std::string_view text, Unknown unknown = Unknown::Ignore) {
  return detail::decodeText<T>(text, false, unknown);
}

// Compact form: no spaces, no final line break.
template <class T>
std::string Encode(const T& v) {
  std::string out;
  detail::encode(out, v);
  return out;
}

// Re-indents compact JSON with two spaces per level, "key": value, no final line break.
std::string Indent(std::string_view compact);

template <class T>
std::string EncodeIndented(const T& v) {
  return Indent(Encode(v));
}

}  // namespace base::json
