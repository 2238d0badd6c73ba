#include "base/json.h"

#include "base/error_text.h"
#include "base/text.h"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace base::json {
namespace detail {

namespace {

// What the decoded result of a text may hold, beyond a small allowance: a
// legitimate document decodes to about its own size (a manifest to less
// than twice), a list of empty records to far more.
constexpr std::size_t kBudgetFactor = 16;
constexpr std::size_t kBudgetAllowance = 64 * 1024;

// The parser's message without its "[json.exception.parse_error.101] " prefix.
// The parser cites the token it stopped at whole, in single quotes after
// "last read: " or "parsing " (a number that overflows); `token` is that text
// as the parser gives it. Here it is cited as the decoder's other messages
// cite texts, and by an excerpt when it is long: the token can be most of the
// document. The message is never copied whole.
Error parserError(std::string_view what, std::optional<std::string_view> token = std::nullopt) {
  if (auto pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
  if (token) {
    for (std::string_view marker : {"last read: '", "parsing '"}) {
      const std::size_t at = what.find(marker);
      if (at == std::string_view::npos) continue;
      const std::size_t start = at + marker.size(), end = start + token->size();
      if (what.substr(start, token->size()) != *token || end >= what.size() || what[end] != '\'') continue;
      std::string text = "json: ";
      text += what.substr(0, start - 1);
      text += QuoteExcerpt(*token);
      text += CapErrorText(what.substr(end + 1), kMaxErrorText / 2);
      return Error(std::move(text), Kind::Json);
    }
  }
  return Error("json: " + CapErrorText(what, kMaxErrorText / 2), Kind::Json);
}

// A SAX handler that keeps nothing but the nesting depth and the parser's error.
class depthCheck {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return open(); }
  bool key(string_t&) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string& lastToken, const Value::exception& e) {
    error = parserError(e.what(), lastToken);
    return false;
  }

  std::optional<Error> error;

 private:
  bool open() {
    if (++depth_ <= kMaxDepth) return true;
    error = Error("json: nesting deeper than " + std::to_string(kMaxDepth) + " levels", Kind::Json);
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::size_t kMaxNumberChars = 4096;

// The first run of number characters outside strings longer than `limit`:
// a lexical look, before any parsing.
std::optional<std::string_view> longNumber(std::string_view text, std::size_t limit) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      run = 0;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      continue;
    }
    if (!isNumberChar(c)) {
      run = 0;
      continue;
    }
    if (++run > limit) {
      const std::size_t start = i + 1 - run;
      std::size_t end = i + 1;
      while (end < text.size() && isNumberChar(text[end])) ++end;
      return text.substr(start, end - start);
    }
  }
  return std::nullopt;
}

std::uint32_t hex4(std::string_view s, std::size_t pos) {
  std::uint32_t v = 0;
  for (std::size_t i = pos; i < pos + 4 && i < s.size(); ++i) {
    const char c = s[i];
    v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

}  // namespace

Result<> check(std::string_view text, bool wholeInput) {
  // The C library of the Windows build reads a number in time that grows
  // with the square of its length, and the parser hands it every number: a
  // document of one long number would keep it busy for hours. No number of
  // our formats comes near this length (a double's exact decimal form has
  // fewer than 800 digits).
  if (auto number = longNumber(text, kMaxNumberChars)) {
    return Fail(
        "json: a number of more than " + std::to_string(kMaxNumberChars) + " characters: " + QuoteExcerpt(*number),
        Kind::Json);
  }
  depthCheck handler;
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &handler, nlohmann::json::input_format_t::json, wholeInput);
  } catch (const nlohmann::json::exception& e) {
    return Fail(parserError(e.what()));
  }
  if (handler.error) return Fail(*handler.error);
  if (!ok) return Fail("json: malformed document", Kind::Json);
  return {};
}

std::string Number::text() const {
  switch (type) {
    case Type::Signed:
      return std::to_string(i);
    case Type::Unsigned:
      return std::to_string(u);
    case Type::Float:
      break;
  }
  return Value(d).dump();
}

