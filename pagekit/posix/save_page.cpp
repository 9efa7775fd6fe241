// SPDX-License-Identifier: MIT
// Saving a page: a new file beside the old one, named and moved over it only
// once complete; in place where the directory allows no new name.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "descriptor.h"
#include "failure.h"
#include "interrupt.h"
#include "platform.h"

namespace pagekit::platform {
namespace {

using posix::FileDescriptor;
using posix::ForgetOnInterrupt;
using posix::InterruptsHeld;
using posix::RemoveOnInterrupt;
using posix::WriteAllTo;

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

// Whether path's directory is append-only: it takes new names but never
// gives one up, so a temporary file there could be neither renamed nor
// removed.
bool IsAppendOnlyDirectory(const std::string& path) {
  FileDescriptor opened(
      open(OpenableDirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  return opened.IsOpen() && ioctl(opened.Get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & FS_APPEND_FL) != 0;
}

// A hidden name beside path that no other run picks at the same moment.
std::string TemporaryName(const std::string& path) {
  static unsigned counter = 0;
  static const auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return DirectoryOf(path) + "." + BaseOf(path) + "." + std::to_string(getpid()) + "-" +
         std::to_string((seed + counter++) % 1000000) + ".tmp";
}

// Empties the temporary file first, so that where the directory forbids
// removing a name (append-only) at most an empty file stays.
void RemoveTemporary(const std::string& temporary) {
  [[maybe_unused]] const int emptied = truncate(temporary.c_str(), 0);
  unlink(temporary.c_str());
  ForgetOnInterrupt();
}

// Gives the complete unnamed file fd a temporary name beside path. False
// where the system cannot name it (no /proc), with nothing changed.
bool NameUnnamedFile(int fd, const std::string& path, std::string& temporary) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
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

// Writes bytes as a complete, closed file under a temporary name beside path
// and returns 0; or returns the system error that refused a new file, with
// nothing left behind. A failed write raises EWriteError, with nothing left
// behind either. The new file's mode is that of any new file (0666 less the
// umask).
int WriteTemporaryBeside(const std::string& path, std::string_view bytes, std::string& temporary) {
  // Unnamed until complete, so that no way of ending the run, not even a
  // kill or a power cut, leaves a half page under any name.
  FileDescriptor unnamed(
      open(OpenableDirectoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (unnamed.IsOpen()) {
    if (WriteAllTo(unnamed.Get(), bytes) != 0) RaiseWriteError();
    if (NameUnnamedFile(unnamed.Get(), path, temporary)) {
      // close can report a write that failed late (a full disk, a quota).
      if (close(unnamed.Release()) != 0) {
        RemoveTemporary(temporary);
        RaiseWriteError();
      }
      return 0;
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return errno;  // the directory takes no new file at all
  }

  // Where the file system has no unnamed files, or the file cannot be named.
  FileDescriptor named(CreateNamedBeside(path, temporary));
  if (!named.IsOpen()) return errno;
  const bool written = WriteAllTo(named.Get(), bytes) == 0;
  if (close(named.Release()) != 0 || !written) {
    RemoveTemporary(temporary);
    RaiseWriteError();
  }
  return 0;
}

// Rewrites the regular file at path with bytes, where the directory allows
// no new name; refusedBy is why. The new size is reserved before any byte is
// overwritten, so a page that does not fit leaves the earlier one as it was.
void SaveInPlace(std::string_view bytes, const std::string& path, int refusedBy) {
  // Without blocking (a FIFO would wait for a reader) and never through a link.
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.IsOpen()) {
    // No page there (or a link): the directory's refusal is the reason.
    RaiseFCreateError(path, errno == ENOENT || errno == ELOOP ? refusedBy : errno);
  }
  struct stat status {};
  if (fstat(file.Get(), &status) != 0) RaiseFCreateError(path, errno);
  if (!S_ISREG(status.st_mode)) RaiseFCreateError(path, refusedBy);

  const auto size = static_cast<off_t>(bytes.size());
  rlimit sizeLimit{};
  if (getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY &&
      bytes.size() > sizeLimit.rlim_cur) {
    RaiseWriteError();
  }
  // Blocks for the whole page, past the old end without moving it; a file
  // system without reservations is written as it comes.
  if (size > 0 && fallocate(file.Get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    RaiseWriteError();
  }
  const bool written = WriteAllTo(file.Get(), bytes) == 0 && ftruncate(file.Get(), size) == 0;
  if (close(file.Release()) != 0 || !written) RaiseWriteError();
}

}  // namespace

// What holds on each path:
// - Usually the page is written as a new file beside the old one (unnamed
//   until complete where the file system allows, else under a hidden
//   temporary name that an interrupt removes), closed, and only then renamed
//   over fileName. Any failure raises EFCreateError or EWriteError and leaves
//   the earlier file as it was and no new file behind; a read-only earlier
//   file is replaced by a new one of the usual mode, and a link is replaced,
//   never followed.
// - Where the directory refuses a new name or the rename (EACCES, EPERM: no
//   write permission, a sticky directory, an append-only one), an existing
//   regular file that may be written is rewritten in place: the new size is
//   reserved first, so a page that does not fit raises EWriteError with the
//   earlier page untouched; only a write that fails after that (an I/O
//   error) leaves it partly overwritten. Anything but a regular file there,
//   or none, raises EFCreateError.
void SaveFile(std::string_view fileName, std::string_view bytes) {
  const std::string path(fileName);
  if (IsAppendOnlyDirectory(path)) return SaveInPlace(bytes, path, EPERM);
  std::string temporary;
  if (const int refused = WriteTemporaryBeside(path, bytes, temporary); refused != 0) {
    if (IsRefusal(refused)) return SaveInPlace(bytes, path, refused);
    RaiseFCreateError(path, refused);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    // A sticky directory keeps another user's page from being replaced, an
    // append-only one any page; where the page itself may be written, it is.
    const int refused = errno;
    RemoveTemporary(temporary);
    if (IsRefusal(refused)) return SaveInPlace(bytes, path, refused);
    RaiseFCreateError(path, refused);
  }
  ForgetOnInterrupt();
}

}  // namespace pagekit::platform
