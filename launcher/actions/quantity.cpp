/*
 * Turns byte counts, rates and cleanup results into short display texts. The unit is picked from
 * the raw value before rounding, so 999999 bytes read "1000.0 KB" rather than "1.0 MB".
 */
#include "launcher/actions/quantity.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace launcher {
namespace {

std::string formatted(const char* format, double v, const char* unit) {
  // snprintf cuts a longer text at 63 characters instead of overrunning the buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v, unit);
  return buf;
}

std::string oneDecimal(double v, const char* unit) { return formatted("%.1f %s", v, unit); }

}  // namespace

std::string transferSize(std::int64_t n) {
  if (n <= 0) return "0 MB";
  if (n < 1000) return std::to_string(n) + " B";
  const double v = static_cast<double>(n);
  if (n < 1000 * 1000) return oneDecimal(v / 1e3, "KB");
  if (n < 1000 * 1000 * 1000) return oneDecimal(v / 1e6, "MB");
  return formatted("%.2f %s", v / 1e9, "GB");
}

std::string transferRate(double x) {
  // NaN fails every comparison, so without isfinite it would fall through to the MB/s line.
  if (!std::isfinite(x) || x <= 0) return "0 KB/s";
  // One decimal of KB would show rates under 50 as "0.0", as if nothing moved.
  if (x < 100) return "<0.1 KB/s";
  if (x < 1e6) return oneDecimal(x / 1e3, "KB/s");
  return oneDecimal(x / 1e6, "MB/s");
}

std::string diskSize(std::int64_t n) {
  constexpr std::int64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (n >= kGiB) return oneDecimal(static_cast<double>(n) / kGiB, "GB");
  if (n >= kMiB) return oneDecimal(static_cast<double>(n) / kMiB, "MB");
  if (n < kKiB) return std::to_string(n < 0 ? 0 : n) + " B";
  return oneDecimal(static_cast<double>(n) / kKiB, "KB");
}

std::string cleanupNote(action a, std::int64_t freed, std::span<const std::string> deferred) {
  std::vector<std::string> sentences;
  if (freed > 0) sentences.push_back("Cleaned up " + diskSize(freed) + " of old files.");
  if (!deferred.empty()) sentences.push_back("Files still in use are removed next launch.");
  // The action matters only here, when neither sentence applies; the other actions then get an
  // empty text.
  if (sentences.empty() && a == action::cleanup) return "Nothing to clean up.";
  std::string out;
  for (const auto& s : sentences) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

}  // namespace launcher
