// SPDX-License-Identifier: MIT
#include "write_all.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace pagekit {

// Linux writes at most about 2 GiB at once; larger texts go in pieces.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), std::min(bytes.size(), kLargestWrite));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace pagekit
