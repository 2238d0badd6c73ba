#include "updater/manifest.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto.h"
#include "base/error_text.h"
#include "base/path.h"
#include "base/text.h"
#include "updater/manifest_json.h"
#include "updater/messages.h"

namespace updater {

namespace {

bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The names Windows takes for a device in every directory: CON, NUL, PRN, AUX,
// and COM or LPT followed by a digit or by a superscript one, two or three
// (U+00B9, U+00B2, U+00B3), whatever follows the first "." and with any spaces
// before it ("CON .txt" is the console too).
bool isDeviceName(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "CON" || upper == "NUL" || upper == "PRN" || upper == "AUX") return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  std::string_view number = std::string_view(upper).substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";
}

// A path of any length is cited by an excerpt: a manifest's texts are only
// bounded by the size of the envelope.
base::Error invalidFile(std::string_view path) {
  return base::Error(invalidFileMessage(base::QuoteExcerpt(path, base::kPathExcerptBytes)));
}

}  // namespace

bool IsDirectoryName(std::string_view s) {
  if (s.empty() || s.size() > 96 || !isAlnum(s.front())) return false;
  for (char c : s.substr(1)) {
    if (!isAlnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool IsChunkName(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string hash(std::span<const std::uint8_t> data) { return base::HexEncode(base::Sha256Of(data)); }

bool safePath(std::string_view p) {
  if (p.empty() || p == ".release.json") return false;
  if (base::CleanPath(p) != p) return false;
  if (p.front() == '/') return false;
  if (p.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (c == "..") return false;
    if (!c.empty() && (c.back() == ' ' || c.back() == '.')) return false;
    if (c.find_first_of("<>\"|?*") != std::string_view::npos) return false;
    if (isDeviceName(c)) return false;
    i = j + 1;
  }
  return true;
}

base::Result<> Manifest::Validate() const {
  // A game channel carries the game; the launcher's own channel carries the
  // launcher's one file and nothing else, so neither kind of release can be
  // taken for the other.
  const bool game = (Channel == "stable" || Channel == "beta") && Executable == "Corvanthiel.exe";
  const bool launcher = Channel == kLauncherChannel && Executable == kLauncherExecutable && Files.size() == 1;
  if (Schema != 1 || !IsDirectoryName(Version) || !(game || launcher) || Sequence <= 0 || Files.empty() ||
      Files.size() > kMaxFiles) {
    return base::Fail(std::string(kUnsupportedReleaseMessage));
  }
  struct Sizes {
    std::int64_t size, compressed;
  };
  std::unordered_set<std::string> lowered;
  std::unordered_map<std::string_view, Sizes> chunkSizes;
  lowered.reserve(Files.size());
  std::string_view previous;
  bool executableFound = false;
  for (const File& f : Files) {
    if (!safePath(f.Path) || f.Path <= previous || f.Size < 0 || f.Size > kMaxFileSize || !IsChunkName(f.SHA256)) {
      return base::Fail(invalidFile(f.Path));
    }
    if (!lowered.insert(base::ToLowerUnicode(f.Path)).second) return base::Fail(invalidFile(f.Path));
    if (f.Path == Executable) executableFound = true;
    std::int64_t total = 0;
    for (const Chunk& c : f.Chunks) {
      if (!IsChunkName(c.SHA256) || c.Size < 1 || c.Size > kMaxChunkSize || c.CompressedSize < 1 ||
          c.CompressedSize > kMaxCompressedChunkSize) {
        return base::Fail(std::string(kInvalidChunkMessage));
      }
      auto [it, fresh] = chunkSizes.try_emplace(c.SHA256, Sizes{c.Size, c.CompressedSize});
      if (!fresh && (it->second.size != c.Size || it->second.compressed != c.CompressedSize)) {
        return base::Fail("inconsistent chunk");
      }
      // Saturates just above the largest file size, so no chunk list can overflow it.
      total = std::min(total + c.Size, kMaxFileSize + 1);
    }
    if (total != f.Size) return base::Fail(std::string(kFileChunkSizeMismatchMessage));
    previous = f.Path;
  }
  for (const std::string& p : lowered) {
    for (size_t slash = p.rfind('/'); slash != std::string::npos && slash > 0; slash = p.rfind('/', slash - 1)) {
      if (lowered.contains(p.substr(0, slash))) return base::Fail("file/directory collision");
    }
  }
  if (!executableFound) return base::Fail("missing game executable");
  return {};
}

base::Result<Manifest> Verify(std::span<const std::uint8_t> envelope, std::span<const std::uint8_t> publicKey) {
  if (envelope.size() > kMaxEnvelopeBytes || publicKey.size() != base::kEd25519PublicKeySize) {
    return base::Fail(std::string(kInvalidEnvelopeMessage));
  }
  auto env = TRY(base::json::Decode<Envelope>(base::AsText(envelope)));
  if (!base::Ed25519Verify(publicKey, env.Payload, env.Signature)) {
    return base::Fail(std::string(kSignatureInvalidMessage));
  }
  auto m = TRY(base::json::DecodeFirst<Manifest>(base::AsText(env.Payload), base::json::Unknown::Refuse));
  TRY(m.Validate());
  return m;
}

}  // namespace updater
