// JSON documents shaped to cost a decoder as much as possible for their size:
// deep nesting, millions of keys, huge arrays and long strings. Each is an
// object that also carries empty "payload" and "signature" keys, so that it
// reads as a (badly signed) release envelope, and is exactly `size` bytes
// long (for any size of at least 64).
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

enum class JsonShape { NestedArrays, NestedObjects, ManyKeys, WideArray, LongString };

inline const char* ShapeName(JsonShape s) {
  switch (s) {
    case JsonShape::NestedArrays:
      return "nested arrays";
    case JsonShape::NestedObjects:
      return "nested objects";
    case JsonShape::ManyKeys:
      return "many keys";
    case JsonShape::WideArray:
      return "wide array";
    case JsonShape::LongString:
      return "long string";
  }
  return "?";
}

inline std::string HostileJson(JsonShape shape, std::size_t size) {
  std::string out = R"({"payload":"","signature":"",)";
  out.reserve(size);
  // Room left for the shape, before the closing brace.
  auto room = [&] { return size - out.size() - 1; };
  switch (shape) {
    case JsonShape::NestedArrays: {
      out += R"("x":)";
      const std::size_t n = room() / 2;
      out.append(n, '[');
      out.append(n, ']');
      break;
    }
    case JsonShape::NestedObjects: {
      out += R"("x":)";
      // {"a":{"a":...{}...}}: 5 bytes open, 1 close per level, and "{}" innermost.
      const std::size_t n = (room() - 2) / 6;
      for (std::size_t i = 0; i < n; ++i) out += R"({"a":)";
      out += "{}";
      out.append(n, '}');
      break;
    }
    case JsonShape::ManyKeys: {
      // "k<number>":0, with distinct keys.
      for (std::size_t i = 0;; ++i) {
        std::string member = "\"k" + std::to_string(i) + "\":0,";
        if (member.size() + 8 > room()) break;
        out += member;
      }
      out += R"("end":0)";
      break;
    }
    case JsonShape::WideArray: {
      out += R"("x":[0)";
      while (room() >= 3) out += ",0";
      out += ']';
      break;
    }
    case JsonShape::LongString: {
      out += R"("x":")";
      out.append(room() - 1, 'a');
      out += '"';
      break;
    }
  }
  // Pad with spaces up to the exact size.
  out.append(size - out.size() - 1, ' ');
  out += '}';
  return out;
}

}  // namespace testsupport
