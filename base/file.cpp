#include "base/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include "base/path.h"
#include "base/text.h"
#include "base/unique_windows.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_posix.h"
#endif

namespace base {
namespace {

// The three steps ReadFile takes on each platform: open for reading, the
// size to expect (0 when unknown), and one read (0 at the end of the file).
#ifdef _WIN32
using readHandle = UniqueFileHandle;

Result<readHandle> openForReading(const std::string& path) {
  std::wstring wide;
  if (!NativePath(path, wide)) return Fail("open " + path + ": invalid path");
  readHandle h(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Fail(FromWin32(GetLastError(), "open " + path));
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return Fail("open " + path + ": not a regular file");
  return h;
}

size_t expectedSize(const readHandle& h) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(h.get(), &size) && size.QuadPart > 0 ? static_cast<size_t>(size.QuadPart) : 0;
}

Result<size_t> readSome(const readHandle& h, std::span<std::uint8_t> buffer, const std::string& path) {
  DWORD got = 0;
  if (!::ReadFile(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    return Fail(FromWin32(GetLastError(), "read " + path));
  }
  return got;
}
#else
using readHandle = UniqueFd;

// Regular files only: O_NONBLOCK keeps a FIFO from holding the open up until
// someone writes to it, and it is refused just after, as is a device.
Result<readHandle> openForReading(const std::string& path) {
  readHandle fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Fail(FromErrno(errno, "open " + path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(FromErrno(errno, "stat " + path));
  if (!S_ISREG(st.st_mode)) return Fail("open " + path + ": not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return Fail(FromErrno(errno, "open " + path));
  return fd;
}

size_t expectedSize(const readHandle& fd) {
  struct stat st {};
  return ::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
}

Result<size_t> readSome(const readHandle& fd, std::span<std::uint8_t> buffer, const std::string& path) {
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(FromErrno(errno, "read " + path));
  }
}
#endif

}  // namespace

Result<Bytes> ReadFile(const std::string& path) {
  readHandle file = TRY(openForReading(path));
  Bytes out;
  out.reserve(expectedSize(file));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    size_t got = TRY(readSome(file, buf, path));
    if (got == 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

Result<> ReadFileInto(const std::string& path, Bytes& out) {
  readHandle file = TRY(openForReading(path));
  // One byte beyond the expected size, so that the read which finds the end
  // needs no growth; a reused buffer's old bytes are overwritten, not zeroed.
  out.resize(std::max<size_t>(expectedSize(file) + 1, 64 * 1024));
  size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2);
    size_t got = TRY(readSome(file, std::span(out).subspan(have), path));
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
  return {};
}

}  // namespace base
