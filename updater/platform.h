// Platform file services of the release engine: the update lock, atomic
// replacement and whole-file writes, the versions that programs are running
// from, a reader that stops on cancellation, and the few file helpers the
// engine uses everywhere. platform_posix.cpp and platform_windows.cpp hold the
// two builds' implementations; everything else in the engine goes through
// these functions.
//
// Paths are UTF-8 text in both builds. Failures are base::Error values whose
// text names the operation and the path ("open /x/update.lock: Permission
// denied") and whose kind comes from the system's error code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "base/io.h"
#include "updater/native_file.h"

namespace updater {

// The held update lock. Calling it (or destroying it) closes the lock file's
// handle and so releases the lock; calling it again does nothing.
class lockHandle {
 public:
  lockHandle() = default;

  void operator()() { file_.reset(); }
  bool held() const { return file_.valid(); }

 private:
  friend base::Result<lockHandle> lock(std::string_view root);
  explicit lockHandle(lockedFile f) : file_(std::move(f)) {}
  lockedFile file_;  // the open lock file; closing it releases the lock
};

// Takes the exclusive lock of an installation: the first byte of
// root/update.lock, without waiting. Creates the root (0755) and the lock file
// (0600) when missing; those errors come back unchanged. When someone else
// holds the lock, another process or another operation of this one, fails
// with "another update is active: " and the system's locking error.
base::Result<lockHandle> lock(std::string_view root);

// Moves source over target, replacing an existing target atomically, and
// returns once the move has reached the disk. On failure the source stays.
base::Result<> replace(std::string_view source, std::string_view target);

// As replace, but returns without waiting for the move to reach the disk: for
// the chunk cache only, whose files are verified at every use, so that a move
// a crash undoes (or whose bytes it loses) costs a download again and nothing
// else. The downloaded bytes were never flushed either, so waiting for the
// name alone would buy nothing.
base::Result<> replaceUnsynced(std::string_view source, std::string_view target);

// Writes the whole file atomically: afterwards target holds either its old
// content or exactly `data` with permission bits `perm`. The target's directory
// is created when missing (0755). A context that is done before the write, or
// once the bytes are on disk but before the move, leaves the target untouched.
// The temporary ".write-<number>" file beside the target never outlives the
// call; a number already taken is replaced by a fresh one, at most
// kTempNameAttempts times in all.
inline constexpr int kTempNameAttempts = 10000;
base::Result<> atomicWriteContext(const base::Context& ctx, std::string_view target, std::span<const std::uint8_t> data,
                                  unsigned perm);
inline base::Result<> atomicWriteContext(const base::Context& ctx, std::string_view target, std::string_view data,
                                         unsigned perm) {
  return atomicWriteContext(ctx, target, base::AsBytes(data), perm);
}

// Lower-cased names of the version directories directly under versionsDir from
// which some process is running. Best effort at one moment; never fails.
std::set<std::string> runningVersions(std::string_view versionsDir);

// Adds to `running` the lower-cased name of the version directory under
// versionsDir that holds executable, if there is one. Both the directory as
// given and with symbolic links resolved are tried. Names are compared as the
// platform's file system compares them (kPathNames).
void versionOf(std::string_view versionsDir, std::string_view executable, std::set<std::string>& running);

// How a platform's paths are compared: POSIX separates with "/" only and
// compares names byte for byte; Windows separates with "/" and "\", ignores
// letter case in every name and the drive (upper-casing as the file system
// does, base::EqualFoldUpper), and takes "\\?\" paths as their plain forms.
enum class pathNames { posix, windows };
#ifdef _WIN32
inline constexpr pathNames kPathNames = pathNames::windows;
#else
inline constexpr pathNames kPathNames = pathNames::posix;
#endif

// The lower-cased first component of executable below versionsDir, when the
// executable lies strictly inside it; both paths are cleaned lexically first.
std::optional<std::string> versionUnder(std::string_view versionsDir, std::string_view executable, pathNames names);

// The path with symbolic links evaluated, or the path itself when that fails.
std::string resolved(std::string_view path);

// A reader that refuses to read once its context is done: copies through it
// notice a cancellation before the next buffer is read.
class contextReader : public base::Reader {
 public:
  contextReader(base::Context ctx, base::Reader& reader) : ctx_(std::move(ctx)), reader_(&reader) {}
  contextReader(base::Context ctx, std::unique_ptr<base::Reader> reader)
      : ctx_(std::move(ctx)), owned_(std::move(reader)), reader_(owned_.get()) {}

