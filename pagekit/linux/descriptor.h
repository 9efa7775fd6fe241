// SPDX-License-Identifier: MIT
// Descriptors: closed by their owner.
#pragma once

#include <unistd.h>

#include <utility>

namespace pagekit::linuxos {

// Closes a descriptor it still holds; Release hands it over for a checked close.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace pagekit::linuxos
