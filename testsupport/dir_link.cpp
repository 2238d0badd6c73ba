#include "testsupport/dir_link.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>

#include <cstring>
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

}  // namespace

std::string MakeDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::string junction = makeJunction(link, target);
  if (junction.empty()) return {};
  return "no junction: " + junction;
}
#else
std::string MakeDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, link, ec);
  return ec ? ec.message() : std::string();
}
#endif

}  // namespace testsupport
