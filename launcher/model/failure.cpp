/*
 * Turns an error from a failed launcher action into three short texts for the window. The main
 * function copies the error's text, makes a lower-case version, and then tests a fixed sequence of
 * rules, returning at the first match. Most rules look for marker words in the text, while a few
 * look at error kinds, in one case along the whole cause chain. Because one error can satisfy
 * several rules, their order is part of the behaviour. Nothing is kept between calls.
 */
#include "launcher/model/failure.h"

#include <algorithm>
#include <initializer_list>

#include "base/text.h"
#include "updater/integrity.h"
#include "updater/messages.h"

namespace launcher {
namespace {

namespace words = updater::recognised;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(text, w); });
}

// A transfer that never got an answer: the context's time limit ran out, or
// the transport failed (connection, name resolution, TLS, time-out), however
// the callers above it worded their messages.
bool unreachable(const base::Error& err) {
  // Each step replaces e with its own cause, and the walk ends when there is none. A time-out
  // wrapped in two higher-level errors is therefore still found on the third pass.
  for (std::optional<base::Error> e = err; e; e = e->cause()) {
    if (e->kind() == base::Kind::DeadlineExceeded || e->kind() == base::Kind::Network || e->timeout()) return true;
  }
  return false;
}

}  // namespace

bool notPublished(const std::optional<base::Error>& err) {
  // An empty optional gives false before the text is read, so callers may pass the result of an
  // operation that succeeded.
  return err.has_value() && contains(err->text(), updater::ManifestHTTP(404));
}

std::string errorContext(const base::Error& err) {
  if (const auto* record = base::As<updater::chunkIntegrityFailure>(err)) return record->UserSummary();
  return err.text();
}

failureText describe(action a, const base::Error& err, std::string_view channelName) {
  const std::string title(wordsOf(a).failed);
  // The leading space lets this be appended straight after a full sentence. For an install it is
  // empty, as there the sentence about an installed version is left out.
  const std::string suffix = a == action::install ? "" : " Your installed version is unchanged.";
  const std::string& text = err.text();
  const std::string lower = base::ToLowerASCII(text);
  const std::string channel(channelName);

  auto account = [&](std::string headline, std::string detail) {
    return failureText{title, std::move(headline), std::move(detail)};
  };

  if (notPublished(err)) {
    return account("No " + channel + " release yet", "Nothing is published on the " + channel + " channel.");
  }
  if (containsAny(text, {words::kNoValidPublicKey, words::kNoApprovedServer})) {
    return account("Downloads unavailable in this build",
                   "This launcher has no approved release server or signing key.");
  }
  if (contains(text, words::kUpdateActive)) {
    return account("Another update is running", "Wait for the other Corvanthiel launcher to finish, then try again.");
  }
  // Tested before the connection rule, so a chunk cut short by a time-out gets the advice about
  // resuming.
  if (contains(text, words::kIncompleteChunk)) {
    return account("The download was interrupted", "Verified parts are kept. Try again to resume." + suffix);
  }
  // Looks at causes and not wording, so it must precede the text rules below: a message mentioning
  // a signature but caused by a time-out is reported as a connection problem.
  if (unreachable(err)) {
    return account("Can't reach the release server", "Check your connection, then try again." + suffix);
  }
  if (contains(text, words::kStaleRelease)) {
    return account("The server offered an older release",
                   "Corvanthiel refused to go backwards automatically. Use Roll back if you want a previous version.");
  }
  // A 404 for the manifest has already returned through the first rule, which gives it a more
  // exact account.
  if (contains(text, words::kManifestHTTP)) {
    return account("The release server returned an error", "Try again later." + suffix);
  }
  // Before the signature rule: a key rotation statement's signature failure
  // says "signature" too.
  if (contains(text, words::kRetiredKey)) {
    return account("The release was signed with a retired key",
                   "Corvanthiel refused it: the studio no longer signs releases with that key." + suffix +
                       " If this repeats, the published release may not be genuine.");
  }
  if (contains(text, words::kKeyRotation)) {
    return account("The server's signing key change couldn't be verified",
                   "Corvanthiel kept the keys it trusts." + suffix + " Try again later.");
  }
  // The search is case-sensitive and runs on the lower-cased text, so these words must themselves
  // be lower case to match.
  if (containsAny(lower, {words::kCrcCheckFailed, words::kChecksum})) {
    return account("The download didn't pass verification",
                   "Verified downloads are kept. Retrying reuses them and replaces damaged parts.");
  }
  if (containsAny(text, {words::kSignature, words::kIntegrity, words::kHashMismatch, words::kSizeMismatch,
                         words::kRangeMismatch, words::kChannelMismatch, words::kUnsupportedRelease,
                         words::kInvalidFile, words::kInvalidChunk, words::kDamagedFile})) {
    return account("The download didn't pass verification",
                   "Corvanthiel refused it." + suffix + " If this repeats, the published release may be damaged.");
  }
  if (contains(text, words::kNoPreviousRelease)) {
    return account("There's no previous version", "Roll back needs an earlier version on this PC.");
  }
  if (contains(lower, base::kNotEnoughSpace)) {
    return account("Not enough disk space", "Free some space on this drive, then try again." + suffix);
  }
  if (base::Is(err, base::Kind::PermissionDenied)) {
    return account("Corvanthiel can't write to its folder",
                   "Another program may be holding a file open. Close it, then try again.");
  }
  // Reached only when no rule above matched, so a launch that failed for a recognised reason keeps
  // its specific advice.
  if (a == action::launch) {
    return account("Corvanthiel couldn't start",
                   "Repair rebuilds the game files from the signed release; then try Play again.");
  }
  // With no known cause, the headline repeats the title.
  return account(title, "The details below can help diagnose it." + suffix);
}

}  // namespace launcher
