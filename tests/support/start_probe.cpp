// SPDX-License-Identifier: MIT
// A program built as the programs under test are, and started as they are,
// that says what it finds on its standard input: "closed", or "open" and
// where /proc says it leads. Under qemu-user through binfmt_misc with the O
// flag, the kernel opens the program's own file for the emulator on the
// lowest free descriptor, which a closed standard input leaves it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

int main() {
  if (fcntl(0, F_GETFD) < 0 && errno == EBADF) {
    std::puts("closed");
    return 0;
  }
  char target[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/fd/0", target, sizeof target - 1);
  std::printf("open %s\n", length > 0 ? target : "(unnamed)");
  return 0;
}
