#include "launcher/cli/terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/error.h"
#include "launcher/actions/quantity.h"
#include "updater/manifest.h"

namespace launcher {
namespace {

std::string_view phaseWord(std::string_view phase) {
  if (phase == "install") return "Installing";
  if (phase == "download") return "Downloading";
  if (phase == "verify") return "Verifying";
  if (phase == "cleanup") return "Cleaning up";
  if (phase == "complete") return "Done";
  return phase;
}

// Code points of UTF-8 text (continuation bytes do not count).
size_t columnsOf(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first `n` code points of `s`.
std::string_view firstColumns(std::string_view s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((s[i] & 0xC0) != 0x80 && count++ == n) return s.substr(0, i);
  }
  return s;
}

std::string timeLeft(double seconds) {
  const auto s = static_cast<long long>(std::ceil(seconds));
  char text[48];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld left", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld left", s / 60, s % 60);
  }
  return text;
}

// The file as the status line shows it, within `room` columns: quoted as the
// messages quote paths, so that no control character reaches the terminal;
// one too long keeps its end after "...".
std::string shownFile(std::string_view file, size_t room) {
  // Quoting shows every character in one column or more, so a file of more
  // characters than the room is never quoted whole.
  if (columnsOf(file) + 2 <= room) {
    std::string whole = base::Quote(file);
    if (columnsOf(whole) <= room) return whole;
  }
  // Whole characters from the end (a stray byte counts as one), as many as
  // fit after "..." and within the quotes.
  size_t start = file.size(), used = 5;
  while (start > 0) {
    size_t from = start - 1;
    while (from > 0 && start - from < 4 && (static_cast<unsigned char>(file[from]) & 0xC0) == 0x80) --from;
    const size_t w = columnsOf(base::Quote(file.substr(from, start - from))) - 2;
    if (used + w > room) break;
    used += w;
    start = from;
  }
  return "..." + base::Quote(file.substr(start));
}

}  // namespace

std::string statusLine(const updater::Progress& p, std::string_view file, int columns) {
  std::vector<std::string> tail;
  const bool transferring = p.Phase == "install" || p.Phase == "download";
  if (p.TotalBytes > 0 && (transferring || p.VerifiedBytes > 0)) {
    // Of the bytes to download: everything not found in the cache so far.
    const double need = static_cast<double>(p.TotalBytes - p.ReusedBytes);
    const double done = static_cast<double>(p.VerifiedBytes - p.ReusedBytes);
    double percent = need > 0 ? 100.0 * done / need : 100.0;
    percent = std::clamp(percent, 0.0, 100.0);
    // Never 100 % before the last byte.
    if (percent > 99.0 && p.VerifiedBytes < p.TotalBytes) percent = 99.0;
    tail.push_back(std::to_string(static_cast<int>(percent)) + "%");
  }
  if (p.Phase == "download") {
    // Under a limit the rate says so: "1.0 MB/s (limit 1.0 MB/s)".
    tail.push_back(transferRate(p.NetworkBytesPerSecond) +
                   (p.RateLimit > 0 ? " (limit " + transferRate(static_cast<double>(p.RateLimit)) + ")" : ""));
    if (std::isfinite(p.NetworkBytesPerSecond) && p.NetworkBytesPerSecond > 0) {
      tail.push_back(timeLeft(static_cast<double>(std::max<std::int64_t>(0, p.TotalBytes - p.VerifiedBytes)) /
                              p.NetworkBytesPerSecond));
    }
  }
  const std::string head(phaseWord(p.Phase));
  const size_t width = static_cast<size_t>(std::max(columns, 1));
  auto joined = [&] {
    std::string t;
    for (const auto& part : tail) t += "  " + part;
    return t;
  };
  // What does not fit goes first: the time left, then the rate.
  std::string rest = joined();
  while (!tail.empty() && columnsOf(head) + columnsOf(rest) > width) {
    tail.pop_back();
    rest = joined();
  }
  std::string line = head;
  const size_t fixed = columnsOf(head) + columnsOf(rest);
  constexpr size_t kShortestPath = 10;  // "...", the quotes and five characters of the name
  if (!file.empty() && fixed + 2 + kShortestPath <= width) {
    line += "  ";
    line += shownFile(file, width - fixed - 2);
  }
  line += rest;
  return std::string(firstColumns(line, width));
}

terminalProgress::terminalProgress(std::ostream& err, std::function<int()> width, bool ansi)
    : err_(err), width_(std::move(width)), ansi_(ansi) {}

void terminalProgress::show(const updater::Progress& p) {
  if (!p.Path.empty() && !updater::IsChunkName(p.Path)) file_ = p.Path;
  // The last column stays free: writing into it wraps some terminals.
  const int width = std::max(2, width_ ? width_() : 80) - 1;
  std::string line = statusLine(p, file_, width);
  if (open_ && line == shown_) return;
  std::string out = "\r" + line;
  if (ansi_) {
    out += "\x1b[K";
  } else {
    out.append(static_cast<size_t>(width) - std::min(static_cast<size_t>(width), columnsOf(line)), ' ');
  }
  err_ << out << std::flush;
  shown_ = std::move(line);
  open_ = true;
}

void terminalProgress::end() {
  if (!open_) return;
  err_ << '\n' << std::flush;
  open_ = false;
  shown_.clear();
}

}  // namespace launcher
