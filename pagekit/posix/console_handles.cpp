// SPDX-License-Identifier: MIT
// Standard handles, system error texts and paths on POSIX.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform.h"

namespace pagekit {

namespace platform {

Handle StandardHandle(Stream stream) {
  switch (stream) {
    case Stream::kInput:
      return STDIN_FILENO;
    case Stream::kOutput:
      return STDOUT_FILENO;
    case Stream::kError:
      break;
  }
  return STDERR_FILENO;
}

bool IsOpenFor(Handle handle, Stream use) {
  const int flags = fcntl(static_cast<int>(handle), F_GETFL);
  if (flags == -1) return false;
  const int unwanted = use == Stream::kInput ? O_WRONLY : O_RDONLY;
  return (flags & O_ACCMODE) != unwanted;
}

bool IsConsole(Handle handle) { return isatty(static_cast<int>(handle)) == 1; }

bool OwnsConsoleWindow() { return false; }

// Linux writes at most about 2 GiB at once; larger texts go in pieces.
// Interrupted writes are taken up again.
int WriteAll(Handle handle, std::string_view bytes) {
  constexpr std::size_t kLargestWrite = std::size_t{1} << 30;
  const int fd = static_cast<int>(handle);
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), std::min(bytes.size(), kLargestWrite));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

ReadResult Read(Handle handle, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(static_cast<int>(handle), buffer, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left non-blocking (by a shell's other child) is waited
      // on, as a blocking one would be.
      pollfd ready{.fd = static_cast<int>(handle), .events = POLLIN, .revents = 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      return {0, errno};
    }
    if (got < 0) return {0, errno};
    return {static_cast<std::size_t>(got), 0};
  }
}

bool IsNoHandleError(int systemError) { return systemError == EBADF; }

ErrorMeaning MeaningOf(int systemError) {
  switch (systemError) {
    case ENOENT:
      return ErrorMeaning::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ErrorMeaning::kInvalidFilename;
    case EMFILE:
    case ENFILE:
      return ErrorMeaning::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorMeaning::kAccessDenied;
    case ENOSPC:
      return ErrorMeaning::kDiskFull;
    default:
      return ErrorMeaning::kOther;
  }
}

// The C library's English texts: the programs never switch their own
// locale, which only the month names follow.
std::string SystemErrorText(int systemError) {
  return systemError == 0 ? std::string() : std::strerror(systemError);
}

std::string FullPath(std::string_view fileName) {
  if (!fileName.empty() && fileName.front() == '/') return std::string(fileName);
  std::string cwd(4096, '\0');
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::string(fileName);
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  if (cwd.back() != '/') cwd += '/';
  return cwd.append(fileName);
}

// One code page for files and terminals alike.
std::string ForConsole(std::string_view report) { return std::string(report); }

}  // namespace platform
}  // namespace pagekit
