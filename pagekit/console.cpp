#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "failure.h"

namespace pagekit {
namespace {

// The descriptor must be open, and open for the use asked of it.
bool OpenFor(int fd, int unwantedMode) {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != unwantedMode;
}

class ConsoleOutput {
 public:
  void Append(std::string_view text) {
    while (!text.empty()) {
      if (used_ == buffer_.size()) Flush();
      const std::size_t part = std::min(text.size(), buffer_.size() - used_);
      text.copy(buffer_.data() + used_, part);
      used_ += part;
      text.remove_prefix(part);
    }
  }

  void Flush() {
    CheckOpen();
    std::string_view pending(buffer_.data(), used_);
    used_ = 0;  // a failed flush drops its bytes, as the report follows
    while (!pending.empty()) {
      const ssize_t written = write(STDOUT_FILENO, pending.data(), pending.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) RaiseInOutError(errno);
      if (written == 0) RaiseInOutError(EIO);
      pending.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void Discard() { used_ = 0; }

  bool IsTerminal() {
    if (!terminalKnown_) {
      isTerminal_ = isatty(STDOUT_FILENO) == 1;
      terminalKnown_ = true;
    }
    return isTerminal_;
  }

 private:
  void CheckOpen() {
    if (checked_) return;
    if (!OpenFor(STDOUT_FILENO, O_RDONLY)) RaiseHandleNotOpen(105);
    checked_ = true;
  }

  // Exactly the runtime's buffer size: it fixes when a redirected run's
  // output reaches the system.
  std::array<char, 128> buffer_{};
  std::size_t used_ = 0;
  bool checked_ = false;
  bool terminalKnown_ = false;
  bool isTerminal_ = false;
};

class ConsoleInput {
 public:
  // Next byte, or -1 at the end of input.
  int Next() {
    if (next_ == filled_ && !Refill()) return -1;
    return static_cast<unsigned char>(buffer_[next_++]);
  }

  void End() { ended_ = true; }

 private:
  bool Refill() {
    if (ended_) return false;
    if (!checked_) {
      if (!OpenFor(STDIN_FILENO, O_WRONLY)) RaiseHandleNotOpen(104);
      checked_ = true;
    }
    for (;;) {
      const ssize_t got = read(STDIN_FILENO, buffer_.data(), buffer_.size());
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

  std::array<char, 4096> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
  bool checked_ = false;
};

ConsoleOutput& Output() {
  static ConsoleOutput output;
  return output;
}

ConsoleInput& Input() {
  static ConsoleInput input;
  return input;
}

constexpr int kLineFeed = '\n';
constexpr int kCarriageReturn = '\r';
constexpr int kEndOfFileMark = 0x1A;  // Ctrl-Z

}  // namespace

void Write(std::string_view text) {
  Output().Append(text);
  Output().Flush();
}

void WriteLine(std::string_view text) {
  Output().Append(text);
  Output().Append("\r\n");
  if (Output().IsTerminal()) Output().Flush();
}

void FlushOutput() { Output().Flush(); }

void FlushOutputQuietly() {
  try {
    Output().Flush();
  } catch (const LibraryError&) {
    Output().Discard();
  }
}

std::string NumberField(std::int64_t value, int width) {
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.begin(), digits.end(), value);
  const auto length = static_cast<std::size_t>(result.ptr - digits.begin());
  std::string field;
  if (width > 0 && static_cast<std::size_t>(width) > length) {
    field.assign(static_cast<std::size_t>(width) - length, ' ');
  }
  return field.append(digits.data(), length);
}

std::string ReadLine() {
  std::string line;
  for (;;) {
    const int byte = Input().Next();
    if (byte == -1 || byte == kLineFeed) return line;
    if (byte == kEndOfFileMark) {
      Input().End();
      return line;
    }
    if (byte != kCarriageReturn) line += static_cast<char>(byte);
  }
}

void WaitForEnter() { (void)ReadLine(); }

}  // namespace pagekit
