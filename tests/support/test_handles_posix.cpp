// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "test_handles.h"

namespace testing_support {

// Builds the stream tests' handles from Linux descriptors: an in-memory file holds the input, and
// a pipe collects what the code under test writes.
InputHandle::InputHandle(const std::string& bytes) {
  const int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot make the input");
  }
  // Writing left the offset at the end, so without this rewind the first read would already report
  // the end of input.
  lseek(fd, 0, SEEK_SET);
  handle_ = fd;
}

InputHandle::~InputHandle() { close(static_cast<int>(handle_)); }

Pipe::Pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Only the read end is non-blocking: Available can then stop at a drained pipe whose write end
  // is still open.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  read_ = fds[0];
  write_ = fds[1];
}

Pipe::~Pipe() {
  close(static_cast<int>(read_));
  close(static_cast<int>(write_));
}

std::string Pipe::Available() const {
  std::string got;
  char chunk[512];
  ssize_t n = 0;
  while ((n = read(static_cast<int>(read_), chunk, sizeof chunk)) > 0) {
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

pagekit::platform::Handle OpenForReadingOnly() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

void CloseHandle(pagekit::platform::Handle handle) { close(static_cast<int>(handle)); }

}  // namespace testing_support
