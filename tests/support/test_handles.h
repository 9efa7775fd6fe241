// SPDX-License-Identifier: MIT
// System handles for the stream tests, the same on both platforms: one that
// reads given bytes, and a pipe whose far end shows what has reached it.
#pragma once

#include <string>

#include "platform.h"

namespace testing_support {

// Reads exactly bytes, then the end of input.
class InputHandle {
 public:
  explicit InputHandle(const std::string& bytes);
  ~InputHandle();
  InputHandle(const InputHandle&) = delete;
  InputHandle& operator=(const InputHandle&) = delete;

  pagekit::platform::Handle Get() const { return handle_; }

 private:
  pagekit::platform::Handle handle_;
};

class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  pagekit::platform::Handle WriteEnd() const { return write_; }
  // What has reached the read end so far, without waiting for more.
  std::string Available() const;

 private:
  pagekit::platform::Handle read_;
  pagekit::platform::Handle write_;
};

// A handle open for reading only, on a file that exists.
pagekit::platform::Handle OpenForReadingOnly();
void CloseHandle(pagekit::platform::Handle handle);

}  // namespace testing_support
