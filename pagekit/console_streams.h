// SPDX-License-Identifier: MIT
// The buffered streams behind the console, over any handle, so that they
// can be driven by tests as well as by standard input and output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "memory.h"
#include "platform.h"

namespace pagekit {

// Output through a buffer of exactly 128 bytes, the size that fixes when a
// redirected run's output reaches the system. Raises EInOutError; 105 when
// the descriptor is not open for writing.
class OutputBuffer {
 public:
  explicit OutputBuffer(platform::Handle handle) : handle_(handle) {}

  // Buffers text, handing the buffer to the system each time it fills.
  void Append(std::string_view text);
  // Hands pending output to the system; a failure drops it.
  void Flush();
  // A terminal or console window, which shows every line at once.
  bool IsConsole();

 private:
  void CheckOpen();

  platform::Handle handle_;
  std::array<char, 128> buffer_{};
  std::size_t used_ = 0;
  bool checked_ = false;
  bool consoleKnown_ = false;
  bool isConsole_ = false;
};

// Line input: bytes up to the next line feed, carriage returns dropped, no
// length limit. Ctrl-Z or the end of input ends the line and every later
// read; the end of input is no error. Raises EInOutError; 104 when the
// handle is not open for reading. A line grows only as far as the memory
// allows (usableMemory, read as it grows): past that, EOutOfMemory, never a
// kill.
class LineReader {
 public:
  explicit LineReader(platform::Handle handle,
                      std::function<std::uint64_t()> usableMemory = UsableMemory)
      : handle_(handle), usableMemory_(std::move(usableMemory)) {}

  std::string ReadLine();
  // Reads a line as ReadLine does, keeping none of it.
  void SkipLine();

 private:
  bool Refill();

  platform::Handle handle_;
  std::function<std::uint64_t()> usableMemory_;
  std::array<char, 4096> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  bool checked_ = false;
};

}  // namespace pagekit
