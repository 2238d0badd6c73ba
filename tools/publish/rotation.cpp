// Key rotation statements in a release tree: reading the chain of keys they
// make, and writing the next one.
#include <charconv>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

#include "base/context.h"
#include "base/crypto.h"
#include "base/json.h"
#include "tools/publish/files.h"
#include "tools/publish/publish.h"
#include "updater/manifest.h"
#include "updater/platform.h"
#include "updater/rotation.h"

namespace publish {
namespace {

constexpr std::string_view kKeysDir = "keys";

// Gives the path relative to the tree, "keys/3.json" for 3. Messages use it as it is, while file
// access goes through inTree first.
std::string statementName(std::int64_t n) { return std::string(kKeysDir) + "/" + std::to_string(n) + ".json"; }

std::string inTree(const std::string& tree, const std::string& name) {
  return (std::filesystem::path(tree) / name).string();
}

// Statement 1 names key 0, which signed it; nothing else in the tree says
// what the launchers' built-in key is. Read here only to be checked at once
// by VerifyRotation.
struct signedStatement {
  // The signed bytes, themselves JSON that has to be decoded a second time.
  base::Bytes Payload;
};
constexpr auto jsonFields(const signedStatement*) {
  return std::tuple{base::json::Field{"payload", &signedStatement::Payload}};
}
struct statementSigner {
  std::string Key;
};
constexpr auto jsonFields(const statementSigner*) {
  return std::tuple{base::json::Field{"key", &statementSigner::Key}};
}

// Takes the signer out of the statement itself, in two steps: the file's payload, then the "key"
// inside that payload. No signature is checked here, so the result is only a claim until
// VerifyRotation has run with it.
base::Result<base::Bytes> namedSigner(std::span<const std::uint8_t> file) {
  auto outer = TRY(base::json::Decode<signedStatement>(base::AsText(file)));
  auto signer = TRY(base::json::Decode<statementSigner>(base::AsText(outer.Payload)));
  auto key = base::HexDecode(signer.Key);
  // HexDecode would also accept a key of another length, so the size is checked too: 32 bytes are
  // 64 digits.
  if (!key || key->size() != base::kEd25519PublicKeySize) return base::Fail("its key is not 64 hexadecimal digits");
  return *key;
}

// The statement numbers of the files in keys/: "<n>.json", n decimal without
// leading zeros.
base::Result<std::set<std::int64_t>> statementNumbers(const std::string& dir) {
  std::set<std::int64_t> numbers;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return base::Fail("read directory " + dir + ": " + ec.message());
  // A failed increment sets ec and turns the iterator into the end iterator, so the loop just
  // stops. The check after the loop keeps a partial listing from passing as the whole directory.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(".json")) continue;
    const std::string_view digits = std::string_view(name).substr(0, name.size() - 5);
    // "12.json" goes on as 12, while "0.json", "03.json" and "x1.json" are skipped as other files.
    if (digits.empty() || digits.front() < '1' || digits.front() > '9' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    std::int64_t n = 0;
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The name holds digits only, so this is a number above the int64 range. It is an error and
    // not skipped, because the name does have the form of a statement.
    if (err != std::errc() || end != digits.data() + digits.size()) {
      return base::Fail("the rotation statement " + dir + "/" + name + " has a number too large to be one");
    }
    numbers.insert(n);
  }
  if (ec) return base::Fail("read directory " + dir + ": " + ec.message());
  return numbers;
}

// Reads at most one byte more than the limit. A file that is too large thus comes back longer than
// kMaxRotationBytes, instead of being cut to a length that looks permitted.
base::Result<base::Bytes> readStatement(const std::string& path) {
  auto f = TRY(inputFile::open(path));
  base::Bytes bytes(updater::kMaxRotationBytes + 1);
  auto n = TRY(f.readFull(bytes));
  bytes.resize(n);
  return bytes;
}

}  // namespace

// Checks the numbering of the whole directory first, then verifies the statements in order, each
// with the key the one before it moved to. One bad statement fails the whole read.
base::Result<KeyChain> ReadKeyChain(const std::string& tree) {
  const std::string dir = inTree(tree, std::string(kKeysDir));
  KeyChain chain;
  // A tree that was never rotated has no keys/ and gives an empty chain, without even key 0.
  if (!TRY(exists(dir))) return chain;
  const auto numbers = TRY(statementNumbers(dir));
  std::int64_t expected = 1;
  // The set iterates in ascending order, so the first mismatch is the lowest gap: with 1, 2 and 4,
  // the loop meets 4 while expecting 3.
  for (std::int64_t n : numbers) {
    if (n != expected) {
      return base::Fail("the release tree " + tree + " has " + statementName(n) + " but no " + statementName(expected) +
                        ": rotation statements are numbered 1, 2, 3, ... without gaps, and launchers stop at the "
                        "first one missing");
    }
    ++expected;
  }
  // The numbers are now known to be exactly 1 to size(), so counting reaches each file.
  for (std::int64_t n = 1; n <= static_cast<std::int64_t>(numbers.size()); ++n) {
    const std::string path = inTree(tree, statementName(n));
    auto bytes = TRY(readStatement(path));
    base::Bytes signer;
    if (n == 1) {
      auto named = namedSigner(bytes);
      if (!named) {
        return base::Fail(
            base::Wrap("the rotation statement " + path + " is not one",
                       base::Error(std::string(updater::kInvalidRotationMessage) + ": " + named.error().text())));
      }
      signer = std::move(*named);
    } else {
      signer = chain.Keys.back();
    }
    auto r = updater::VerifyRotation(bytes, signer, n);
    if (!r) {
      const std::string with = n == 1 ? "the key it names" : "the next key of " + statementName(n - 1);
      return base::Fail(base::Wrap("the rotation statement " + path + " does not verify with " + with, r.error()));
    }
    // Keys stays one longer than Statements: two statements give keys 0, 1 and 2. Keys[k] is
    // therefore retired by statement k + 1, and the last key is the current one. RotateKey relies
    // on both.
    if (n == 1) chain.Keys.push_back(r->Key);
    chain.Keys.push_back(r->NextKey);
    chain.Statements.push_back(std::move(*r));
  }
  return chain;
}

// An empty map passes, and so does a reset to 0. The first bad entry in channel order is the one
// reported.
base::Result<> CheckResets(const std::map<std::string, std::int64_t>& resets) {
  for (const auto& [channel, sequence] : resets) {
    if (channel != "stable" && channel != "beta" && channel != updater::kLauncherChannel) {
      return base::Fail("cannot reset channel " + base::Quote(channel) +
                        ": the channels are \"stable\", \"beta\" and \"launcher\"");
    }
    if (sequence < 0) {
      return base::Fail("the reset of the " + channel + " channel must be 0 or more, not " + std::to_string(sequence));
    }
  }
  return {};
}

// Checks the options first, then the chain under the tree lock, and writes only after the new
// statement has been verified.
base::Result<RotateResult> RotateKey(const RotateOptions& o) {
  if (o.OutDir.empty()) return base::Fail("no release tree directory given");
  if (auto s = CheckKeyPair(o.Key); !s) return base::Fail(base::Wrap("current key", s.error()));
  if (auto s = CheckKeyPair(o.NextKey); !s) return base::Fail(base::Wrap("next key", s.error()));
  const std::string current = base::HexEncode(o.Key.publicKey);
  const std::string next = base::HexEncode(o.NextKey.publicKey);
  if (next == current) {
    return base::Fail("the next key is the current key " + current +
                      "; a rotation moves trust to another key (make one with keygen)");
  }
  TRY(CheckResets(o.Resets));

  // Two rotations at once would both write the same statement number.
  auto held = TRY(lockTree(o.OutDir));
  // Read after taking the lock, which is held until return, so n is still the next free number
  // when the file is written.
  const auto chain = TRY(ReadKeyChain(o.OutDir));
  const auto n = static_cast<std::int64_t>(chain.Statements.size()) + 1;
  // With n == 1 the chain is empty: there is no last key to compare with, and any current key may
  // start it.
  if (n > 1 && chain.Keys.back() != o.Key.publicKey) {
    const std::string expected = base::HexEncode(chain.Keys.back());
    // Leaves out the last key, which was just found to differ. A match at k = 0 was retired by
    // keys/1.json.
    for (size_t k = 0; k + 1 < chain.Keys.size(); ++k) {
      if (chain.Keys[k] == o.Key.publicKey) {
        return base::Fail("the current key " + current + " was retired by " + statementName(k + 1) +
                          "; the release tree expects its current key " + expected + ", the next key of " +
                          statementName(n - 1));
      }
    }
    return base::Fail("the current key " + current + " is not the release tree's current key: it expects " + expected +
                      ", the next key of " + statementName(n - 1));
  }
  // A retired key may have been retired because it was stolen.
  for (size_t k = 0; k < chain.Keys.size(); ++k) {
    // The last key cannot match: it equals o.Key by now, and the next key was found to differ from
    // that. A match is therefore a retired key, and statement k + 1 exists.
    if (chain.Keys[k] == o.NextKey.publicKey) {
      return base::Fail("the next key " + next + " is key " + std::to_string(k) + " of the release tree, retired by " +
                        statementName(static_cast<std::int64_t>(k) + 1) +
                        "; a rotation moves trust to a key never used before");
    }
  }

  updater::Rotation statement;
  statement.Number = n;
  statement.Key = o.Key.publicKey;
  statement.NextKey = o.NextKey.publicKey;
  statement.Resets = o.Resets;
  // Encoded once, so that both signatures cover the same bytes that go into the file.
  const base::Bytes payload = updater::EncodeRotation(statement);
  auto signature = TRY(base::Ed25519Sign(o.Key.secretKey, payload));
  auto nextSignature = TRY(base::Ed25519Sign(o.NextKey.secretKey, payload));
  const std::string text = updater::EncodeRotationFile(payload, signature, nextSignature);
  RotateResult r;
  r.File.assign(text.begin(), text.end());
  // Exactly what a launcher does with the statement.
  auto verified = updater::VerifyRotation(r.File, o.Key.publicKey, n);
  if (!verified) return base::Fail(base::Wrap("the signed rotation statement would be refused", verified.error()));
  // A valid signature only shows that the payload is what was signed. This also catches an
  // encoding that reads back with another next key or other resets.
  if (verified->NextKey != statement.NextKey || verified->Resets != statement.Resets) {
    return base::Fail("the signed rotation statement does not read back as written");
  }
  r.Rotation = std::move(*verified);
  r.Path = inTree(o.OutDir, statementName(n));
  // Creates keys/ only now, so that a refused first rotation does not leave an empty one behind.
  TRY(updater::MakeDirs(inTree(o.OutDir, std::string(kKeysDir)), 0755));
  TRY(updater::atomicWriteContext(base::Context::Background(), r.Path, r.File, 0644));
  return r;
}

}  // namespace publish
