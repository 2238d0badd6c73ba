// How error texts cite texts of any length and how long a printed error
// text may be. A malformed document's token, a key or a path can be most of a
// 32 MiB envelope; the messages that cite them, and the places that print,
// record or show an error's text, stay short whatever they hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// How much of a text an error message cites: a token of a malformed
// document or a key, and (longer, so that ordinary ones show whole) a path.
inline constexpr std::size_t kExcerptBytes = 64;
inline constexpr std::size_t kPathExcerptBytes = 256;

// Quote() of a text that may be of any length: one of at most `limit` bytes
// whole, a longer one by its first `limit` bytes (cut back to the start of a
// UTF-8 sequence), then "..." and its length in bytes, as in
//   "12345"... (33554432 bytes)
// Only the cited part is copied.
std::string QuoteExcerpt(std::string_view s, std::size_t limit = kExcerptBytes);

// The longest error text that is printed (the command line's failure line),
// recorded (its JSON failure record, the integrity diagnostics) or shown (the
// window's detail line). Messages made of the engine's own words, with their
// tokens cited as excerpts and a few paths of ordinary length, stay far below
// it; a terminal shows it in about fifty lines of 80 columns.
inline constexpr std::size_t kMaxErrorText = 4096;

// An error text as it is printed, recorded or shown: a text of at most
// `limit` bytes unchanged; a longer one cut on a UTF-8 sequence boundary and
// ended by "... (cut: <n> bytes in all)", at most `limit` bytes in all.
std::string CapErrorText(std::string_view text, std::size_t limit = kMaxErrorText);

}  // namespace base
