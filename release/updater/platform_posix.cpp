// File services on Linux: an open-file-description lock on update.lock,
// rename plus fsync of the directory, a /proc scan for running versions, and
// the primitives under the portable atomic write and makeDirs (platform.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/unique_posix.h"
#include "release/updater/messages.h"
#include "release/updater/platform.h"
#include "release/updater/state.h"

namespace updater {
namespace {

// The default argument reads errno when the call is made, so a caller that does other work after
// the failure must save errno first and pass it in.
base::Error sysError(std::string_view op, std::string_view path, int err = errno) {
  std::string what(op);
  what += ' ';
  what += path;
  return base::FromErrno(err, what);
}

// rename or link: fails with "<op> <source> <target>: <system error>".
base::Result<> twoPaths(std::string_view op, int (*call)(const char*, const char*), std::string_view source,
                        std::string_view target) {
  // The system calls need NUL-terminated names, which a string_view does not promise.
  std::string src(source), dst(target);
  if (call(src.c_str(), dst.c_str()) != 0) {
    // Saved at once, because building the message below allocates and may change errno.
    const int err = errno;
    return base::Fail(sysError(op, src + " " + dst, err));
  }
  return {};
}

// The most bytes one write call passes to the kernel. On the machine this
// was measured on (Linux 6.18 in a virtual machine, ext4), a 1 GiB file written
// in 4 MiB calls took 0.8 to 2.2 CPU-seconds and in 256 KiB calls 0.17 to
// 0.35, and its write and flush together about half the time. Smaller
// calls gained nothing more.
constexpr std::size_t kWriteSlice = 256 * 1024;

// The kernel may take fewer bytes than offered, so the loop goes on from what was taken. With full
// writes, 600 KiB goes out as 256, 256 and 88 KiB. Empty data succeeds without a call.
base::Result<> writeAll(int f, std::span<const std::uint8_t> data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(f, data.data(), std::min(data.size(), kWriteSlice));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(sysError("write", path));
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

// One read of up to buffer.size() bytes from the file's position.
base::ReadResult readSome(int f, std::span<std::uint8_t> buffer, std::string_view path) {
  base::ReadResult r;
  // A read into an empty buffer would return 0 and be mistaken for the end of the file.
  if (buffer.empty()) return r;
  for (;;) {
    ssize_t n = ::read(f, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = sysError("read", path);
    } else if (n == 0) {
      // The end is reported by a call of its own that delivers no bytes; a short read is not the
      // end.
      r.end = true;
    } else {
      r.count = static_cast<size_t>(n);
    }
    return r;
  }
}

// Owns the descriptor; the path is kept only for error messages.
class fileReaderImpl : public base::Reader {
 public:
  fileReaderImpl(base::UniqueFd f, std::string path) : f_(std::move(f)), path_(std::move(path)) {}
  base::ReadResult Read(std::span<std::uint8_t> buffer) override { return readSome(f_.get(), buffer, path_); }

 private:
  base::UniqueFd f_;
  std::string path_;
};

}  // namespace

// ---- directory entries -----------------------------------------------------

void syncDir(std::string_view dir) {
  // Best effort: a failed open or fsync is not reported, so replace succeeds once its rename has.
  base::UniqueFd d(::open(std::string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) ::fsync(d.get());
}

base::Result<std::uint64_t> freeSpace(std::string_view path) {
  std::string p(path);
  struct statvfs sv {};
  if (::statvfs(p.c_str(), &sv) != 0) return base::Fail(sysError("statvfs", p));
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 bytes give 4096000. Widening before the multiplication avoids overflow where the fields
  // are 32 bits wide.
  return static_cast<std::uint64_t>(sv.f_bavail) * static_cast<std::uint64_t>(sv.f_frsize);
}

entryType typeOf(std::string_view path) {
  struct stat sb {};
  // stat follows links, so a link to a directory counts as a directory and a dangling one as
  // missing. Any other failure is also "missing"; makeDirs then gets the real error from mkdir.
  if (::stat(std::string(path).c_str(), &sb) != 0) return entryType::missing;
  return S_ISDIR(sb.st_mode) ? entryType::directory : entryType::other;
}

// ---- update lock ------------------------------------------------------------

base::Result<lockHandle> lock(std::string_view root) {
  // On a first install the root does not exist yet, and the lock file needs it.
  TRY(makeDirs(root, 0755));
  std::string path = joinPath(root, layout::kLockFile);
  nativeFile f(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!f) return base::Fail(sysError("open", path));
  // An open-file-description lock belongs to this open of the file, so a
  // second operation of the same process, with its own open, is refused as
  // well; a process lock (F_SETLK) would be granted to it again.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // One byte is enough, as every holder locks the same one; a lock may lie beyond the end of an
  // empty file.
  fl.l_len = 1;
  // F_OFD_SETLK does not wait: a lock held elsewhere makes it fail at once. It also requires l_pid
  // to be 0, which the zero initialization provides.
  if (::fcntl(f.get(), F_OFD_SETLK, &fl) != 0) {
    return base::Fail(base::Wrap(kUpdateActiveMessage, sysError("lock", path)));
  }
  // The lock lasts as long as this open of the file, so the caller must keep the handle for the
  // whole operation.
  return lockHandle(std::move(f));
}

// ---- replace -----------------------------------------------------------------

base::Result<> replace(std::string_view source, std::string_view target) {
  // rename swaps the name in one step, so readers see the old file or the new one. It cannot cross
  // file systems, which is why atomicWriteContext puts its temporary file beside the target.
  TRY(twoPaths("rename", ::rename, source, target));
  syncDir(parentOf(target));
  return {};
}

// ---- running versions ---------------------------------------------------------

std::set<std::string> runningVersions(std::string_view versionsDir) {
  std::set<std::string> running;
  base::UniqueDir proc(::opendir("/proc"));
  // An empty set therefore means that no running version was found, not that none is running.
  if (!proc) return running;
  std::string link;
  std::string exe(4096, '\0');
  while (dirent* e = ::readdir(proc.get())) {
    std::string_view name = e->d_name;
    // Process directories in /proc have names made of digits only.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    link = "/proc/";
    link += name;
    link += "/exe";
    ssize_t n = ::readlink(link.c_str(), exe.data(), exe.size());
    // readlink cuts a long target without an error, so a full buffer may hold a partial path and
    // is skipped. Processes that have ended or may not be inspected fail here too.
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) continue;
    // With versions in /opt/g/versions, the target /opt/g/versions/release-7/bin/x adds
    // "release-7".
    versionOf(versionsDir, std::string_view(exe.data(), static_cast<size_t>(n)), running);
  }
  return running;
}

std::string resolved(std::string_view path) {
  std::error_code ec;
  std::filesystem::path r = std::filesystem::canonical(fsPath(path), ec);
  if (ec) return std::string(path);
  return pathText(r);
}

// ---- file helpers --------------------------------------------------------------

base::Result<std::int64_t> fileSize(std::string_view path) {
  std::string p(path);
  struct stat sb {};
  if (::stat(p.c_str(), &sb) != 0) return base::Fail(sysError("stat", p));
  return static_cast<std::int64_t>(sb.st_size);
}

base::Result<> removeFile(std::string_view path) {
  std::string p(path);
  // A file that is already gone counts as removed, so a cleanup can be repeated.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return base::Fail(sysError("remove", p));
  return {};
}

base::Result<> makeDir(std::string_view path, unsigned perm) {
  std::string p(path);
  // Creates one level only, with perm reduced by the umask. An existing entry is an error, which
  // newVersionDirectory relies on to notice a taken name.
  if (::mkdir(p.c_str(), static_cast<mode_t>(perm)) != 0) return base::Fail(sysError("mkdir", p));
  return {};
}

base::Result<entryStatus> statusOf(std::string_view path) {
  std::string p(path);
  struct stat sb {};
  // lstat describes a link itself, not its target, so a link to a directory is reported as a link.
  if (::lstat(p.c_str(), &sb) != 0) return base::Fail(sysError("stat", p));
  entryStatus st;
  if (S_ISLNK(sb.st_mode)) {
    st.kind = entryKind::link;
  } else if (S_ISDIR(sb.st_mode)) {
    st.kind = entryKind::directory;
  } else if (S_ISREG(sb.st_mode)) {
    st.kind = entryKind::regular;
    // Only a regular file gets a size; sockets, FIFOs and devices keep the defaults of entryStatus
    // for kind as well.
    st.size = static_cast<std::int64_t>(sb.st_size);
  }
  return st;
}

base::Result<std::uint64_t> namesOf(std::string_view path) {
  std::string p(path);
  struct stat sb {};
  if (::lstat(p.c_str(), &sb) != 0) return base::Fail(sysError("stat", p));
  // The hard link count: a file with one name gives 1, and 2 after linkFile has added another.
  return static_cast<std::uint64_t>(sb.st_nlink);
}

base::Result<std::vector<std::string>> listDir(std::string_view path) {
  std::string p(path);
  base::UniqueDir dir(::opendir(p.c_str()));
  if (!dir) return base::Fail(sysError("list", p));
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return base::Fail(sysError("list", p));
      return names;
    }
    std::string_view name = e->d_name;
    // A caller that walks the tree would otherwise revisit the directory itself and climb to its
    // parent.
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

base::Result<> removeEntry(std::string_view path) {
  std::string p(path);
  struct stat sb {};
  if (::lstat(p.c_str(), &sb) != 0) {
    if (errno == ENOENT) return {};
    return base::Fail(sysError("remove", p));
  }
  // rmdir takes only an empty directory, so contents must go first. Thanks to lstat, a link to a
  // directory is unlinked and its target left alone. An entry that vanishes in between counts as
  // removed.
  if ((S_ISDIR(sb.st_mode) ? ::rmdir(p.c_str()) : ::unlink(p.c_str())) != 0 && errno != ENOENT) {
    return base::Fail(sysError("remove", p));
  }
  return {};
}

base::Result<> renameEntry(std::string_view source, std::string_view target) {
  // Unlike replace, this does not flush the directory, so the new name may not survive a power
  // loss.
  return twoPaths("rename", ::rename, source, target);
}

base::Result<std::unique_ptr<base::Reader>> openFile(std::string_view path) {
  std::string p(path);
  base::UniqueFd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return base::Fail(sysError("open", p));
  return std::unique_ptr<base::Reader>(std::make_unique<fileReaderImpl>(std::move(f), std::move(p)));
}

base::Result<> linkFile(std::string_view source, std::string_view target) {
  // link never overwrites: an existing target is an error. Both names must be on one file system.
  return twoPaths("link", ::link, source, target);
}

base::Result<existingFile> existingFile::open(std::string_view path) {
  std::string p(path);
  // O_NOFOLLOW refuses a symbolic link; O_NONBLOCK keeps a FIFO from holding
  // the open up until someone writes to it (it is refused just after).
  base::UniqueFd f(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!f) return base::Fail(sysError("open", p));
  struct stat sb {};
  // Asking the descriptor rather than the path describes the very file that will be read, even if
  // the name is given to another meanwhile.
  if (::fstat(f.get(), &sb) != 0) return base::Fail(sysError("stat", p));
  if (!S_ISREG(sb.st_mode)) return base::Fail("open " + p + ": not a regular file");
  // An inode number is unique only within its device, so identity needs both.
  const identity id{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino)};
  // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644.
  return existingFile(std::move(f), std::move(p), id, static_cast<std::uint64_t>(sb.st_nlink),
                      static_cast<unsigned>(sb.st_mode & 07777));
}

base::ReadResult existingFile::Read(std::span<std::uint8_t> buffer) { return readSome(file_.get(), buffer, path_); }

base::Result<> existingFile::sync() {
  if (::fsync(file_.get()) != 0) return base::Fail(sysError("sync", path_));
  return {};
}

// Group and other bits are ignored: a mode of 0700 matches perm 0755, while 0644 does not, as its
// owner part is 0600.
bool existingFile::ownerBitsAre(unsigned perm) const { return (mode_ & 0700) == (perm & 0700); }

base::Result<> readRangeInto(std::string_view path, std::int64_t offset, std::int64_t length, base::Bytes& out) {
  std::string p(path);
  if (offset < 0 || length < 0) return base::Fail("invalid file range: " + p);
  base::UniqueFd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return base::Fail(sysError("open", p));
  out.resize(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(f.get(), out.data() + done, out.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(sysError("read", p));
    // The file ended before the range did. This is no error, so the caller must check the size of
    // out: offset 90 and length 20 in a 100-byte file yield 10 bytes.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return {};
}

base::Result<fileWriter> fileWriter::open(std::string_view path, Mode mode, unsigned perm) {
  std::string p(path);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (mode) {
    case Mode::Truncate:
      flags |= O_TRUNC;
      break;
    case Mode::Append:
      flags |= O_APPEND;
      break;
    case Mode::Exclusive:
      flags |= O_EXCL;
      break;
  }
  // perm matters only when the file is created, and the umask reduces it; setPermissions sets
  // exact bits.
  nativeFile f(::open(p.c_str(), flags, static_cast<mode_t>(perm)));
  if (!f) return base::Fail(sysError("open", p));
  return fileWriter(std::move(f), std::move(p));
}

base::Result<> fileWriter::write(std::span<const std::uint8_t> data) {
  // After close there is no descriptor and no system call has set errno, so EBADF is passed
  // explicitly.
  if (!file_) return base::Fail(sysError("write", path_, EBADF));
  return writeAll(file_.get(), data, path_);
}

base::Result<> fileWriter::writeAt(std::span<const std::uint8_t> data, std::int64_t offset) {
  if (!file_) return base::Fail(sysError("write", path_, EBADF));
  while (!data.empty()) {
    // pwrite leaves the file position alone, so writeAt and write do not disturb each other. In
    // Append mode Linux ignores the offset and appends.
    ssize_t n = ::pwrite(file_.get(), data.data(), std::min(data.size(), kWriteSlice), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(sysError("write", path_));
    }
    data = data.subspan(static_cast<size_t>(n));
    // The offset moves with the data: 300 KiB at 0 continues with 44 KiB at 262144.
    offset += n;
  }
  return {};
}

void fileWriter::startFlush(std::int64_t offset, std::int64_t length) {
#ifdef __linux__
  // Only starts writing dirty pages to disk and ignores failure; durability still needs sync. A
  // length of 0 would mean "to the end of the file", hence the check.
  if (file_ && length > 0) ::sync_file_range(file_.get(), offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

base::Result<> fileWriter::setPermissions(unsigned perm) {
  if (!file_) return base::Fail(sysError("chmod", path_, EBADF));
  // fchmod is not subject to the umask, unlike the mode given to open.
  if (::fchmod(file_.get(), static_cast<mode_t>(perm)) != 0) return base::Fail(sysError("chmod", path_));
  return {};
}

base::Result<> fileWriter::sync() {
  if (!file_) return base::Fail(sysError("sync", path_, EBADF));
  // Must come before the rename in an atomic write, or a crash could leave the target's name on
  // incomplete contents.
  if (::fsync(file_.get()) != 0) return base::Fail(sysError("sync", path_));
  return {};
}

base::Result<> fileWriter::close() {
  if (!file_) return {};
  // Ownership is given up before the call, as Linux frees the descriptor even when close fails and
  // a second close could hit a reused number. Closing again is a successful no-op.
  if (::close(file_.release()) != 0) return base::Fail(sysError("close", path_));
  return {};
}

}  // namespace updater
