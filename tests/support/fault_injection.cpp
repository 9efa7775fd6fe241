// SPDX-License-Identifier: MIT
// Failures that a real run rarely sees, injected into the programs under
// test: a library preloaded only by the tests (LD_PRELOAD) stands in for a
// few system calls on regular files. KWADREL_FAULT names the fault, or
// several, separated by commas; each one that fires appends its name and a
// line end to the file KWADREL_FAULT_FIRED, where that is set, so that a
// case can tell a fault that never fired from one the program took in its
// stride:
//   close-after-write   close() of a file that was written fails with EIO,
//                       as network file systems and quotas report late
//   write-interrupted   the first write() to a file is interrupted (EINTR)
//                       before storing anything
//   short-write         the first write() stores half, the next fails (ENOSPC)
//   hold-write          the first write() to a file, once it has stored its
//                       bytes, holds as hold-rename does: the page under way
//   create-no-space     no unnamed files (O_TMPFILE: EOPNOTSUPP, as FAT has
//                       it), and an exclusive create fails with ENOSPC
//   no-unnamed-files    no unnamed files (O_TMPFILE: EOPNOTSUPP, as FAT has it)
//   temporary-taken     the first hidden temporary file created exclusively is
//                       removed at once, as another run's clean-up would take it
//                       in the moment before it is locked
//   data-flush-einval   fdatasync() says there is nothing to flush (EINVAL)
//   data-flush-eio      fdatasync() of a regular file fails with EIO
//   file-flushed        no fault: each fsync() of a regular file is named as fired
//   batch-flush-eio     syncfs() fails with EIO, as a stick pulled out does
//   directory-flush-eio fsync() of a directory fails with EIO
//   file-flush-eio      fsync() of a regular file fails with EIO, as a stick
//                       pulled out does (Wine's flush of a file is one)
//   directory-flushed   no fault: each fsync() of a directory is named as fired
//   hold-new-temporary  open() that creates a hidden temporary exclusively, once
//                       it has, holds as hold-rename does
//   hold-link           linkat(), once it has named a file, holds likewise
//   copy-unsupported    copy_file_range() cannot copy between the files (EXDEV)
//   reservation-partial fallocate() that reserves blocks (FALLOC_FL_KEEP_SIZE)
//                       reserves the first half of its range, then fails with
//                       ENOSPC, as ext4 and XFS do when the room runs out midway
//   rename-refused      rename() fails with EIO
//   hold-rename         rename(), once, makes KWADREL_FAULT_HOLD.reached and
//                       waits while the file KWADREL_FAULT_HOLD exists (with
//                       rename-refused, before it fails)
//   hold-new-page       open() that creates tm.htm itself exclusively (a new
//                       page under its own name), once it has, holds as
//                       hold-rename does
//   hold-rewrite        open() of an earlier tm.htm for writing in place, once
//                       it has opened it, makes KWADREL_FAULT_HOLD.reached and
//                       waits while the file KWADREL_FAULT_HOLD exists
//   populate-einval     madvise() refuses to populate memory with EINVAL, as
//                       kernels before 5.14 do
//   populate-enomem     madvise() cannot populate memory (ENOMEM)
// Console output (pipes, terminals) is never touched.
// It stands in for open and open64 alike, by those names: with 64-bit file
// offsets (as the programs are built) the C library's headers would give
// open the name open64.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool Is(const char* fault) {
  const char* chosen = std::getenv("KWADREL_FAULT");
  if (chosen == nullptr) return false;
  const std::string_view list = chosen;
  const std::string_view name = fault;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    if (list.substr(at, comma - at) == name) return true;
    at = comma + 1;
  }
  return false;
}

using OpenFunction = int (*)(const char*, int, ...);

// The C library's own open, past this library's.
int RealOpen(const char* path, int flags, mode_t mode) {
  static const auto real = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
  return real(path, flags, mode);
}

// Records that fault fired, and returns true for the caller's condition.
bool Fired(const char* fault) {
  if (const char* log = std::getenv("KWADREL_FAULT_FIRED")) {
    const int fd = RealOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
      const std::string line = std::string(fault) + "\n";
      [[maybe_unused]] const ssize_t written =
          reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"))(
              fd, line.data(), line.size());
      reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"))(fd);
    }
  }
  return true;
}

