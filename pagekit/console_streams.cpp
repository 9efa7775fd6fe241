// SPDX-License-Identifier: MIT
#include "console_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "failure.h"
#include "write_all.h"

namespace pagekit {
namespace {

constexpr int kLineFeed = '\n';
constexpr int kCarriageReturn = '\r';
constexpr int kEndOfFileMark = 0x1A;  // Ctrl-Z

// The descriptor must be open, and open for the use asked of it.
bool OpenFor(int fd, int unwantedMode) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != unwantedMode;
}

}  // namespace

void OutputBuffer::Append(std::string_view text) {
  CheckOpen();
  while (!text.empty()) {
    if (used_ == buffer_.size()) Flush();
    const std::size_t part = std::min(text.size(), buffer_.size() - used_);
    text.copy(buffer_.data() + used_, part);
    used_ += part;
    text.remove_prefix(part);
  }
}

// Checked on first use, as the runtime opens standard output before the
// program writes anything.
void OutputBuffer::CheckOpen() {
  if (checked_) return;
  if (!OpenFor(fd_, O_RDONLY)) RaiseHandleNotOpen(105);
  checked_ = true;
}

void OutputBuffer::Flush() {
  CheckOpen();
  const std::string_view pending(buffer_.data(), used_);
  used_ = 0;
  if (const int error = WriteAll(fd_, pending); error != 0) RaiseInOutError(error);
}

bool OutputBuffer::IsTerminal() {
  if (!terminalKnown_) {
    isTerminal_ = isatty(fd_) == 1;
    terminalKnown_ = true;
  }
  return isTerminal_;
}

std::string LineReader::ReadLine() {
  std::string line;
  for (;;) {
    const int byte = Next();
    if (byte == -1 || byte == kLineFeed) return line;
    if (byte == kEndOfFileMark) {
      ended_ = true;
      return line;
    }
    if (byte != kCarriageReturn) line += static_cast<char>(byte);
  }
}

int LineReader::Next() {
  if (ended_ || (next_ == filled_ && !Refill())) return -1;
  return static_cast<unsigned char>(buffer_[next_++]);
}

bool LineReader::Refill() {
  if (!checked_) {
    if (!OpenFor(fd_, O_WRONLY)) RaiseHandleNotOpen(104);
    checked_ = true;
  }
  for (;;) {
    const ssize_t got = read(fd_, buffer_.data(), buffer_.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseInOutError(errno);
    if (got == 0) {
      ended_ = true;
      return false;
    }
    next_ = 0;
    filled_ = static_cast<std::size_t>(got);
    return true;
  }
}

}  // namespace pagekit
