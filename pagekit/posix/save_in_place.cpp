// SPDX-License-Identifier: MIT
// Saving a page where its directory takes no new name or no move (no write
// permission, a sticky or an append-only directory): the earlier page is
// rewritten in place, only once the whole page is sure to fit; a new page in
// an append-only directory takes its name complete.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "descriptor.h"
#include "directory_facts.h"
#include "failure.h"
#include "interrupt.h"
#include "platform.h"
#include "save_steps.h"

namespace pagekit::platform {
namespace {

using posix::DirectoryFacts;
using posix::FileDescriptor;
using posix::InterruptsHeld;

// The free space that a write may take: root may use the blocks kept back
// for it.
std::uint64_t FreeBytes(const struct statvfs& space) {
  return static_cast<std::uint64_t>(geteuid() == 0 ? space.f_bfree : space.f_bavail) *
         space.f_frsize;
}

// Whether a size-byte rewrite of the file (now status) surely fits. Where
// the file system reserves blocks, the blocks past those the file holds are
// reserved here; a copy-on-write one writes every block anew, within the
// free space and its subvolume's quota. Where the room cannot be known, the
// page is taken not to fit: no byte is overwritten on a guess.
bool HasRoomFor(int fd, std::uint64_t size, const struct stat& status,
                const DirectoryFacts& facts) {
  if (size == 0) return true;
  const auto held = std::min(static_cast<std::uint64_t>(status.st_size),
                             static_cast<std::uint64_t>(status.st_blocks) * 512);
  if (!facts.copyOnWrite) {
    const std::uint64_t block =
        status.st_blksize > 0 ? static_cast<std::uint64_t>(status.st_blksize) : 512;
    const std::uint64_t from = held / block * block;
    if (size <= from) return true;  // within blocks the file holds
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(size - from)) == 0) {
      return true;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  }
  struct statvfs space = {};
  if (fstatvfs(fd, &space) != 0) return false;
  const std::uint64_t needed = facts.copyOnWrite ? size : (size > held ? size - held : 0);
  // The file system's own records (indirect blocks, extents, copied trees)
  // take a little more.
  const std::uint64_t records = needed / 64 + std::uint64_t{16} * space.f_frsize;
  if (FreeBytes(space) < needed + records) return false;
  if (!facts.copyOnWrite) return true;
  const posix::QuotaRoom quota = posix::BtrfsQuotaRoom(fd);
  return quota.known && (!quota.limited || quota.room >= needed + records);
}

// Rewrites the regular file at path with bytes; refusedBy is why the
// directory took no new file. A page that does not fit leaves the earlier
// one as it was.
void RewriteInPlace(std::string_view bytes, const std::string& path, int refusedBy,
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
  struct stat status = {};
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
    written = posix::WriteWhole(file.Get(), bytes) && ftruncate(file.Get(), size) == 0;
  }
  if (close(file.Release()) != 0 || !written) RaiseWriteError();
}

// A new page in a directory that takes new names but gives none up: the
// complete file, on the disk, is given the page's name at once. False, with
// nothing changed, where the name is taken meanwhile.
bool SaveUnderNewName(std::string_view bytes, const std::string& path) {
  FileDescriptor unnamed(posix::OpenUnnamedBeside(path));
  if (unnamed.IsOpen()) {
    if (!posix::WriteWhole(unnamed.Get(), bytes) || !posix::FlushData(unnamed.Get())) {
      RaiseWriteError();
    }
    // linkat never replaces a name.
    const int refused = posix::NameUnnamedFile(unnamed.Get(), path);
    if (refused == EEXIST) return false;
    if (refused != 0) RaiseFCreateError(path, refused);
    posix::FlushDirectoryNamed(posix::OpenableDirectoryOf(path));
    if (close(unnamed.Release()) != 0) RaiseWriteError();
    return true;
  }
  if (!posix::IsUnnamedFileRefused(errno)) RaiseFCreateError(path, errno);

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
    written = posix::WriteWhole(created.Get(), bytes) && posix::FlushData(created.Get());
    if (!written) {
      [[maybe_unused]] const int emptied = ftruncate(created.Get(), 0);
    }
  }
  if (close(created.Release()) != 0 || !written) RaiseWriteError();
  posix::FlushDirectoryNamed(posix::OpenableDirectoryOf(path));
  return true;
}

}  // namespace

bool SavesInPlaceOn(int refusal) { return refusal == EACCES || refusal == EPERM; }

void SaveInPlace(std::string_view page, std::string_view bytes, int refusal) {
  const std::string path(page);
  const std::string directory = posix::OpenableDirectoryOf(path);
  const DirectoryFacts& facts = posix::FactsOf(directory);
  if (facts.appendOnly) {
    struct stat earlier = {};
    if (lstat(path.c_str(), &earlier) != 0 && errno == ENOENT && SaveUnderNewName(bytes, path)) {
      return;
    }
  }
  RewriteInPlace(bytes, path, refusal, facts);
}

}  // namespace pagekit::platform
