#include "base/path.h"

#include <vector>

namespace base {

std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace base

namespace base {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A fully qualified Windows path taken apart: its root ("C:" or
// "UNC\server\share") and its components, "." and ".." already applied.
struct qualifiedPath {
  std::string root;
  std::vector<std::string> parts;
};

// Appends the "\"-or-"/"-separated components of text to p.
void addComponents(qualifiedPath& p, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    std::string_view part = text.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!p.parts.empty()) p.parts.pop_back();
      continue;
    }
    p.parts.emplace_back(part);
  }
}

bool isDrivePrefix(std::string_view s) { return s.size() >= 2 && isLetter(s[0]) && s[1] == ':'; }

// Takes a path apart when it is fully qualified ("C:\..." or "\\server\share..."),
// also in the extended form; false for anything else.
bool qualify(std::string_view s, qualifiedPath& out) {
  if (s.starts_with("\\\\?\\UNC\\")) {
    s.remove_prefix(8);
  } else if (s.starts_with("\\\\?\\")) {
    s.remove_prefix(4);
    return isDrivePrefix(s) && s.size() >= 3 && isSeparator(s[2]) && qualify(s, out);
  } else if (s.size() >= 2 && isSeparator(s[0]) && isSeparator(s[1])) {
    s.remove_prefix(2);
  } else if (isDrivePrefix(s) && s.size() >= 3 && isSeparator(s[2])) {
    out.root = std::string(s.substr(0, 2));
    addComponents(out, s.substr(3));
    return true;
  } else {
    return false;
  }
  // The server and the share name are the root of a UNC path.
  qualifiedPath names;
  size_t i = 0;
  for (int k = 0; k < 2 && i < s.size(); ++k) {
    size_t end = i;
    while (end < s.size() && !isSeparator(s[end])) ++end;
    names.parts.emplace_back(s.substr(i, end - i));
    i = end + 1;
  }
  if (names.parts.empty() || names.parts[0].empty()) return false;
  out.root = "UNC";
  for (const auto& n : names.parts) out.root += "\\" + n;
  addComponents(out, i < s.size() ? s.substr(i) : std::string_view());
  return true;
}

}  // namespace

std::string ExtendedPath(std::string_view path, std::string_view currentDir) {
  if (path.starts_with("\\\\?\\")) return std::string(path);
  std::string s(path);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  if (s.starts_with("\\\\.\\") || s.starts_with("\\\\?\\")) return s;

  qualifiedPath q;
  if (!qualify(s, q)) {
    qualifiedPath base;
    std::string_view rest = s;
    if (isDrivePrefix(s)) {
      // "D:a": inside the current directory when that is on drive D.
      rest.remove_prefix(2);
      if (!qualify(currentDir, base) || base.root.size() != 2 || upperASCII(base.root[0]) != upperASCII(s[0])) {
        base = qualifiedPath{s.substr(0, 2), {}};
      }
    } else if (!qualify(currentDir, base)) {
      return s;  // nothing to resolve against: left to the system
    } else if (!s.empty() && s[0] == '\\') {
      base.parts.clear();  // "\a": at the root of the current drive or share
    }
    q = std::move(base);
    addComponents(q, rest);
  }
  std::string out = "\\\\?\\" + q.root;
  if (q.parts.empty() && q.root.size() == 2) out += '\\';
  for (const auto& p : q.parts) out += "\\" + p;
  return out;
}

}  // namespace base
