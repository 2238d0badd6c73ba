/*
 * Gathers the facts of one failed chunk verification, carries them on an error and saves them as
 * JSON. makeIntegrityFailure fills the record, integrityError wraps it in a base::Error, and
 * integrityFailure runs the two in turn. Writing is a separate step: recordFailure takes a
 * finished record, encodes it through the field table of integrity_json.h and replaces the
 * diagnostics file. The error text, the user's summary and the file draw on the same record, so
 * they agree on the verification text.
 */
#include "updater/integrity_json.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "base/error_text.h"
#include "updater/manifest.h"
#include "updater/messages.h"
#include "updater/platform.h"
#include "updater/progress.h"
#include "updater/state.h"

namespace updater {

std::string chunkIntegrityFailure::Error() const {
  return "chunk " + ChunkSHA256 + " " + std::string(kIntegrityCheckMessage) + " (source=" + Source +
         ", resume_offset=" + std::to_string(ResumeOffset) + ", attempt=" + std::to_string(Attempt) + "/" +
         std::to_string(AttemptsAllowed) + ", compressed_sha256=" + CompressedSHA256 + "): " + VerificationError;
}

std::string chunkIntegrityFailure::UserSummary() const {
  return "Chunk " + ChunkSHA256.substr(0, 12) + " (" + Source + "): " + VerificationError + " after " +
         std::to_string(Attempt) + " attempts.";
}

std::string formatTimeUTC(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  // floor rounds towards the past, which keeps the time of day non-negative before 1970 too: one
  // nanosecond before the epoch gives day 1969-12-31 and 23:59:59.999999999.
  const auto day = floor<days>(ns);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{ns - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string out = buf;
  // The fraction is printed at its full nine digits and then trimmed: 250 ms is 250000000 ns,
  // printed as .250000000 and cut to .25. A nonzero fraction holds a nonzero digit, so the
  // trimming stops before the point.
  if (auto frac = time.subseconds().count(); frac != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(frac));
    std::string digits = buf;
    while (digits.back() == '0') digits.pop_back();
    out += digits;
  }
  out += 'Z';
  return out;
}

chunkIntegrityFailure makeIntegrityFailure(std::string_view chunkSHA256, std::int64_t compressedSize,
                                           std::span<const std::uint8_t> examined, std::string_view source,
                                           std::int64_t resumeOffset, int attempt, const base::Error& verification) {
  chunkIntegrityFailure r;
  r.TimeUTC = formatTimeUTC(std::chrono::system_clock::now());
  r.ChunkSHA256 = chunkSHA256;
  r.Source = source;
  r.ResumeOffset = resumeOffset;
  r.Attempt = attempt;
  r.AttemptsAllowed = 2;
  r.ReceivedBytes = static_cast<std::int64_t>(examined.size());
  r.ExpectedBytes = compressedSize;
  r.CompressedSHA256 = hash(examined);
  // The decompressor's texts are short; the record, written to a file and
  // shown in the window, stays bounded whatever a text holds.
  r.VerificationError = base::CapErrorText(verification.text());
  // Unlike VerificationError the cause is kept uncut, with its kind, so callers can still test for
  // a cancellation.
  r.cause = verification;
  return r;
}

base::Error integrityError(chunkIntegrityFailure record) {
  std::string text = record.Error();
  // Text and cause are copied out first because the call below moves the record away, and the
  // order in which arguments are evaluated is not fixed.
  std::optional<base::Error> cause = record.cause;
  return base::Error::WithDetail(std::move(text), base::Kind::Generic,
                                 std::make_shared<const chunkIntegrityFailure>(std::move(record)), std::move(cause));
}

base::Error integrityFailure(std::string_view chunkSHA256, std::int64_t compressedSize,
                             std::span<const std::uint8_t> examined, std::string_view source, std::int64_t resumeOffset,
                             int attempt, const base::Error& verification) {
  return integrityError(
      makeIntegrityFailure(chunkSHA256, compressedSize, examined, source, resumeOffset, attempt, verification));
}

std::string encodeIntegrityFailure(const chunkIntegrityFailure& record) { return base::json::EncodeIndented(record); }

void progressReporter::recordFailure(std::string_view installDir, const chunkIntegrityFailure& record) {
  // Held across the whole write, so threads sharing a reporter write one after another and the
  // last to take the lock leaves its record.
  std::lock_guard lk(diagnosticMu);
  const std::string path = joinPath(joinPath(installDir, layout::kDiagnosticsDir), layout::kDiagnosticsFile);
  // Never cancelled: the record is written even while the operation is being
  // cancelled. Diagnostics never change the outcome, so a failure is dropped.
  base::IgnoreError(atomicWriteContext(base::Context::Background(), path, encodeIntegrityFailure(record), 0600),
                    "diagnostics never change the outcome");
}

}  // namespace updater
