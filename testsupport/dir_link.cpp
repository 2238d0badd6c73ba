#include "testsupport/dir_link.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <initializer_list>
#include <vector>
#endif

namespace testsupport {

#ifdef _WIN32
namespace {

// The mount point layout of REPARSE_DATA_BUFFER, which the SDK headers of
// user mode do not declare.
struct mountPointBuffer {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
};

std::string lastError(const char* what) { return std::string(what) + " failed: " + std::to_string(GetLastError()); }

// A junction: an empty directory given a mount point reparse point.
std::string makeJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
  const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
  const std::wstring print = std::filesystem::absolute(target).wstring();
  if (!CreateDirectoryW(link.wstring().c_str(), nullptr)) return lastError("CreateDirectoryW");
  HANDLE h = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::string why = lastError("CreateFileW");
    RemoveDirectoryW(link.wstring().c_str());
    return why;
  }
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(mountPointBuffer) + names);
  mountPointBuffer head{};
  head.tag = IO_REPARSE_TAG_MOUNT_POINT;
  head.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  head.printOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  head.printLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
  head.dataLength = static_cast<WORD>(buffer.size() - 8);
  std::memcpy(buffer.data(), &head, sizeof head);
  std::memcpy(buffer.data() + sizeof head, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + sizeof head + head.printOffset, print.c_str(), (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                   nullptr, 0, &returned, nullptr);
  std::string why = set ? std::string() : lastError("FSCTL_SET_REPARSE_POINT");
  CloseHandle(h);
  if (!set) RemoveDirectoryW(link.wstring().c_str());
  return why;
}

// Wine's own exports, looked up at run time: absent on Windows.
using unixSpawn = LONG(__cdecl*)(char* const argv[], int wait);
using unixFileName = char*(__cdecl*)(const wchar_t* dosName);

// Under Wine, which cannot make a junction, a POSIX symbolic link made by
// the system's ln: Wine shows it to Windows programs as a reparse point when
// the entry is looked at by its name (GetFileAttributesW), which is the one
// place the engine's refusal can see it there.
// Runs `tool` (a POSIX program that ends at once) with `flag`, the POSIX
// names of `paths` and then `after`, waiting for it; empty on success.
std::string runUnixTool(const char* tool, const char* flag, std::initializer_list<std::filesystem::path> paths,
                        std::initializer_list<const char*> after = {}) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto spawn = ntdll
                   ? reinterpret_cast<unixSpawn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "__wine_unix_spawnvp")))
                   : nullptr;
  auto unixName =
      kernel32
          ? reinterpret_cast<unixFileName>(reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")))
          : nullptr;
  if (!spawn || !unixName) return "not running under Wine";
  std::string program = tool, option = flag;
  std::vector<char*> argv{program.data(), option.data()};
  std::string why;
  for (const auto& p : paths) {
    std::wstring dos = p.wstring();
    if (dos.rfind(L"\\\\?\\", 0) == 0) dos.erase(0, 4);  // the extended form's prefix, which absolute() mangles
    dos = std::filesystem::absolute(dos).wstring();
    char* name = unixName(dos.c_str());
    if (!name) why = "wine_get_unix_file_name failed";
    argv.push_back(name);
  }
  std::vector<std::string> tail(after.begin(), after.end());
  for (auto& a : tail) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (why.empty()) {
    if (LONG status = spawn(argv.data(), 1); status != 0) {
      why = program + " " + option + " failed: " + std::to_string(status);
    }
  }
  for (std::size_t i = 2; i < 2 + paths.size() && i < argv.size(); ++i) HeapFree(GetProcessHeap(), 0, argv[i]);
  return why;
}

std::string makeWineLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::string why = runUnixTool("/bin/ln", "-s", {target, link});
  if (why.empty() && !(GetFileAttributesW(link.wstring().c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
    why = "the link made by ln is not shown as a reparse point";
  }
  return why;
}

}  // namespace

std::string MakeDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::string junction = makeJunction(link, target);
  if (junction.empty()) return {};
  std::string wine = makeWineLink(link, target);
  if (wine.empty()) return {};
  return "no junction: " + junction + "; no Wine link: " + wine;
}

std::string RemoveDirectoryLink(const std::filesystem::path& link) {
  if (RemoveDirectoryW(link.wstring().c_str())) return {};
  const std::string why = "RemoveDirectoryW failed: " + std::to_string(GetLastError());
  // Wine 8 takes the link for its target there; its own rm (without -r,
  // which a directory would need) removes just the link.
  if (runUnixTool("/bin/rm", "-f", {link}).empty() &&
      GetFileAttributesW(link.wstring().c_str()) == INVALID_FILE_ATTRIBUTES) {
    return {};
  }
  return why;
}

void RemoveDanglingLinks(const std::filesystem::path& dir) {
  // Wine shows a POSIX link whose target is gone neither in the listing nor
  // by its name; the system's find sees it and removes just the link. What
  // it cannot remove shows in the caller's removal of the directory.
  std::string ignored =
      (runUnixTool("/usr/bin/find", "-H", {dir}, {"-mindepth", "1", "-maxdepth", "1", "-type", "l", "-delete"}));
  static_cast<void>(ignored);
}
#else
std::string MakeDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return ec ? ec.message() : std::string();
}

std::string RemoveDirectoryLink(const std::filesystem::path& link) {
  std::error_code ec;
  std::filesystem::remove(link, ec);
  return ec ? ec.message() : std::string();
}

void RemoveDanglingLinks(const std::filesystem::path&) {}
#endif

}  // namespace testsupport
