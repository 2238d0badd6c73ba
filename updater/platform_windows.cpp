// File services on Windows: LockFileEx on update.lock, MoveFileExW with
// write-through, a Toolhelp process snapshot for running versions, and the
// primitives under the portable atomic write and MakeDirs (platform.cpp).
#include <windows.h>
// tlhelp32.h needs the types of windows.h first.
#include <tlhelp32.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "base/unique_windows.h"
#include "updater/messages.h"
#include "updater/platform.h"
#include "updater/state.h"

namespace updater {
namespace {

// The three kernel32 procedures the services use, looked up once on first
// use. A missing one stays null and its caller fails with ERROR_PROC_NOT_FOUND.
using MoveFileExWFn = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
using LockFileExFn = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED);
using QueryFullProcessImageNameWFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);

struct kernel32Procs {
  MoveFileExWFn moveFileEx = nullptr;
  LockFileExFn lockFileEx = nullptr;
  QueryFullProcessImageNameWFn queryFullProcessImageName = nullptr;
};

template <class Fn>
Fn procAddress(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  FARPROC p = GetProcAddress(module, name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
}

const kernel32Procs& kernel32() {
  static const kernel32Procs procs = [] {
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    kernel32Procs p;
    p.moveFileEx = procAddress<MoveFileExWFn>(k, "MoveFileExW");
    p.lockFileEx = procAddress<LockFileExFn>(k, "LockFileEx");
    p.queryFullProcessImageName = procAddress<QueryFullProcessImageNameWFn>(k, "QueryFullProcessImageNameW");
    return p;
  }();
  return procs;
}

constexpr DWORD kLockExclusiveFailImmediately = 3;  // LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY
constexpr DWORD kMoveReplaceWriteThrough = 9;       // MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
constexpr DWORD kMoveReplace = 1;                   // MOVEFILE_REPLACE_EXISTING
constexpr DWORD kMoveWriteThrough = 8;              // MOVEFILE_WRITE_THROUGH
constexpr DWORD kSnapProcesses = 2;                 // TH32CS_SNAPPROCESS
constexpr DWORD kQueryLimitedInformation = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
constexpr DWORD kImageNameUnits = 32768;
static_assert(sizeof(PROCESSENTRY32W) == 568);

base::Error sysError(std::string_view op, std::string_view path, DWORD code = GetLastError()) {
  std::string what(op);
  what += ' ';
  what += path;
  return base::FromWin32(code, what);
}

base::Error pathError(std::string_view op, std::string_view path) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": invalid path (NUL character or invalid UTF-8)";
  return base::Error(std::move(text));
}

// UTF-16 form of a path for the wide Windows functions: every path this
// file hands to Windows goes through base::NativePath, so that no path is cut
// at MAX_PATH.
bool widePath(std::string_view path, std::wstring& out) { return base::NativePath(path, out); }

base::Result<> writeAll(HANDLE h, std::span<const std::uint8_t> data, std::string_view path) {
  while (!data.empty()) {
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, data.data(), want, &done, nullptr)) return base::Fail(sysError("write", path));
    data = data.subspan(done);
  }
  return {};
}

// Only the owner's write bit means anything here: without it the file is
// marked read-only.
base::Result<> chmodFile(std::string_view path, const std::wstring& wide, unsigned perm) {
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return base::Fail(sysError("chmod", path));
  DWORD want = (perm & 0200) ? (attrs & ~DWORD{FILE_ATTRIBUTE_READONLY}) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (want != attrs && !SetFileAttributesW(wide.c_str(), want)) return base::Fail(sysError("chmod", path));
  return {};
}

// One read of up to buffer.size() bytes from the file's position.
base::ReadResult readSome(HANDLE h, std::span<std::uint8_t> buffer, std::string_view path) {
  base::ReadResult r;
  if (buffer.empty()) return r;
  DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(h, buffer.data(), want, &got, nullptr)) {
    r.error = sysError("read", path);
  } else if (got == 0) {
    r.end = true;
  } else {
    r.count = got;
  }
  return r;
}