Reader::Reader(std::string_view text) : s_(text), budget_(kBudgetFactor * text.size() + kBudgetAllowance) {
  // The parser skips a UTF-8 byte order mark at the start; so does the reader.
  if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

void Reader::skipSpace() {
  while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
}

char Reader::peek() {
  skipSpace();
  return pos_ < s_.size() ? s_[pos_] : '\0';
}

// The position of the next quote or backslash at or after `pos`, or the end.
std::size_t Reader::stringStop(std::size_t pos) const {
  while (pos < s_.size() && s_[pos] != '"' && s_[pos] != '\\') ++pos;
  return pos;
}

void Reader::skipString() {
  ++pos_;  // the opening quote
  for (;;) {
    pos_ = stringStop(pos_);
    if (pos_ >= s_.size()) return;
    if (s_[pos_] == '"') {
      ++pos_;
      return;
    }
    pos_ += 2;  // a backslash and the character it escapes
  }
}

std::string_view Reader::numberToken() {
  skipSpace();
  const std::size_t start = pos_;
  while (pos_ < s_.size() && isNumberChar(s_[pos_])) ++pos_;
  return s_.substr(start, pos_ - start);
}

void Reader::skipValue() {
  int depth = 0;
  for (;;) {
    const char c = peek();
    switch (c) {
      case '\0':
        return;
      case '{':
      case '[':
        ++depth, ++pos_;
        continue;
      case '}':
      case ']':
        ++pos_;
        if (--depth <= 0) return;
        continue;
      case ',':
      case ':':
        ++pos_;
        continue;
      case '"':
        skipString();
        break;
      default:
        // A number or one of the literals true, false and null.
        while (pos_ < s_.size() && (isNumberChar(s_[pos_]) || (s_[pos_] >= 'a' && s_[pos_] <= 'z'))) ++pos_;
    }
    if (depth == 0) return;
  }
}

std::string Reader::readString() {
  skipSpace();
  ++pos_;  // the opening quote
  std::string out;
  for (;;) {
    const std::size_t stop = stringStop(pos_);
    out.append(s_.substr(pos_, stop - pos_));
    pos_ = stop;
    if (pos_ >= s_.size()) return out;
    if (s_[pos_] == '"') {
      ++pos_;
      return out;
    }
    const char e = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
    pos_ += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t cp = hex4(s_, pos_);
        pos_ += 4;
        // The parser accepted the text, so a high surrogate is followed by "\u" and a low one.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const std::uint32_t low = hex4(s_, pos_ + 2);
          pos_ += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, cp);
        break;
      }
      default:
        out += e;  // '"', '\\' and '/'
    }
  }
}

Number Reader::readNumber() {
  const std::string_view token = numberToken();
  Number n;
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (token.find_first_of(".eE") == std::string_view::npos) {
    // Whole numbers keep their exact value when it fits 64 bits, as the parser's do.
    if (token.starts_with('-')) {
      if (auto [end, ec] = std::from_chars(first, last, n.i); ec == std::errc() && end == last) {
        n.type = Number::Type::Signed;
        return n;
      }
    } else if (auto [end, ec] = std::from_chars(first, last, n.u); ec == std::errc() && end == last) {
      n.type = Number::Type::Unsigned;
      return n;
    }
  }
  n.type = Number::Type::Float;
  n.d = std::strtod(std::string(token).c_str(), nullptr);
  return n;
}

bool Reader::readBool() {
  const bool value = peek() == 't';
  pos_ += value ? 4 : 5;
  return value;
}

void Reader::enter() {
  peek();
  ++pos_;
}

bool Reader::next() {
  const char c = peek();
  if (c == '}' || c == ']' || c == '\0') {
    ++pos_;
    return false;
  }
  if (c == ',') ++pos_;
  return true;
}

std::string Reader::readKey() {
  std::string key = readString();
  peek();
  ++pos_;  // the ':'
  return key;
}

std::string Reader::typeName() {
  switch (peek()) {
    case 'n':
      return "null";
    case 't':
    case 'f':
      return "boolean";
    case '"':
      return "string";
    case '[':
      return "array";
    case '{':
      return "object";
    default:
      break;
  }
  const std::size_t at = pos_;
  std::string text = "number " + readNumber().text();
  pos_ = at;
  return text;
}

Result<> Reader::charge(std::size_t bytes) {
  if (bytes > budget_) return Fail("json: document too large to decode", Kind::Json);
  budget_ -= bytes;
  return {};
}

Error typeError(Reader& r, std::string_view want, std::string_view path) {
  std::string text = "json: cannot decode " + r.typeName() + " into ";
  if (path.empty()) {
    text += want;
  } else {
    text += "field " + Quote(path) + " of type " + std::string(want);
  }
  return Error(std::move(text), Kind::Json);
}

Error unknownField(std::string_view key) { return Error("json: unknown field " + QuoteExcerpt(key), Kind::Json); }

void writeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // One UTF-8 sequence; an invalid byte becomes U+FFFD.
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; escape them like other encoders do.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

}  // namespace detail

std::string Indent(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool inString = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // Empty containers stay on one line.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace base::json
