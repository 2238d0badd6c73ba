/*
 * Checks an updater configuration and supplies its fallbacks. The check walks the server list,
 * base server first, and splits each entry with the URL parser, whose flags and host help decide
 * whether the entry is acceptable. The parser narrows one view of the text from the outside in, so
 * user info, query and fragment survive as flags alone.
 */
#include "updater/config.h"

#include "base/text.h"

namespace updater {

namespace {

bool validScheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Checks the form of percent escapes without decoding them. The length test comes first, so "%4"
// fails before anything past its end is read.
bool validEscapes(std::string_view s) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && (i + 2 >= s.size() || !hex(s[i + 1]) || !hex(s[i + 2]))) return false;
  }
  return true;
}

base::Error badURL(std::string_view text, std::string_view why) {
  return base::Error("parse " + base::Quote(text) + ": " + std::string(why));
}

}  // namespace

bool IsLoopbackHost(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

base::Result<URL> ParseURL(std::string_view text) {
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would be rejected as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return base::Fail(badURL(text, "invalid control character in URL"));
  }
  URL u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  // A scheme is the text before the first ":" when no "/", "?" appears earlier.
  if (auto colon = rest.find(':'); colon != std::string_view::npos && colon < rest.find_first_of("/?")) {
    if (colon == 0) return base::Fail(badURL(text, "missing protocol scheme"));
    std::string_view scheme = rest.substr(0, colon);
    if (validScheme(scheme)) {
      u.scheme = base::ToLowerASCII(scheme);
      rest = rest.substr(colon + 1);
    } else {
      return base::Fail(badURL(text, "first path segment in URL cannot contain colon"));
    }
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    if (!validEscapes(rest.substr(q + 1))) return base::Fail(badURL(text, "invalid URL escape"));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    u.path = end == std::string_view::npos ? "" : std::string(rest.substr(end));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.hasUser = true;
      authority = authority.substr(at + 1);
    }
    std::string_view hostport = authority;
    std::string_view port;
    // Brackets are handled before the search for a port colon because an IPv6 address has colons
    // of its own. For "[::1]:8080" the bracket closes at index 4, which gives host "::1" and port
    // "8080".
    if (hostport.starts_with("[")) {
      auto close = hostport.find(']');
      if (close == std::string_view::npos) return base::Fail(badURL(text, "missing ']' in host"));
      std::string_view after = hostport.substr(close + 1);
      if (!after.empty() && after.front() != ':') return base::Fail(badURL(text, "invalid port after host"));
      port = after.empty() ? "" : after.substr(1);
      hostport = hostport.substr(1, close - 1);
    } else if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
      port = hostport.substr(colon + 1);
      hostport = hostport.substr(0, colon);
    }
    for (char c : port) {
      if (c < '0' || c > '9') return base::Fail(badURL(text, "invalid port " + base::Quote(port)));
    }
    if (!validEscapes(hostport)) return base::Fail(badURL(text, "invalid URL escape"));
    u.host = std::string(hostport);
    u.port = std::string(port);
  } else {
    // Text without "//" still parses, with an empty host; validate() relies on that to turn it
    // away.
    u.path = std::string(rest);
  }
  if (!validEscapes(u.path)) return base::Fail(badURL(text, "invalid URL escape"));
  return u;
}

base::Result<> Config::validate() const {
  // A mirror is trusted no more than the first server: each passes the same checks.
  for (const std::string& server : serversOf(*this)) {
    auto u = ParseURL(server);
    if (!u || u->host.empty() || u->hasUser || u->hasQuery || u->hasFragment) {
      return base::Fail("invalid release server URL");
    }
    if (u->scheme != "https" && !(u->scheme == "http" && IsLoopbackHost(u->host))) {
      return base::Fail("release server requires HTTPS (HTTP is allowed only on loopback)");
    }
  }
  if (RateLimit < 0 || Retry.rounds < 1) return base::Fail("invalid updater configuration");
  if (InstallDir.empty() || (Channel != "stable" && Channel != "beta") || PublicKey.size() != 32 || KeyRotation < 0) {
    return base::Fail("invalid updater configuration");
  }
  return {};
}

// BaseURL is included even when empty, so validate() has at least one server to check and rejects
// the empty one for its missing host.
std::vector<std::string> serversOf(const Config& c) {
  std::vector<std::string> servers{c.BaseURL};
  servers.insert(servers.end(), c.Mirrors.begin(), c.Mirrors.end());
  return servers;
}

std::shared_ptr<HttpClient> clientOf(const Config& c) {
  return c.Client ? c.Client : NewHttpClient(kDefaultRequestTimeout);
}

// The reference does not share ownership: when Files is set, something must keep that object alive
// while the reference is in use.
FileServices& filesOf(const Config& c) { return c.Files ? *c.Files : *PlatformFileServices(); }

}  // namespace updater
