// Lexical handling of paths: "/"-separated ones, and the forms Windows takes.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The shortest equivalent path by lexical processing alone: no "." components,
// ".." resolved against the preceding component, no repeated or trailing "/";
// ".." above a leading "/" stays at the root; an empty result is ".".
std::string CleanPath(std::string_view path);

// The extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...") of a
// Windows path, in which the wide file functions accept up to 32,767
// characters instead of MAX_PATH. The prefix makes the system take the rest
// verbatim, so this does the system's own lexical work first: "/" becomes
// "\", empty and "." components go, ".." removes the component before it but
// never the root ("C:\" or "\\server\share"), and the trailing separator goes
// (except on a drive's root). A path that is not fully qualified is resolved
// against currentDir: a relative one ("a\b") inside it, a rooted one ("\a")
// at its drive or share, a drive-relative one ("D:a") inside it when
// currentDir is on that drive and at the drive's root otherwise. A path that
// already is in the extended or the device form ("\\?\", "\\.\") is returned
// as it is. UTF-8 text in and out; pure text work, the same on every build.
std::string ExtendedPath(std::string_view path, std::string_view currentDir);

#ifdef _WIN32
// The UTF-16 path that every Windows file function of this program is given:
// ExtendedPath against the process's current directory (and for "D:a", the
// current directory the system keeps for that drive). False for text that
// cannot be a Windows path (invalid UTF-8, a NUL character).
bool NativePath(std::string_view utf8, std::wstring& out);
#endif

}  // namespace base
