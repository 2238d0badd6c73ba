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
// Encoding writes keys in field order, map keys sorted, an empty map as null,
// and escapes <, > and & (HTML-safe), in compact or two-space-indented form.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

std::string typeName(const Value& v);
Error typeError(const Value& v, std::string_view want, std::string_view path);

// Appends `s` as a JSON string with HTML-safe escaping.
void writeString(std::string& out, std::string_view s);

template <class T>
Result<> decode(const Value& v, T& out, Unknown unknown, std::string_view path);

template <Record R>
Result<> decodeRecord(const Value& v, R& out, Unknown unknown, std::string_view path) {
  if (v.is_null()) return {};
  if (!v.is_object()) return Fail(typeError(v, "object", path));
  constexpr auto fields = jsonFields(static_cast<const R*>(nullptr));
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    // Exact match first, then a case-insensitive one, in field order.
    int match = -1, index = 0;
    std::apply([&](const auto&... f) { ((match < 0 && f.key == key ? match = index : 0, ++index), ...); }, fields);
    index = 0;
    if (match < 0) {
      std::apply([&](const auto&... f) { ((match < 0 && EqualFoldASCII(f.key, key) ? match = index : 0, ++index), ...); },
                 fields);
    }
    if (match < 0) {
      if (unknown == Unknown::Refuse) return Fail(Error("json: unknown field " + Quote(key), Kind::Json));
      continue;
    }
    Result<> st;
    index = 0;
    std::apply(
        [&](const auto&... f) {
          ((index++ == match ? (void)(st = decode(it.value(), out.*(f.member), unknown, f.key)) : void()), ...);
        },
        fields);
    if (!st) return st;
  }
  return {};
}

template <class Int>
Result<> decodeInteger(const Value& v, Int& out, std::string_view path) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    auto n = v.get<std::int64_t>();
    if (n >= std::numeric_limits<Int>::min() && n <= std::numeric_limits<Int>::max()) {
      out = static_cast<Int>(n);
      return {};
    }
  } else if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      out = static_cast<Int>(n);
      return {};
    }
  } else if (!v.is_number()) {
    return Fail(typeError(v, "integer", path));
  }
  return Fail(Error("json: number " + v.dump() + " out of range for field " + Quote(path), Kind::Json));
}

template <class T>
Result<> decode(const Value& v, T& out, Unknown unknown, std::string_view path) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_null()) return {};
    if (!v.is_string()) return Fail(typeError(v, "string", path));
    out = v.get_ref<const std::string&>();
    return {};
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_string()) return Fail(typeError(v, "Base64 string", path));
    auto b = Base64Decode(v.get_ref<const std::string&>());
    if (!b) return Fail(Error("json: illegal Base64 data in field " + Quote(path), Kind::Json));
    out = std::move(*b);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return Fail(typeError(v, "boolean", path));
    out = v.get<bool>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return decodeInteger(v, out, path);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_null()) return {};
    if (!v.is_number()) return Fail(typeError(v, "number", path));
    out = v.get<T>();
    return {};
  } else if constexpr (IsVector<T>::value) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_array()) return Fail(typeError(v, "array", path));
    out.clear();
    out.resize(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      TRY(decode(v[i], out[i], unknown, path));
    }
    return {};
  } else if constexpr (IsMap<T>::value) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_object()) return Fail(typeError(v, "object", path));
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename T::mapped_type item{};
      TRY(decode(it.value(), item, unknown, path));
      out[it.key()] = std::move(item);
    }
    return {};
  } else {
    static_assert(Record<T>, "no JSON coding for this type");
    return decodeRecord(v, out, unknown, path);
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

Result<Value> parse(std::string_view text, bool wholeInput);

}  // namespace detail

// Decodes a text that holds exactly one JSON value.
template <class T>
Result<T> Decode(std::string_view text, Unknown unknown = Unknown::Ignore) {
  auto v = TRY(detail::parse(text, true));
  T out{};
  TRY(detail::decode(v, out, unknown, ""));
  return out;
}

// Decodes the first JSON value of a text; whatever follows it is not read.
template <class T>
Result<T> DecodeFirst(std::string_view text, Unknown unknown = Unknown::Ignore) {
  auto v = TRY(detail::parse(text, false));
  T out{};
  TRY(detail::decode(v, out, unknown, ""));
  return out;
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
