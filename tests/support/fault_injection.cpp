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
//                       rename-refused, before it fails); the first one, or
//                       the one after KWADREL_FAULT_RENAMES_FIRST renames
//   hold-new-page       open() that creates tm.htm itself exclusively (a new
//                       page under its own name), once it has, holds as
//                       hold-rename does
//   hold-rewrite        open() of an earlier tm.htm for writing in place, once
//                       it has opened it, makes KWADREL_FAULT_HOLD.reached and
//                       waits while the file KWADREL_FAULT_HOLD exists
//   hold-rewrite-write  the first write() or copy_file_range() into an earlier
//                       tm.htm opened for writing in place, once it has stored
//                       at most 1 MiB, holds as hold-rename does: a rewrite
//                       under way
//   hold-marks          the KWADREL_FAULT_NTH-th (1 unless set) change of the
//                       Windows marks that Wine keeps beside a regular file
//                       (its user.DOSATTRIB attribute, set or removed), once
//                       made, holds as hold-rename does: the steps of a
//                       Windows save in the process that makes them
//   hold-before-marks   that change holds likewise before it is made
//   hold-before-unmarking  the KWADREL_FAULT_NTH-th removal of those marks (a
//                       page in place taking a new page's) holds likewise
//                       before it is made
//   hold-flush          fsync() of a regular file, once it has flushed it,
//                       holds likewise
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
#include <sys/xattr.h>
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
std::atomic<bool> rewriting[kTracked];  // descriptors of tm.htm opened to rewrite in place
std::atomic<bool> heldRewrite{false};

// Whether fd is a rewrite in place that hold-rewrite-write holds, once.
bool HoldsRewrite(int fd) {
  return Is("hold-rewrite-write") && fd >= 0 && fd < kTracked && rewriting[fd] &&
         !heldRewrite.exchange(true);
}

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
    if (stored > 0 && HoldsRewrite(fd) && Fired("hold-rewrite-write")) HoldHere();
    return stored;
  }
  return real(fd, data, size);
}

extern "C" int close(int fd) {
  static const auto real = Next<int (*)(int)>("close");
  const bool wasWritten = fd >= 0 && fd < kTracked && written[fd].exchange(false);
  if (fd >= 0 && fd < kTracked) rewriting[fd] = false;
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

using OpenAtFunction = int (*)(int, const char*, int, ...);

// open(), openat() and their 64-bit names alike, path taken from the
// directory at (AT_FDCWD for open): the mode follows where the flags ask for
// one.
int OpenWithFaults(OpenAtFunction real, int at, const char* path, int flags, va_list rest) {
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
  const int fd = real(at, path, flags, mode);
  const std::string_view name = path;
  if (Is("temporary-taken") && fd >= 0 && exclusive && IsTemporaryName(name) &&
      !temporaryTaken.exchange(true) && Fired("temporary-taken")) {
    unlinkat(at, path, 0);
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
  if (fd >= 0 && fd < kTracked) {
    rewriting[fd] = (flags & O_ACCMODE) == O_WRONLY && (flags & O_CREAT) == 0 && page;
  }
  return fd;
}

// The real open and open64 as openat takes its arguments.
int RealOpenFrom(int /*at*/, const char* path, int flags, ...) {
  static const auto real = Next<OpenFunction>("open");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = va_arg(rest, mode_t);
  va_end(rest);
  return real(path, flags, mode);
}

int RealOpen64From(int /*at*/, const char* path, int flags, ...) {
  static const auto real = Next<OpenFunction>("open64");
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = va_arg(rest, mode_t);
  va_end(rest);
  return real(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenWithFaults(RealOpenFrom, AT_FDCWD, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = OpenWithFaults(RealOpen64From, AT_FDCWD, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int openat(int at, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  static const auto real = Next<OpenAtFunction>("openat");
  const int fd = OpenWithFaults(real, at, path, flags, rest);
  va_end(rest);
  return fd;
}

extern "C" int openat64(int at, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  static const auto real = Next<OpenAtFunction>("openat64");
  const int fd = OpenWithFaults(real, at, path, flags, rest);
  va_end(rest);
  return fd;
}

namespace {

// A move's faults, for rename and renameat alike.
bool RenameFaultFired() {
  static std::atomic<bool> held{false};
  static std::atomic<long> renames{0};
  const char* first = std::getenv("KWADREL_FAULT_RENAMES_FIRST");
  const bool due = renames++ >= (first == nullptr ? 0 : std::atol(first));
  if (Is("hold-rename") && due && !held.exchange(true) && Fired("hold-rename")) HoldHere();
  if (Is("rename-refused") && Fired("rename-refused")) {
    errno = EIO;
    return true;
  }
  return false;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Next<int (*)(const char*, const char*)>("rename");
  return RenameFaultFired() ? -1 : real(from, to);
}

extern "C" int renameat(int fromAt, const char* from, int toAt, const char* to) {
  static const auto real = Next<int (*)(int, const char*, int, const char*)>("renameat");
  return RenameFaultFired() ? -1 : real(fromAt, from, toAt, to);
}

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset,
                                   size_t size, unsigned flags) {
  static const auto real =
      Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  if (Is("copy-unsupported") && Fired("copy-unsupported")) {
    errno = EXDEV;
    return -1;
  }
  if (HoldsRewrite(out)) {
    const ssize_t copied =
        real(in, inOffset, out, outOffset, std::min<size_t>(size, size_t{1} << 20), flags);
    if (copied > 0 && Fired("hold-rewrite-write")) HoldHere();
    return copied;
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
  const int result = real(fd);
  static std::atomic<bool> held{false};
  if (result == 0 && Is("hold-flush") && S_ISREG(status.st_mode) && !held.exchange(true) &&
      Fired("hold-flush")) {
    HoldHere();
  }
  return result;
}

namespace {

// Whether this is the chosen change of a regular file's Windows marks (or
// the chosen removal of them), counted before it is made.
bool IsChosenMarksChange(int fd, const char* name, bool removal) {
  static std::atomic<int> changes{0};
  const bool counted =
      Is("hold-marks") || Is("hold-before-marks") || (removal && Is("hold-before-unmarking"));
  if (!counted || std::string_view(name) != "user.DOSATTRIB" || !IsRegularFile(fd)) return false;
  const char* nth = std::getenv("KWADREL_FAULT_NTH");
  return ++changes == (nth == nullptr ? 1 : std::atoi(nth));
}

// Makes the change of marks, holding before or after it where it is chosen.
template <typename Change>
int ChangeMarks(int fd, const char* name, bool removal, Change change) {
  const bool chosen = IsChosenMarksChange(fd, name, removal);
  if (chosen && Is("hold-before-marks") && Fired("hold-before-marks")) HoldHere();
  if (chosen && Is("hold-before-unmarking") && Fired("hold-before-unmarking")) HoldHere();
  const int result = change();
  if (chosen && result == 0 && Is("hold-marks") && Fired("hold-marks")) HoldHere();
  return result;
}

}  // namespace

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto real = Next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  return ChangeMarks(fd, name, false, [&] { return real(fd, name, value, size, flags); });
}

extern "C" int fremovexattr(int fd, const char* name) {
  static const auto real = Next<int (*)(int, const char*)>("fremovexattr");
  return ChangeMarks(fd, name, true, [&] { return real(fd, name); });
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
