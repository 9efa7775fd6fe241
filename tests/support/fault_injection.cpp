// SPDX-License-Identifier: MIT
// Failures that a real run rarely sees, injected into the programs under
// test: a library preloaded only by the tests (LD_PRELOAD) stands in for a
// few system calls on regular files. KWADREL_FAULT names the fault:
//   close-after-write   close() of a file that was written fails with EIO,
//                       as network file systems and quotas report late
//   write-interrupted   the first write() to a file is interrupted (EINTR)
//                       before storing anything
//   short-write         the first write() stores half, the next fails (ENOSPC)
//   create-no-space     no unnamed files (O_TMPFILE: EOPNOTSUPP, as FAT has
//                       it), and an exclusive create fails with ENOSPC
//   rename-refused      rename() fails with EIO
//   hold-rename         rename() waits while the file KWADREL_FAULT_HOLD exists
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
  return chosen != nullptr && std::strcmp(chosen, fault) == 0;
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
    if (Is("write-interrupted") && count == 0) {
      errno = EINTR;
      return -1;
    }
    if (Is("short-write") && count == 0 && size > 1) return real(fd, data, size / 2);
    if (Is("short-write") && count == 1) {
      errno = ENOSPC;
      return -1;
    }
    written[fd] = true;
  }
  return real(fd, data, size);
}

extern "C" int close(int fd) {
  static const auto real = Next<int (*)(int)>("close");
  const bool wasWritten = fd >= 0 && fd < kTracked && written[fd].exchange(false);
  const int result = real(fd);
  if (result == 0 && wasWritten && Is("close-after-write")) {
    errno = EIO;
    return -1;
  }
  return result;
}

namespace {

// open() and open64() alike: the mode follows where the flags ask for one.
using OpenFunction = int (*)(const char*, int, ...);

int OpenWithFaults(OpenFunction real, const char* path, int flags, va_list rest) {
  const mode_t mode =
      (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
  if (Is("create-no-space") && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (Is("create-no-space") && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
    errno = ENOSPC;
    return -1;
  }
  const int fd = real(path, flags, mode);
  const std::string_view name = path;
  if (Is("hold-rewrite") && fd >= 0 && (flags & O_ACCMODE) == O_WRONLY && (flags & O_CREAT) == 0 &&
      (name == "tm.htm" || name.ends_with("/tm.htm"))) {
    // Says that the run is held here, so that a case waits for the moment
    // instead of racing the run for it.
    if (const char* hold = std::getenv("KWADREL_FAULT_HOLD")) {
      const std::string reached = std::string(hold) + ".reached";
      const int marker = real(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (marker >= 0) close(marker);
      while (access(hold, F_OK) == 0) usleep(1000);
    }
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
  if (Is("rename-refused")) {
    errno = EIO;
    return -1;
  }
  if (Is("hold-rename")) {
    const char* hold = std::getenv("KWADREL_FAULT_HOLD");
    while (hold != nullptr && access(hold, F_OK) == 0) usleep(1000);
  }
  return real(from, to);
}

extern "C" int madvise(void* address, size_t size, int advice) {
  static const auto real = Next<int (*)(void*, size_t, int)>("madvise");
  constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE
  if (advice == kPopulateWrite && (Is("populate-einval") || Is("populate-enomem"))) {
    errno = Is("populate-einval") ? EINVAL : ENOMEM;
    return -1;
  }
  return real(address, size, advice);
}
