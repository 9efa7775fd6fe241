// SPDX-License-Identifier: MIT
#include "save_steps.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "directory_facts.h"
#include "failure.h"
#include "interrupt.h"
#include "memory.h"
#include "platform.h"
#include "quota_room.h"
#include "temporary_name.h"

namespace pagekit::linuxos {
namespace {

// A hidden name beside path that no other run picks at the same moment.
std::string TemporaryName(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  return directory + TemporaryNameFor(path.substr(directory.size()),
                                      static_cast<std::uint64_t>(getpid()), NextTemporaryNumber());
}

// The name /proc gives an open descriptor, through which linkat names it.
std::string NameOfDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool CanNameUnnamedFiles() {
  static const bool can = access("/proc/self/fd", F_OK) == 0;
  return can;
}

}  // namespace

platform::StepResult RefusalOf(int error) {
  const bool inPlace = error == EACCES || error == EPERM;
  return {.outcome = inPlace ? platform::Outcome::kInPlace : platform::Outcome::kRefused,
          .error = error};
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string OpenableDirectoryOf(const std::string& path) {
  const std::string directory = DirectoryOf(path);
  return directory.empty() ? "." : directory;
}

bool WriteWhole(int fd, std::string_view bytes) {
  return platform::WriteAll(static_cast<platform::Handle>(fd), bytes) == 0;
}

void WritePage(int fd, const platform::PageBytes& page) {
  page.writeTo([fd](std::string_view piece) {
    if (!WriteWhole(fd, piece)) RaiseWriteError();
  });
}

std::uint64_t FreeBytes(const struct statvfs& space) {
  return static_cast<std::uint64_t>(geteuid() == 0 ? space.f_bfree : space.f_bavail) *
         space.f_frsize;
}

bool HasRoomForNewFile(int fd, std::uint64_t size) {
  rlimit sizeLimit{};
  if (getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY &&
      size > sizeLimit.rlim_cur) {
    return false;
  }
  if (!QuotasTake(fd, size)) return false;
  struct statfs system = {};
  struct statvfs space = {};
  if (fstatfs(fd, &system) != 0 || fstatvfs(fd, &space) != 0) return true;  // not known
  // Magic numbers as the kernel gives them, in 32 bits on every machine.
  const auto is = [&system](auto magic) {
    return static_cast<std::uint32_t>(system.f_type) == static_cast<std::uint32_t>(magic);
  };
  constexpr std::uint64_t kLargestFatFile = 0xFFFFFFFF;
  if (is(MSDOS_SUPER_MAGIC) && size > kLargestFatFile) return false;
  if ((is(TMPFS_MAGIC) || is(RAMFS_MAGIC)) && size > UsableMemory()) return false;
  // These may store a page in fewer blocks than its bytes, compressed.
  constexpr std::uint32_t kZfsMagic = 0x2FC12FC1;
  constexpr std::uint32_t kBcachefsMagic = 0xCA451A4E;
  if (is(BTRFS_SUPER_MAGIC) || is(kZfsMagic) || is(kBcachefsMagic)) return true;
  // A file system that counts no blocks (ramfs, some FUSE ones) says nothing.
  return space.f_blocks == 0 || size <= FreeBytes(space);
}

bool FlushData(int fd) { return fdatasync(fd) == 0 || errno == EINVAL || errno == ENOSYS; }

bool FlushDirectoryNamed(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Any other reason (no handle left, no memory) leaves a flush unmade.
  if (fd < 0) return errno == EACCES;
  bool flushed = fsync(fd) == 0 || errno == EINVAL || errno == ENOSYS;
  // Without a journal (ext2) the bitmaps that mark the new file's blocks and
  // inode as taken belong to no file: only the whole file system's flush
  // writes them, and without them the next writes after a power cut would
  // take the page's blocks.
  if (flushed && FactsOf(directory).noJournal) flushed = syncfs(fd) == 0;
  close(fd);
  return flushed;
}

int OpenUnnamedBeside(const std::string& path) {
  if (!CanNameUnnamedFiles()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return open(OpenableDirectoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

bool IsUnnamedFileRefused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int NameUnnamedFile(int fd, const std::string& target) {
  // Through the descriptor's /proc name, which must be followed: a link to
  // the name itself would be a link to nothing.
  return linkat(AT_FDCWD, NameOfDescriptor(fd).c_str(), AT_FDCWD, target.c_str(),
                AT_SYMLINK_FOLLOW) == 0
             ? 0
             : errno;
}

bool FlushNewName(int fd, const std::string& path) {
  if (!FactsOf(OpenableDirectoryOf(path)).noJournal) return true;
  return fsync(fd) == 0 || errno == EINVAL || errno == ENOSYS;
}

int NameUnnamedFileBeside(int fd, const std::string& path, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryName(path);
    const int refused = NameUnnamedFile(fd, temporary);
    if (refused == 0) RemoveOnInterrupt(temporary);
    if (refused != EEXIST) return refused;
  }
  return EEXIST;
}

int CreateNamedBeside(const std::string& path, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const InterruptsHeld held;
    temporary = TemporaryName(path);
    const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      continue;
    }
    RemoveOnInterrupt(temporary);
    // Unlocked for a moment, it looked stale to another run's clean-up:
    // the file is this run's only while it is still the name's.
    struct stat opened = {};
    struct stat named = {};
    if (LockAgainstCleanUp(fd) && fstat(fd, &opened) == 0 &&
        lstat(temporary.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      return fd;
    }
    close(fd);
    ForgetOnInterrupt(temporary);
  }
  errno = EEXIST;
  return -1;
}

bool LockAgainstCleanUp(int fd) {
  return flock(fd, LOCK_EX | LOCK_NB) == 0 || IsLockUnsupported(errno);
}

bool IsLockUnsupported(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

bool MoveOver(const std::string& from, const std::string& to, bool served) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  const int refused = errno;
  // Some clients of a share remove the name's earlier file before they ask
  // for the move, which the server may then refuse for a while (another
  // machine has the new file open): the name is not left empty while the
  // new file is there to take it. The client's own cache may still show the
  // earlier file, so the move is tried again whatever the name shows. A
  // system's own rename never takes the earlier file with it.
  constexpr int kAttempts = 100;
  constexpr timespec kPause = {.tv_sec = 0, .tv_nsec = 50'000'000};
  struct stat status = {};
  for (int attempt = 0; served && attempt < kAttempts; ++attempt) {
    if (lstat(from.c_str(), &status) != 0) break;
    nanosleep(&kPause, nullptr);
    if (rename(from.c_str(), to.c_str()) == 0) return true;
  }
  errno = refused;
  return false;
}

bool OldEnoughToBeDead(const struct stat& status) {
  constexpr time_t kLongestSave = time_t{60} * 60;
  const time_t now = time(nullptr);
  return now >= status.st_mtime && now - status.st_mtime >= kLongestSave;
}

void RemoveTemporary(const std::string& temporary) {
  [[maybe_unused]] const int emptied = truncate(temporary.c_str(), 0);
  unlink(temporary.c_str());
  ForgetOnInterrupt(temporary);
}

}  // namespace pagekit::linuxos