// Whether the entry at path, looked at by its name, is no reparse point.
// Asked in addition to the attributes of a handle opened on the entry, and
// while that handle keeps the entry in place: Wine shows a POSIX symbolic
// link as a reparse point only here, never on the handle.
bool reparseFree(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return false;
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

class fileReaderImpl : public base::Reader {
 public:
  fileReaderImpl(nativeFile h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  base::ReadResult Read(std::span<std::uint8_t> buffer) override { return readSome(h_.get(), buffer, path_); }

 private:
  nativeFile h_;
  std::string path_;
};

}  // namespace

// ---- update lock ------------------------------------------------------------

void nativeFileTraits::close(void* h) noexcept { CloseHandle(h); }

void lockedFileTraits::close(void* h) noexcept {
  OVERLAPPED ov{};
  UnlockFileEx(h, 0, 1, 0, &ov);
  CloseHandle(h);
}

// ---- directory entries -----------------------------------------------------

void SyncDir(std::string_view) {}

base::Result<std::uint64_t> freeSpace(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("free space of", path));
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) {
    return base::Fail(sysError("free space of", path));
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

entryType typeOf(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return entryType::missing;
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return entryType::missing;
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? entryType::directory : entryType::other;
}

// ---- update lock ------------------------------------------------------------

base::Result<lockHandle> lock(std::string_view root) {
  TRY(MakeDirs(root, 0755));
  std::string path = joinPath(root, layout::kLockFile);
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("open", path));
  // Read and write sharing lets a second opener reach the lock test instead of
  // failing with a sharing violation.
  nativeFile h(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return base::Fail(sysError("open", path));
  const auto& k = kernel32();
  if (k.lockFileEx == nullptr) {
    return base::Fail(base::Wrap(kUpdateActiveMessage, sysError("lock", path, ERROR_PROC_NOT_FOUND)));
  }
  OVERLAPPED ov{};
  if (!k.lockFileEx(h.get(), kLockExclusiveFailImmediately, 0, 1, 0, &ov)) {
    return base::Fail(base::Wrap(kUpdateActiveMessage, sysError("lock", path)));
  }
  return lockHandle(lockedFile(h.release()));
}

// ---- replace -----------------------------------------------------------------

namespace {

base::Result<> moveOver(std::string_view source, std::string_view target, DWORD flags) {
  std::string op = "rename " + std::string(source) + " " + std::string(target);
  std::wstring src, dst;
  if (!widePath(source, src) || !widePath(target, dst)) {
    return base::Fail(base::Error(op + ": invalid path (NUL character or invalid UTF-8)"));
  }
  const auto& k = kernel32();
  if (k.moveFileEx == nullptr) return base::Fail(base::FromWin32(ERROR_PROC_NOT_FOUND, op));
  if (!k.moveFileEx(src.c_str(), dst.c_str(), flags)) return base::Fail(base::FromWin32(GetLastError(), op));
  return {};
}

}  // namespace

base::Result<> replace(std::string_view source, std::string_view target) {
  return moveOver(source, target, kMoveReplaceWriteThrough);
}

base::Result<> replaceUnsynced(std::string_view source, std::string_view target) {
  return moveOver(source, target, kMoveReplace);
}

// ---- running versions ---------------------------------------------------------

std::set<std::string> runningVersions(std::string_view versionsDir) {
  std::set<std::string> running;
  base::UniqueFileHandle snapshot(CreateToolhelp32Snapshot(kSnapProcesses, 0));
  if (!snapshot) return running;
  const auto& k = kernel32();
  if (k.queryFullProcessImageName == nullptr) return running;
  std::vector<wchar_t> image(kImageNameUnits);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.get(), &entry); ok; ok = Process32NextW(snapshot.get(), &entry)) {
    base::UniqueHandle process(OpenProcess(kQueryLimitedInformation, FALSE, entry.th32ProcessID));
    if (!process) continue;
    DWORD size = kImageNameUnits;
    BOOL queried = k.queryFullProcessImageName(process.get(), 0, image.data(), &size);
    if (queried && size > 0 && size < kImageNameUnits) {
      versionOf(versionsDir, base::WideToUtf8(std::wstring_view(image.data(), size)), running);
    }
  }
  return running;
}