  base::ReadResult Read(std::span<std::uint8_t> buffer) override;

  const base::Context& context() const { return ctx_; }
  std::optional<base::Error> Err() const { return ctx_.Err(); }
  bool Done() const { return ctx_.Done(); }
  std::optional<base::Clock::time_point> Deadline() const { return ctx_.Deadline(); }

 private:
  base::Context ctx_;
  std::unique_ptr<base::Reader> owned_;
  base::Reader* reader_;
};

// ---- File helpers ----------------------------------------------------------
// (Whole-file reads are base::ReadFile.)

// A random number for fresh names (temporary files, version directories).
std::uint32_t randomUint32();

// UTF-8 text <-> std::filesystem::path, correct on both builds (the Windows
// build's paths are UTF-16 inside).
std::filesystem::path fsPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& p);

// The size of a file in bytes (links followed). Missing: base::Kind::NotFound.
base::Result<std::int64_t> fileSize(std::string_view path);

// Deletes a file; one that does not exist is not an error.
base::Result<> removeFile(std::string_view path);

// The directory that holds path: "." for a bare name, the root for an entry
// of the root.
std::string ParentOf(std::string_view path);

// Makes the entries of a directory (a file created, renamed or removed in it)
// durable, as far as the platform allows: fsync of the directory on POSIX;
// nothing on Windows, where MoveFileExW's write-through has done it. Some file
// systems refuse to flush a directory; the entry has changed either way, so a
// refusal is not reported.
void SyncDir(std::string_view dir);

// The bytes this user may still write on the volume that holds path (an
// existing directory): statvfs's f_bavail blocks on POSIX, the
// caller-available figure of GetDiskFreeSpaceExW on Windows.
base::Result<std::uint64_t> freeSpace(std::string_view path);

// What a path names, links followed. `missing` also stands for a path that
// cannot be examined.
enum class entryType { missing, directory, other };
entryType typeOf(std::string_view path);

// Creates a directory and its missing parents with permission bits `perm`;
// an existing directory is fine.
base::Result<> MakeDirs(std::string_view path, unsigned perm = 0755);

// Creates exactly one directory; its parent must exist. An existing entry of
// that name fails with base::Kind::AlreadyExists.
base::Result<> makeDir(std::string_view path, unsigned perm);

// What an entry is, looked at without following a link: a symbolic link, and
// on Windows every reparse point (junctions too), is a link, never looked
// through.
enum class entryKind { directory, regular, link, other };
struct entryStatus {
  entryKind kind = entryKind::other;
  std::int64_t size = 0;  // of a regular file; 0 for anything else
};
// The status of the entry at path. Missing: base::Kind::NotFound.
base::Result<entryStatus> statusOf(std::string_view path);

// How many names (hard links) the entry at path has, looked at without
// following a link: 1 for a file that no other name reaches. Missing:
// base::Kind::NotFound.
base::Result<std::uint64_t> namesOf(std::string_view path);

// The names in a directory, without "." and "..", in no particular order.
base::Result<std::vector<std::string>> listDir(std::string_view path);

// Removes one entry as itself: a file, a link (never what it names) or an
// empty directory. An entry that does not exist is not an error.
base::Result<> removeEntry(std::string_view path);