// Holds the caller while the file KWADREL_FAULT_HOLD exists, once it has
// said so with KWADREL_FAULT_HOLD.reached: a case waits for the moment
// instead of racing the run for it.
void HoldHere() {
  const char* hold = std::getenv("KWADREL_FAULT_HOLD");
  if (hold == nullptr) return;
  const std::string reached = std::string(hold) + ".reached";
  const int marker = RealOpen(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (marker >= 0) reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"))(marker);
  while (access(hold, F_OK) == 0) usleep(1000);
}

bool IsRegularFile(int fd) {
  struct stat status = {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

constexpr int kTracked = 1024;
std::atomic<bool> written[kTracked];  // descriptors of files written to
std::atomic<int> writes{0};

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd >= 0 && fd < kTracked && IsRegularFile(fd)) {
    const int count = writes++;
    if (Is("write-interrupted") && count == 0 && Fired("write-interrupted")) {
      errno = EINTR;
      return -1;
    }
    if (Is("short-write") && count == 0 && size > 1) return real(fd, data, size / 2);
    if (Is("short-write") && count == 1 && Fired("short-write")) {
      errno = ENOSPC;
      return -1;
    }
    written[fd] = true;
    const ssize_t stored = real(fd, data, size);
    if (Is("hold-write") && count == 0 && stored > 0 && Fired("hold-write")) HoldHere();
    return stored;
  }
  return real(fd, data, size);
}

extern "C" int close(int fd) {
  static const auto real = Next<int (*)(int)>("close");
  const bool wasWritten = fd >= 0 && fd < kTracked && written[fd].exchange(false);
  const int result = real(fd);
  if (result == 0 && wasWritten && Is("close-after-write") && Fired("close-after-write")) {
    errno = EIO;
    return -1;
  }
  return result;
}

namespace {

std::atomic<bool> temporaryTaken{false};
std::atomic<bool> heldNewTemporary{false};

// A hidden temporary name of the programs': ".tm.htm.<process>-<n>.tmp".
bool IsTemporaryName(std::string_view path) {
  const std::string_view name =
      path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  return name.starts_with(".") && name.ends_with(".tmp");
}

// open() and open64() alike: the mode follows where the flags ask for one.
int OpenWithFaults(OpenFunction real, const char* path, int flags, va_list rest) {
  const mode_t mode =
      (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
  if ((Is("create-no-space") || Is("no-unnamed-files")) && (flags & O_TMPFILE) == O_TMPFILE &&
      Fired(Is("create-no-space") ? "create-no-space" : "no-unnamed-files")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const bool exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  if (Is("create-no-space") && exclusive && Fired("create-no-space")) {
    errno = ENOSPC;
    return -1;
  }
  const int fd = real(path, flags, mode);
  const std::string_view name = path;
  if (Is("temporary-taken") && fd >= 0 && exclusive && IsTemporaryName(name) &&
      !temporaryTaken.exchange(true) && Fired("temporary-taken")) {
    unlink(path);
  }
  const bool page = name == "tm.htm" || name.ends_with("/tm.htm");
  if (Is("hold-new-page") && fd >= 0 && exclusive && page && Fired("hold-new-page")) HoldHere();
  if (Is("hold-new-temporary") && fd >= 0 && exclusive && IsTemporaryName(name) &&
      !heldNewTemporary.exchange(true) && Fired("hold-new-temporary")) {
    HoldHere();
  }
  if (Is("hold-rewrite") && fd >= 0 && (flags & O_ACCMODE) == O_WRONLY && (flags & O_CREAT) == 0 &&
      page && Fired("hold-rewrite")) {
    HoldHere();
  }
  return fd;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  static const auto real = Next<OpenFunction>("open");
  const int fd = OpenWithFaults(real, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  static const auto real = Next<OpenFunction>("open64");
  const int fd = OpenWithFaults(real, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  static std::atomic<bool> held{false};
  if (Is("hold-rename") && !held.exchange(true) && Fired("hold-rename")) HoldHere();
  if (Is("rename-refused") && Fired("rename-refused")) {
    errno = EIO;
    return -1;
  }
  return real(from, to);
}

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset,
                                   size_t size, unsigned flags) {
  static const auto real =
      Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  if (Is("copy-unsupported") && Fired("copy-unsupported")) {
    errno = EXDEV;
    return -1;
  }
  return real(in, inOffset, out, outOffset, size, flags);
}

// The programs' fallocate is fallocate64, with 64-bit offsets; both stand
// in alike.
int Fallocate(int fd, int mode, off64_t offset, off64_t length) {
  static const auto real = Next<int (*)(int, int, off64_t, off64_t)>("fallocate64");
  if (Is("reservation-partial") && mode == FALLOC_FL_KEEP_SIZE && length > 1 &&
      Fired("reservation-partial")) {
    real(fd, mode, offset, length / 2);
    errno = ENOSPC;
    return -1;
  }
  return real(fd, mode, offset, length);
}

extern "C" int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  return Fallocate(fd, mode, offset, length);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  return Fallocate(fd, mode, offset, length);
}

extern "C" int fdatasync(int fd) {
  static const auto real = Next<int (*)(int)>("fdatasync");
  if (Is("data-flush-einval") && IsRegularFile(fd) && Fired("data-flush-einval")) {
    errno = EINVAL;
    return -1;
  }
  if (Is("data-flush-eio") && IsRegularFile(fd) && Fired("data-flush-eio")) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int syncfs(int fd) {
  static const auto real = Next<int (*)(int)>("syncfs");
  if (Is("batch-flush-eio") && Fired("batch-flush-eio")) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int fsync(int fd) {
  static const auto real = Next<int (*)(int)>("fsync");
  struct stat status = {};
  const bool directory = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  if (Is("directory-flush-eio") && directory && Fired("directory-flush-eio")) {
    errno = EIO;
    return -1;
  }
  if (Is("directory-flushed") && directory) Fired("directory-flushed");
  if (Is("file-flush-eio") && S_ISREG(status.st_mode) && Fired("file-flush-eio")) {
    errno = EIO;
    return -1;
  }
  if (Is("file-flushed") && S_ISREG(status.st_mode)) Fired("file-flushed");
  return real(fd);
}

extern "C" int linkat(int fromDirectory, const char* from, int toDirectory, const char* to,
                      int flags) {
  static const auto real = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  static std::atomic<bool> held{false};
  const int result = real(fromDirectory, from, toDirectory, to, flags);
  if (result == 0 && Is("hold-link") && !held.exchange(true) && Fired("hold-link")) HoldHere();
  return result;
}

extern "C" int madvise(void* address, size_t size, int advice) {
  static const auto real = Next<int (*)(void*, size_t, int)>("madvise");
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE
  if (advice == kPopulateWrite && (Is("populate-einval") || Is("populate-enomem"))) {
    Fired(Is("populate-einval") ? "populate-einval" : "populate-enomem");
    errno = Is("populate-einval") ? EINVAL : ENOMEM;
    return -1;
  }
  return real(address, size, advice);
}