std::string resolved(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return std::string(path);
  // No access rights: only the name is asked for. Backup semantics let a
  // directory be opened.
  base::UniqueFileHandle h(CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return std::string(path);
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), 0);
    if (n == 0) return std::string(path);
    if (n < buf.size()) {
      std::wstring_view name(buf.data(), n);
      // The answer is in the extended form; the plain one reads better in messages.
      if (name.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + base::WideToUtf8(name.substr(8));
      if (name.starts_with(L"\\\\?\\")) name.remove_prefix(4);
      return base::WideToUtf8(name);
    }
    buf.resize(n);
  }
}

// ---- file helpers --------------------------------------------------------------

base::Result<std::int64_t> fileSize(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("stat", path));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return base::Fail(sysError("stat", path));
  return static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

base::Result<> removeFile(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("remove", path));
  if (!DeleteFileW(wide.c_str())) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return base::Fail(sysError("remove", path, code));
  }
  return {};
}

base::Result<> makeDir(std::string_view path, unsigned) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("mkdir", path));
  if (!CreateDirectoryW(wide.c_str(), nullptr)) return base::Fail(sysError("mkdir", path));
  return {};
}

base::Result<entryStatus> statusOf(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("stat", path));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return base::Fail(sysError("stat", path));
  entryStatus st;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    st.kind = entryKind::link;
  } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    st.kind = entryKind::directory;
  } else if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
    st.kind = entryKind::regular;
    st.size = static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
  }
  return st;
}

base::Result<std::uint64_t> namesOf(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("stat", path));
  // Attributes only, shared in every way: a file that another program holds
  // open is counted all the same. A reparse point is opened as itself.
  base::UniqueFileHandle h(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return base::Fail(sysError("stat", path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return base::Fail(sysError("stat", path));
  return std::uint64_t{info.nNumberOfLinks};
}

base::Result<std::vector<std::string>> listDir(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("list", path));
  if (!wide.ends_with(L'\\')) wide += L'\\';
  wide += L'*';
  WIN32_FIND_DATAW data{};
  base::UniqueFindHandle find(FindFirstFileW(wide.c_str(), &data));
  if (!find) return base::Fail(sysError("list", path));
  std::vector<std::string> names;
  do {
    std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(base::WideToUtf8(name));
  } while (FindNextFileW(find.get(), &data));
  if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) return base::Fail(sysError("list", path, code));
  return names;
}

base::Result<> removeEntry(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("remove", path));
  DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return base::Fail(sysError("remove", path, code));
  }
  // A link to a directory, like a junction, carries the directory attribute
  // and goes with RemoveDirectoryW, which removes the link and not its target.
  BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
  if (!ok) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return base::Fail(sysError("remove", path, code));
  }
  return {};
}

base::Result<> renameEntry(std::string_view source, std::string_view target) {
  std::string op = "rename " + std::string(source) + " " + std::string(target);
  std::wstring src, dst;
  if (!widePath(source, src) || !widePath(target, dst)) {
    return base::Fail(base::Error(op + ": invalid path (NUL character or invalid UTF-8)"));
  }
  const auto& k = kernel32();
  if (k.moveFileEx == nullptr) return base::Fail(base::FromWin32(ERROR_PROC_NOT_FOUND, op));
  if (!k.moveFileEx(src.c_str(), dst.c_str(), kMoveWriteThrough))
    return base::Fail(base::FromWin32(GetLastError(), op));
  return {};
}

namespace {

// A file opened for reading, sharing it with writers and with deletion as
// POSIX reads do.
base::Result<nativeFile> openForReading(std::string_view path) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("open", path));
  nativeFile h(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return base::Fail(sysError("open", path));
  return h;
}

}  // namespace

base::Result<std::unique_ptr<base::Reader>> openFile(std::string_view path) {
  nativeFile h = TRY(openForReading(path));
  return std::unique_ptr<base::Reader>(std::make_unique<fileReaderImpl>(std::move(h), std::string(path)));
}

