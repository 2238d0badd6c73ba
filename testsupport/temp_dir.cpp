#include "testsupport/temp_dir.h"

#include "testsupport/dir_link.h"

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>
#endif

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace testsupport {

#ifdef _WIN32
namespace {

// The extended form reaches paths beyond MAX_PATH.
std::wstring extended(const std::filesystem::path& p) {
  std::wstring w = std::filesystem::absolute(p).lexically_normal().wstring();
  for (auto& ch : w) {
    if (ch == L'/') ch = L'\\';
  }
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
  return L"\\\\?\\" + w;
}

std::string narrow(const std::wstring& w) {
  auto u8 = std::filesystem::path(w).u8string();
  return std::string(u8.begin(), u8.end());
}

std::string failure(const char* what, const std::wstring& path, DWORD code) {
  return std::string(what) + " " + narrow(path) + ": error " + std::to_string(code);
}

// One pass over the tree at `path` (an extended path): every entry it can
// remove now goes. Appends the first failure to `why`.
// `listed`: the entry was just seen in its directory's listing.
void removeOnce(const std::wstring& path, std::string& why, bool listed = false) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    // Listed, yet not found by its name: under Wine, a POSIX link whose
    // target is gone.
    if (missing && listed) {
      if (std::string failed = RemoveDirectoryLink(path); !failed.empty() && why.empty()) {
        why = "remove the dangling link " + narrow(path) + ": " + failed;
      }
    } else if (!missing && why.empty()) {
      why = failure("look at", path, code);
    }
    return;
  }
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!DeleteFileW(path.c_str()) && why.empty()) why = failure("delete", path, GetLastError());
    return;
  }
  // A link to a directory (a junction, a symbolic link, or what Wine shows
  // as one) goes as itself; its target is never entered.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (std::string failed = RemoveDirectoryLink(path); !failed.empty() && why.empty()) {
      why = "remove the link " + narrow(path) + ": " + failed;
    }
    return;
  }
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h != INVALID_HANDLE_VALUE) {
    std::vector<std::wstring> names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    for (const auto& name : names) removeOnce(path + L"\\" + name, why, true);
  }
  if (RemoveDirectoryW(path.c_str())) return;
  DWORD code = GetLastError();
  if (code == ERROR_DIR_NOT_EMPTY) {
    RemoveDanglingLinks(path);
    if (RemoveDirectoryW(path.c_str())) return;
    code = GetLastError();
  }
  if (why.empty()) why = failure("remove the directory", path, code);
}

}  // namespace

std::string RemoveTree(const std::filesystem::path& path) {
  const std::wstring root = extended(path);
  // A held entry usually lets go within moments (a handle another thread is
  // closing); a bounded number of passes covers that and never spins.
  constexpr int kPasses = 40;
  std::string why;
  for (int pass = 0; pass < kPasses; ++pass) {
    why.clear();
    removeOnce(root, why);
    if (why.empty()) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return why;
}
#else
std::string RemoveTree(const std::filesystem::path& path) {
  std::error_code ec;
  // POSIX remove_all removes a symbolic link as itself, and an open file's
  // name goes at once.
  std::filesystem::remove_all(path, ec);
  return ec ? path.string() + ": " + ec.message() : std::string();
}
#endif

TempDir::TempDir(std::string_view prefix) {
  // A name taken already is tried again under another; any other failure
  // would fail the same way every time, so it ends the test at once.
  std::random_device rd;
  std::error_code ec;
  for (int tries = 0; tries < 100; ++tries) {
    auto candidate = std::filesystem::temp_directory_path(ec) /
                     (std::string(prefix) + "-" + std::to_string(rd()) + std::to_string(rd()));
    if (ec) break;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
    if (ec) break;
  }
  throw std::runtime_error("cannot create a temporary directory for the test: " +
                           (ec ? ec.message() : std::string("every name tried is taken")));
}

TempDir::~TempDir() {
  if (std::string why = RemoveTree(path_); !why.empty()) {
    std::fprintf(stderr, "note: the temporary directory %s is left: %s\n", str().c_str(), why.c_str());
  }
}

namespace {

std::string utf8(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::filesystem::path fromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::string TempDir::str() const { return utf8(path_); }

std::string TempDir::str(std::string_view rel) const { return utf8(path_ / fromUtf8(rel)); }

void TempDir::write(std::string_view rel, std::string_view content) const {
  const std::filesystem::path target = path_ / fromUtf8(rel);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create the directory of " + utf8(target) + ": " + ec.message());
  std::ofstream f(target, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  f.close();
  if (!f) throw std::runtime_error("cannot write " + utf8(target));
}

}  // namespace testsupport
