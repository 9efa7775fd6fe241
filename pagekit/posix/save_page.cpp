// SPDX-License-Identifier: MIT
// Saving a page: a new file beside the old one, on the disk before it is
// named and moved over the old one; in place where the directory allows no
// new name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <string>

#include "descriptor.h"
#include "directory_facts.h"
#include "failure.h"
#include "interrupt.h"
#include "platform.h"
#include "temporary_name.h"

namespace pagekit::platform {
namespace {

using posix::DirectoryFacts;
using posix::FileDescriptor;
using posix::ForgetOnInterrupt;
using posix::InterruptsHeld;
using posix::RemoveOnInterrupt;

bool IsRefusal(int error) { return error == EACCES || error == EPERM; }

// The directory part of path, with its slash ("" for a bare name), and the
// rest.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}
std::string BaseOf(const std::string& path) { return path.substr(DirectoryOf(path).size()); }

// The directory of path, as open() takes it.
std::string OpenableDirectoryOf(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  return directory.empty() ? "." : directory;
}

// A hidden name beside path that no other run picks at the same moment.
std::string TemporaryName(const std::string& path) {
  return DirectoryOf(path) + TemporaryNameFor(BaseOf(path), static_cast<std::uint64_t>(getpid()),
                                              NextTemporaryNumber());
}

bool WriteWhole(int fd, std::string_view bytes) {
  return WriteAll(static_cast<Handle>(fd), bytes) == 0;
}

// Puts the file's data on the disk, for a rename that must not get there
// first. A file system with nothing to flush says so (EINVAL, ENOSYS).
bool FlushData(int fd) { return fdatasync(fd) == 0 || errno == EINVAL || errno == ENOSYS; }

// Puts a new name in the directory on the disk. Best effort: the page is
// in place by now, and a directory that cannot be opened or flushed leaves
// it there all the same.
void FlushDirectoryOf(const std::string& path) {
  const FileDescriptor directory(
      open(OpenableDirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.IsOpen()) fsync(directory.Get());
}

// Written whole and, where the file system needs it, flushed.
bool WriteComplete(int fd, std::string_view bytes, bool flush) {
  return WriteWhole(fd, bytes) && (!flush || FlushData(fd));
}

// Holds a temporary file while it is written, so that a run that cannot
// see this one's process (another PID namespace) leaves it alone.
void MarkInUse(int fd) { flock(fd, LOCK_EX | LOCK_NB); }

// Removes the temporary files that runs killed (or cut off by a power cut)
// left in path's directory: of this naming, this user's own, regular, of a
// process that no longer lives, and not held by a live run elsewhere.
void RemoveStaleTemporaries(const std::string& path) {
  DIR* listing = opendir(OpenableDirectoryOf(path).c_str());
  if (listing == nullptr) return;
  const auto self = static_cast<std::uint64_t>(getpid());
  while (const dirent* entry = readdir(listing)) {
    const auto owner = TemporaryNameOwner(entry->d_name);
    if (!owner || *owner == self || *owner == 0 || *owner > INT_MAX) continue;
    // Alive, or alive as another user's process (EPERM): not stale.
    if (kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
    const std::string temporary = DirectoryOf(path) + entry->d_name;
    const FileDescriptor file(
        open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.IsOpen() || fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid()) {
      continue;
    }
    if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    unlink(temporary.c_str());
  }
  closedir(listing);
}

// Empties the temporary file first, so that where the directory forbids
// removing a name (append-only) at most an empty file stays.
void RemoveTemporary(const std::string& temporary) {
  [[maybe_unused]] const int emptied = truncate(temporary.c_str(), 0);
  unlink(temporary.c_str());
  ForgetOnInterrupt();
}

// The name /proc gives an open descriptor, through which linkat names it.
std::string NameOfDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives the complete unnamed file fd a temporary name beside path. False
// where the system cannot name it (no /proc), with nothing changed.
bool NameUnnamedFile(int fd, const std::string& path, std::string& temporary) {
  const std::string self = NameOfDescriptor(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const InterruptsHeld held;
    temporary = TemporaryName(path);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      RemoveOnInterrupt(temporary);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// A new named file beside path, created exclusively, so that no other file
// is ever opened through it; recorded for removal on interrupt.
int CreateNamedBeside(const std::string& path, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const InterruptsHeld held;
    temporary = TemporaryName(path);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) RemoveOnInterrupt(temporary);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Where the file system has no unnamed files, or where there is one and
// its name must be found anew.
bool IsUnnamedFileRefused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Writes bytes as a complete, closed file (flushed to the disk when flush)
// under a temporary name beside path and returns 0; or returns the system
// error that refused a new file, with nothing left behind. A failed write
// raises EWriteError, with nothing left behind either. The new file's mode
// is that of any new file (0666 less the umask).
int WriteTemporaryBeside(const std::string& path, std::string_view bytes, bool flush,
                         std::string& temporary) {
  // Unnamed until complete where the file system allows, so that no way of
  // ending the run leaves a half page under any name.
  FileDescriptor unnamed(
      open(OpenableDirectoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (unnamed.IsOpen()) {
    MarkInUse(unnamed.Get());
    if (!WriteComplete(unnamed.Get(), bytes, flush)) RaiseWriteError();
    if (NameUnnamedFile(unnamed.Get(), path, temporary)) {
      // close can report a write that failed late (a full disk, a quota).
      if (close(unnamed.Release()) != 0) {
        RemoveTemporary(temporary);
        RaiseWriteError();
      }
      return 0;
    }
  } else if (!IsUnnamedFileRefused(errno)) {
    return errno;  // the directory takes no new file at all
  }

  // Named from the start: a run killed now leaves it, for the next run's
  // sweep to remove.
  FileDescriptor named(CreateNamedBeside(path, temporary));
  if (!named.IsOpen()) return errno;
  MarkInUse(named.Get());
  const bool written = WriteComplete(named.Get(), bytes, flush);
  if (close(named.Release()) != 0 || !written) {
    RemoveTemporary(temporary);
    RaiseWriteError();
  }
  return 0;
}

// Whether the free space takes the part of a size-byte rewrite of the file
// (now status) that needs new blocks. A file system that reserves blocks
// reserves them here; one that cannot, or whose reservation does not hold
// for an overwrite (copy-on-write), is measured instead.
bool HasRoomFor(int fd, std::uint64_t size, const struct stat& status,
                const DirectoryFacts& facts) {
  if (size == 0) return true;
  if (!facts.copyOnWrite) {
    // Blocks for the whole page, past the old end without moving it.
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  }
  struct statvfs space {};
  if (fstatvfs(fd, &space) != 0) return true;  // not measurable: written as it comes
  const std::uint64_t held =
      facts.copyOnWrite ? 0 : static_cast<std::uint64_t>(status.st_blocks) * 512;
  if (size <= held) return true;
  const std::uint64_t needed = size - held;
  // Root may use the blocks kept back for it; the file system's own records
  // (indirect blocks, extents, copied trees) take a little more.
  const std::uint64_t free =
      static_cast<std::uint64_t>(geteuid() == 0 ? space.f_bfree : space.f_bavail) * space.f_frsize;
  const std::uint64_t records = needed / 64 + std::uint64_t{16} * space.f_frsize;
  return free >= needed + records;
}

// Rewrites the regular file at path with bytes, where the directory allows
// no new name; refusedBy is why. Room for the whole page is made sure of
// before any byte is overwritten, so a page that does not fit leaves the
// earlier one as it was.
void SaveInPlace(std::string_view bytes, const std::string& path, int refusedBy,
                 const DirectoryFacts& facts) {
  // Without blocking (a FIFO would wait for a reader) and never through a link.
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.IsOpen()) {
    // No page there (or a link): the directory's refusal is the reason.
    RaiseFCreateError(path, errno == ENOENT || errno == ELOOP ? refusedBy : errno);
  }
  // Runs rewriting the same page take turns, so that it is one run's page.
  while (flock(file.Get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat status {};
  if (fstat(file.Get(), &status) != 0) RaiseFCreateError(path, errno);
  // A file with another name as well is another file too: rewriting it
  // would change that one, which in a shared directory may be anyone's.
  if (!S_ISREG(status.st_mode) || status.st_nlink > 1) RaiseFCreateError(path, refusedBy);

  const auto size = static_cast<off_t>(bytes.size());
  rlimit sizeLimit{};
  if (getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY &&
      bytes.size() > sizeLimit.rlim_cur) {
    RaiseWriteError();
  }
  if (!HasRoomFor(file.Get(), bytes.size(), status, facts)) RaiseWriteError();
  bool written = false;
  {
    // The write and the truncate are one change: no interrupt ends the run
    // between them and leaves the new page with the old one's tail.
    const InterruptsHeld held;
    written = WriteWhole(file.Get(), bytes) && ftruncate(file.Get(), size) == 0;
  }
  if (close(file.Release()) != 0 || !written) RaiseWriteError();
}

// A new page in a directory that takes new names but gives none up: the
// complete file is given the page's name at once. False, with nothing
// changed, where the name is taken meanwhile.
bool SaveUnderNewName(std::string_view bytes, const std::string& path) {
  FileDescriptor unnamed(
      open(OpenableDirectoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (unnamed.IsOpen()) {
    if (!WriteComplete(unnamed.Get(), bytes, true)) RaiseWriteError();
    // linkat never replaces a name.
    if (linkat(AT_FDCWD, NameOfDescriptor(unnamed.Get()).c_str(), AT_FDCWD, path.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      FlushDirectoryOf(path);
      if (close(unnamed.Release()) != 0) RaiseWriteError();
      return true;
    }
    if (errno == EEXIST) return false;
  } else if (!IsUnnamedFileRefused(errno)) {
    RaiseFCreateError(path, errno);
  }

  // No unnamed files (or no /proc to name one): created exclusively under
  // its own name, and emptied if it cannot be completed, as it cannot be
  // removed here.
  FileDescriptor created(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!created.IsOpen()) {
    if (errno == EEXIST) return false;
    RaiseFCreateError(path, errno);
  }
  bool written = false;
  {
    const InterruptsHeld held;
    written = WriteComplete(created.Get(), bytes, true);
    if (!written) {
      [[maybe_unused]] const int emptied = ftruncate(created.Get(), 0);
    }
  }
  if (close(created.Release()) != 0 || !written) RaiseWriteError();
  FlushDirectoryOf(path);
  return true;
}

}  // namespace

// What holds on each path:
// - Usually the page is written as a new file beside the old one (unnamed
//   until complete where the file system allows, else under a hidden
//   temporary name that an interrupt removes, and that a later run removes
//   after a kill), closed, and only then renamed over fileName. Where the
//   file system does not itself put a renamed file's data on the disk before
//   the rename (anything but ext3 and ext4 with their default ordering, and
//   btrfs), the data is flushed first and the directory after, so that a
//   power cut leaves the earlier page or the new one, whole. Any failure
//   raises EFCreateError or EWriteError and leaves the earlier file as it
//   was and no new file behind; a read-only earlier file is replaced by a
//   new one of the usual mode, and a link is replaced, never followed.
// - Where the directory refuses a new name or the rename (EACCES, EPERM: no
//   write permission, a sticky directory, an append-only one), an existing
//   regular file with no other name that may be written is rewritten in
//   place, one run at a time, and only once there is room for the whole
//   page: a page that does not fit raises EWriteError with the earlier page
//   untouched, and no interrupt ends the run between the write and the
//   truncate. Only a write that fails after that (an I/O error), a kill or
//   a power cut leaves it partly overwritten. Anything but a regular file
//   there, or none, raises EFCreateError, but for an append-only directory,
//   which takes a new page under its name at once, complete.
void SaveFile(std::string_view fileName, std::string_view bytes) {
  const std::string path(fileName);
  DirectoryFacts& facts = posix::FactsOf(OpenableDirectoryOf(path));
  if (!facts.swept) {
    RemoveStaleTemporaries(path);
    facts.swept = true;
  }
  if (facts.appendOnly) {
    struct stat earlier {};
    if (lstat(path.c_str(), &earlier) != 0 && errno == ENOENT && SaveUnderNewName(bytes, path)) {
      return;
    }
    return SaveInPlace(bytes, path, EPERM, facts);
  }
  const bool flush = !facts.ordersReplace;
  std::string temporary;
  if (const int refused = WriteTemporaryBeside(path, bytes, flush, temporary); refused != 0) {
    if (IsRefusal(refused)) return SaveInPlace(bytes, path, refused, facts);
    RaiseFCreateError(path, refused);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    // A sticky directory keeps another user's page from being replaced, an
    // append-only one any page; where the page itself may be written, it is.
    const int refused = errno;
    RemoveTemporary(temporary);
    if (IsRefusal(refused)) return SaveInPlace(bytes, path, refused, facts);
    RaiseFCreateError(path, refused);
  }
  ForgetOnInterrupt();
  if (flush) FlushDirectoryOf(path);
}

}  // namespace pagekit::platform