base::Result<> linkFile(std::string_view source, std::string_view target) {
  std::wstring from, to;
  if (!widePath(source, from) || !widePath(target, to)) return base::Fail(pathError("link", target));
  if (!CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return base::Fail(sysError("link", target));
  return {};
}

base::Result<existingFile> existingFile::checked(nativeFile h, std::string path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return base::Fail(sysError("stat", path));
  const DWORD notRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if ((info.dwFileAttributes & notRegular) != 0 || GetFileType(h.get()) != FILE_TYPE_DISK || !reparseFree(path)) {
    return base::Fail("open " + path + ": not a regular file");
  }
  facts k;
  k.id = identity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  k.names = info.nNumberOfLinks;
  k.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  k.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  return existingFile(std::move(h), std::move(path), k);
}

base::Result<existingFile> existingFile::open(std::string_view path, use u) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("open", path));
  // For `exclusive`, write access is what FlushFileBuffers needs; sharing
  // reads and deletes but not writes keeps other writers out while the file
  // is open, and fails the open while another process has it open for
  // writing. Reading shares everything, as POSIX reads do. The reparse point
  // flag opens a link itself, which is then refused.
  const bool exclusive = u == use::exclusive;
  nativeFile h(CreateFileW(
      wide.c_str(), exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
      exclusive ? FILE_SHARE_READ | FILE_SHARE_DELETE : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) return base::Fail(sysError("open", path));
  return checked(std::move(h), std::string(path));
}

base::ReadResult existingFile::Read(std::span<std::uint8_t> buffer) { return readSome(file_.get(), buffer, path_); }

base::Result<> existingFile::sync() {
  if (!FlushFileBuffers(file_.get())) return base::Fail(sysError("sync", path_));
  return {};
}

bool existingFile::ownerBitsAre(unsigned perm) const { return (mode_ & 0200) == (perm & 0200); }

bool existingFile::createdAs(unsigned perm) const { return ownerBitsAre(perm); }

namespace {

// Reads up to `length` bytes from `offset` on into `out`: fewer only where
// the file ends first.
base::Result<> readAt(HANDLE h, std::int64_t offset, std::int64_t length, base::Bytes& out, std::string_view path) {
  out.resize(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(h, out.data() + done, want, &got, &position)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return base::Fail(sysError("read", path));
    }
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return {};
}

// A directory of a version tree opened as itself, checked on its handle: a
// reparse point (a symbolic link, a junction, a mount point) is refused, as
// is anything but a directory. Held without delete sharing, it can be
// neither renamed nor removed, nor so replaced, while it is open.
base::Result<nativeFile> openTreeDirectory(const std::string& path, std::string_view op) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError(op, path));
  nativeFile h(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return base::Fail(sysError(op, path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return base::Fail(sysError(op, path));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !reparseFree(path)) {
    return base::Fail(std::string(op) + " " + path + ": a link (reparse point), not followed");
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return base::Fail(sysError(op, path, ERROR_DIRECTORY));
  return h;
}

// The way down to an entry of a version tree: every directory from the
// tree's own to the entry's parent, held open (see openTreeDirectory), and
// the entry's path.
struct heldWay {
  std::vector<nativeFile> directories;
  std::string path;
};

// `create` makes the missing directories on the way.
base::Result<heldWay> walkTo(const std::string& root, std::string_view rel, bool create, std::string_view op) {
  const std::vector<std::string_view> parts = treeComponents(rel);
  if (parts.empty()) return base::Fail("invalid path in a version: " + base::Quote(rel));
  heldWay way;
  way.directories.push_back(TRY(openTreeDirectory(root, op)));
  std::string at = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    at = joinPath(at, parts[i]);
    if (create) {
      std::wstring wide;
      if (!widePath(at, wide)) return base::Fail(pathError("mkdir", at));
      if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return base::Fail(sysError("mkdir", at));
      }
    }
    way.directories.push_back(TRY(openTreeDirectory(at, op)));
  }
  way.path = joinPath(at, parts.back());
  return way;
}

}  // namespace

base::Result<versionTree> versionTree::open(std::string_view path) {
  std::string p(path);
  // Checked here, and again by every operation: the tree keeps no handle,
  // which would keep the cleanup from removing the directory.
  TRY(openTreeDirectory(p, "open"));
  return versionTree(nativeFile(), std::move(p));
}

std::string versionTree::pathOf(std::string_view rel) const {
  std::string r(rel);
  std::replace(r.begin(), r.end(), '/', '\\');
  return joinPath(path_, r);
}