// Renames an entry within its directory's volume. Unlike replace, an existing
// target is never replaced on Windows; POSIX rename replaces an empty
// directory or, for a file, any file.
base::Result<> renameEntry(std::string_view source, std::string_view target);

// Reads up to `length` bytes of a file from byte `offset` on into `out`,
// replacing its content (its capacity is reused): fewer bytes only where the
// file ends first.
base::Result<> readRangeInto(std::string_view path, std::int64_t offset, std::int64_t length, base::Bytes& out);

// A file opened for reading, as a byte reader. Closed when destroyed.
base::Result<std::unique_ptr<base::Reader>> openFile(std::string_view path);

// Gives the file at `source` a second name, `target`, on the same volume:
// both name the same file from then on. An existing target fails with
// base::Kind::AlreadyExists; a volume without such links fails as well.
base::Result<> linkFile(std::string_view source, std::string_view target);

// The regular file that is the entry at a path itself, opened for reading:
// a symbolic link there (on Windows any reparse point) is refused, never
// followed, as is anything else that is not a regular file (a FIFO, a
// device, a directory). The open never waits for a FIFO's writer.
class existingFile : public base::Reader {
 public:
  // What the open is for. `read` shares the file with every other opener.
  // `exclusive` also allows sync(); on Windows no one else may write to the
  // file while it is open, and an open for writing elsewhere makes this open
  // fail.
  enum class use { read, exclusive };
  static base::Result<existingFile> open(std::string_view path, use u = use::exclusive);

  base::ReadResult Read(std::span<std::uint8_t> buffer) override;
  // Flushes the file's content to stable storage.
  base::Result<> sync();

  // What tells this file from every other: its volume and its number there.
  struct identity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const identity&) const = default;
  };
  identity id() const { return id_; }
  // How many names (hard links) the file had when it was opened.
  std::uint64_t names() const { return names_; }
  // Its size in bytes when it was opened.
  std::int64_t size() const { return size_; }
  // Whether the owner's permission bits are those of `perm`. Windows keeps
  // only the owner's write bit, as the read-only attribute, and compares that.
  bool ownerBitsAre(unsigned perm) const;
  // Whether this process could have created the file with permission bits
  // `perm`, whatever its umask: on POSIX owned by the effective user, with
  // the owner's bits of `perm` and no bit beyond `perm` (so never
  // set-user-ID, set-group-ID or sticky when `perm` has none); on Windows,
  // with the read-only attribute that `perm` gives.
  bool createdAs(unsigned perm) const;

 private:
  friend class versionTree;
  struct facts {
    identity id;
    std::uint64_t names = 0;
    std::int64_t size = 0;
    unsigned mode = 0;  // POSIX permission bits; Windows: 0444 when read-only, else 0644
    bool ownedByUs = true;
  };
  static base::Result<existingFile> checked(nativeFile f, std::string path);
  existingFile(nativeFile f, std::string path, const facts& k)
      : file_(std::move(f)),
        path_(std::move(path)),
        id_(k.id),
        names_(k.names),
        size_(k.size),
        mode_(k.mode),
        ownedByUs_(k.ownedByUs) {}
  nativeFile file_;
  std::string path_;
  identity id_;
  std::uint64_t names_;
  std::int64_t size_;
  unsigned mode_;
  bool ownedByUs_;
};

// A version directory, through which the engine reaches the files inside it
// without ever following a link on the way: a symbolic link (on Windows any
// reparse point, junctions included) as the version directory itself, as any
// directory below it or as the entry named is refused, so that no operation
// through it reads, links, or removes anything outside the installation.
// Relative paths are the manifest's: "/"-separated, without empty, "." or
// ".." components (those are refused too).
//
// POSIX holds the directory open and works relative to it (openat, linkat,
// unlinkat, each directory on the way opened without following a link).
// Windows opens every directory from the version directory down to the
// entry's parent by handle, checks on each handle that it is no reparse
// point, and holds them open without delete sharing, so that none can be
// renamed or replaced while the entry itself is reached by its path.
//
// Every operation may run on several threads at once.
class versionTree {
 public:
  static base::Result<versionTree> open(std::string_view path);

