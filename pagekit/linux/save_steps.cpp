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

#include "interrupt.h"
#include "memory.h"
#include "platform.h"
#include "quota_room.h"
#include "temporary_name.h"

namespace pagekit::linuxos {
namespace {

// A hidden name beside page that no other run picks at the same moment.
std::string TemporaryName(const platform::NewFile& page) {
  return TemporaryNameFor(BareName(page), static_cast<std::uint64_t>(getpid()),
                          NextTemporaryNumber());
}

// The name /proc gives an open descriptor, through which linkat names it.
std::string NameOfDescriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Looked up once and kept for the whole run; without /proc, linkat would have no name to reach an
// unnamed file by.
bool CanNameUnnamedFiles() {
  static const bool can = access("/proc/self/fd", F_OK) == 0;
  return can;
}

}  // namespace

std::string BareName(const platform::NewFile& file) {
  return file.page.substr(file.directory->Part().size());
}

std::string PathOf(const platform::Directory& directory, const std::string& name) {
  return directory.Part() + name;
}

bool WriteWhole(int fd, std::string_view bytes) {
  return platform::WriteAll(static_cast<platform::Handle>(fd), bytes) == 0;
}

std::uint64_t FreeBytes(const struct statvfs& space) {
  return static_cast<std::uint64_t>(geteuid() == 0 ? space.f_bfree : space.f_bavail) *
         space.f_frsize;
}

std::uint64_t FreeBytes(const struct statfs& system) {
  const auto fragment = system.f_frsize != 0 ? system.f_frsize : system.f_bsize;
  return static_cast<std::uint64_t>(geteuid() == 0 ? system.f_bfree : system.f_bavail) *
         static_cast<std::uint64_t>(fragment);
}

bool HasRoomForNewFile(int fd, std::uint64_t size) {
  rlimit sizeLimit{};
  if (getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY &&
      size > sizeLimit.rlim_cur) {
    return false;
  }
  if (!QuotasTake(fd, size)) return false;
  struct statfs system = {};
  if (fstatfs(fd, &system) != 0) return true;  // not known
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
  return system.f_blocks == 0 || size <= FreeBytes(system);
}

// EINVAL and ENOSYS mean that this file cannot be flushed this way, which counts as done; an error
// such as EIO is a failure.
bool FlushData(int fd) { return fdatasync(fd) == 0 || errno == EINVAL || errno == ENOSYS; }

int OpenUnnamedIn(const platform::Directory& directory) {
  if (!CanNameUnnamedFiles()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return openat(DirectoryFd(directory), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

bool IsUnnamedFileRefused(int error) {
  // EISDIR comes from kernels that do not know O_TMPFILE and see only a directory opened for
  // writing.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int NameUnnamedFile(int fd, const platform::Directory& directory, const std::string& target) {
  // Through the descriptor's /proc name, which must be followed: a link to
  // the name itself would be a link to nothing.
  return linkat(AT_FDCWD, NameOfDescriptor(fd).c_str(), DirectoryFd(directory), target.c_str(),
                AT_SYMLINK_FOLLOW) == 0
             ? 0
             : errno;
}

bool FlushNewName(int fd, const platform::Directory& directory) {
  if (!FactsOf(directory).noJournal) return true;
  return fsync(fd) == 0 || errno == EINVAL || errno == ENOSYS;
}

int NameUnnamedFileBeside(int fd, const platform::NewFile& page, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryName(page);
    const int refused = NameUnnamedFile(fd, *page.directory, temporary);
    if (refused == 0) RemoveOnInterrupt(PathOf(*page.directory, temporary));
    if (refused != EEXIST) return refused;
  }
  return EEXIST;
}

int CreateNamedBeside(const platform::NewFile& page, std::string& temporary) {
  const int directory = DirectoryFd(*page.directory);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const InterruptsHeld held;
    temporary = TemporaryName(page);
    const int fd =
        openat(directory, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST) return -1;
      continue;
    }
    const std::string path = PathOf(*page.directory, temporary);
    RemoveOnInterrupt(path);
    // Unlocked for a moment, it looked stale to another run's clean-up:
    // the file is this run's only while it is still the name's.
    struct stat opened = {};
    struct stat named = {};
    if (LockAgainstCleanUp(fd) && fstat(fd, &opened) == 0 &&
        fstatat(directory, temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      return fd;
    }
    close(fd);
    ForgetOnInterrupt(path);
  }
  errno = EEXIST;
  return -1;
}

bool LockAgainstCleanUp(int fd) {
  // The lock lasts while any duplicate of the descriptor is open, which MoveNewFileOver relies on
  // when it closes the first one. Without lock support, RemoveUnlessLive goes by the process
  // number instead.
  return flock(fd, LOCK_EX | LOCK_NB) == 0 || IsLockUnsupported(errno);
}

bool IsLockUnsupported(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

bool MoveOver(const platform::Directory& directory, const std::string& from,
              const std::string& to) {
  const int fd = DirectoryFd(directory);
  const bool served = directory.Served();
  if (renameat(fd, from.c_str(), fd, to.c_str()) == 0) return true;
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
    if (fstatat(fd, from.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) break;
    nanosleep(&kPause, nullptr);
    if (renameat(fd, from.c_str(), fd, to.c_str()) == 0) return true;
  }
  errno = refused;
  return false;
}

bool OldEnoughToBeDead(const struct stat& status) {
  constexpr time_t kLongestSave = time_t{60} * 60;
  const time_t now = time(nullptr);
  return now >= status.st_mtime && now - status.st_mtime >= kLongestSave;
}

void RemoveTemporary(const platform::Directory& directory, const std::string& temporary) {
  const int fd = DirectoryFd(directory);
  const int opened = openat(fd, temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (opened >= 0) {
    [[maybe_unused]] const int emptied = ftruncate(opened, 0);
    close(opened);  // a share refuses to remove an open file
  }
  unlinkat(fd, temporary.c_str(), 0);
  ForgetOnInterrupt(PathOf(directory, temporary));
}

}  // namespace pagekit::linuxos