base::Result<entryStatus> versionTree::status(std::string_view rel) const {
  const heldWay way = TRY(walkTo(path_, rel, false, "stat"));
  return statusOf(way.path);
}

base::Result<existingFile> versionTree::openFile(std::string_view rel, existingFile::use u) const {
  const heldWay way = TRY(walkTo(path_, rel, false, "open"));
  return existingFile::open(way.path, u);
}

base::Result<> versionTree::readRange(std::string_view rel, std::int64_t offset, std::int64_t length,
                                      base::Bytes& out) const {
  if (offset < 0 || length < 0) return base::Fail("invalid file range: " + pathOf(rel));
  const existingFile file = TRY(openFile(rel));
  return readAt(file.file_.get(), offset, length, out, file.path_);
}

base::Result<> versionTree::linkInto(std::string_view rel, const versionTree& target,
                                     std::string_view targetRel) const {
  const heldWay from = TRY(walkTo(path_, rel, false, "link"));
  const heldWay to = TRY(walkTo(target.path_, targetRel, true, "link"));
  return linkFile(from.path, to.path);
}

base::Result<> versionTree::remove(std::string_view rel) const {
  auto way = walkTo(path_, rel, false, "remove");
  if (!way) {
    if (base::Is(way.error(), base::Kind::NotFound)) return {};
    return base::Fail(way.error());
  }
  return removeEntry(way->path);
}

base::Result<> readRangeInto(std::string_view path, std::int64_t offset, std::int64_t length, base::Bytes& out) {
  if (offset < 0 || length < 0) return base::Fail("invalid file range: " + std::string(path));
  nativeFile h = TRY(openForReading(path));
  return readAt(h.get(), offset, length, out, path);
}

base::Result<FileWriter> FileWriter::open(std::string_view path, Mode mode, unsigned perm) {
  std::wstring wide;
  if (!widePath(path, wide)) return base::Fail(pathError("open", path));
  DWORD disposition = mode == Mode::Truncate ? CREATE_ALWAYS : mode == Mode::Append ? OPEN_ALWAYS : CREATE_NEW;
  // A new file without the owner's write bit is created read-only.
  DWORD attrs = (perm & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  nativeFile h(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, attrs,
                           nullptr));
  if (!h) return base::Fail(sysError("open", path));
  if (mode == Mode::Append) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h.get(), zero, nullptr, FILE_END)) return base::Fail(sysError("seek", path));
  }
  return FileWriter(std::move(h), std::string(path));
}

base::Result<> FileWriter::write(std::span<const std::uint8_t> data) {
  if (!file_) return base::Fail(sysError("write", path_, ERROR_INVALID_HANDLE));
  return writeAll(file_.get(), data, path_);
}

base::Result<> FileWriter::writeAt(std::span<const std::uint8_t> data, std::int64_t offset) {
  if (!file_) return base::Fail(sysError("write", path_, ERROR_INVALID_HANDLE));
  while (!data.empty()) {
    // On a handle opened for synchronous I/O the OVERLAPPED offset positions
    // this one write; the call still returns only when it is done.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file_.get(), data.data(), want, &done, &at)) return base::Fail(sysError("write", path_));
    data = data.subspan(done);
    offset += done;
  }
  return {};
}

// Windows has no call that starts writing a range back without waiting for
// it; FlushFileBuffers in sync() does all of it.
void FileWriter::startFlush(std::int64_t, std::int64_t) {}

base::Result<> FileWriter::setPermissions(unsigned perm) {
  std::wstring wide;
  if (!widePath(path_, wide)) return base::Fail(pathError("chmod", path_));
  return chmodFile(path_, wide, perm);
}

base::Result<> FileWriter::sync() {
  if (!file_) return base::Fail(sysError("sync", path_, ERROR_INVALID_HANDLE));
  if (!FlushFileBuffers(file_.get())) return base::Fail(sysError("sync", path_));
  return {};
}

base::Result<> FileWriter::close() {
  if (!file_) return {};
  if (!CloseHandle(file_.release())) return base::Fail(sysError("close", path_));
  return {};
}

}  // namespace updater