  const std::string& path() const { return path_; }
  // The path of an entry in the tree, for messages.
  std::string pathOf(std::string_view rel) const;

  // What the entry at rel is, looked at as itself. A missing entry fails
  // with base::Kind::NotFound; a link on the way fails.
  base::Result<entryStatus> status(std::string_view rel) const;
  // The regular file at rel (see existingFile).
  base::Result<existingFile> openFile(std::string_view rel, existingFile::use u = existingFile::use::read) const;
  // Reads up to `length` bytes of the regular file at rel from byte `offset`
  // on into `out`, replacing its content: fewer bytes only where the file
  // ends first.
  base::Result<> readRange(std::string_view rel, std::int64_t offset, std::int64_t length, base::Bytes& out) const;
  // Gives the regular file at rel a second name, targetRel in `target`,
  // creating the missing directories on the way there (0755). An existing
  // target fails with base::Kind::AlreadyExists; a volume without such links
  // fails as well.
  base::Result<> linkInto(std::string_view rel, const versionTree& target, std::string_view targetRel) const;
  // Removes the entry at rel as itself (a file, a link, or an empty
  // directory); one that does not exist is not an error.
  base::Result<> remove(std::string_view rel) const;

 private:
  versionTree(nativeFile dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}
  nativeFile dir_;  // POSIX: the directory; Windows: unused (each operation opens the way down anew)
  std::string path_;
};

// The components of a relative path of a version tree; empty when it is not
// one (empty, absolute, with an empty, "." or ".." component, or a "\").
std::vector<std::string_view> treeComponents(std::string_view rel);

// A file opened for writing. Destroying it closes it without reporting errors;
// call close() to learn of them.
class FileWriter {
 public:
  enum class Mode {
    Truncate,   // create or empty the file
    Append,     // create, or keep the content and write at its end
    Exclusive,  // create; an existing file fails with base::Kind::AlreadyExists
  };
  // Opens path; a newly created file gets permission bits `perm`.
  static base::Result<FileWriter> open(std::string_view path, Mode mode, unsigned perm = 0644);

  // Writes every byte or fails.
  base::Result<> write(std::span<const std::uint8_t> data);
  base::Result<> write(std::string_view data) { return write(base::AsBytes(data)); }
  // Writes every byte at `offset`, leaving the file position alone. Several
  // threads may write different ranges of one file at the same time.
  base::Result<> writeAt(std::span<const std::uint8_t> data, std::int64_t offset);
  // Asks the system to start writing the range to the disk now, without
  // waiting: a later sync() then has less left to do. Only a hint; sync()
  // reports any failure.
  void startFlush(std::int64_t offset, std::int64_t length);
  // Gives the file exactly the permission bits `perm`, whatever the umask
  // took away when it was created. Windows keeps only the owner's write bit,
  // as the read-only attribute.
  base::Result<> setPermissions(unsigned perm);
  // Flushes the file's content to stable storage.
  base::Result<> sync();
  // Closes the file; later calls do nothing and succeed.
  base::Result<> close();

  const std::string& path() const { return path_; }

 private:
  FileWriter(nativeFile f, std::string path) : file_(std::move(f)), path_(std::move(path)) {}
  nativeFile file_;  // closed without a report when the writer is destroyed or replaced
  std::string path_;
};

// Creates a new ".write-<number>" file in `dir` with permission bits `perm`:
// the temporary of an atomic write, named by the writer's path(). A number
// already taken is replaced by a fresh one, at most kTempNameAttempts times
// in all.
base::Result<FileWriter> createTemporary(std::string_view dir, unsigned perm);

}  // namespace updater
