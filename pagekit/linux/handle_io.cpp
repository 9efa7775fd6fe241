// SPDX-License-Identifier: MIT
// Reading and writing a descriptor on Linux.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform.h"

namespace pagekit::platform {

// In pieces of 1 MiB: one write of a whole large page makes the kernel take
// page cache in its largest blocks, which cost several times as much to
// obtain (bench/README.md has the figures). Interrupted writes are taken up
// again.
int WriteAll(Handle handle, std::string_view bytes) {
  constexpr std::size_t kLargestWrite = std::size_t{1} << 20;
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

}  // namespace pagekit::platform
