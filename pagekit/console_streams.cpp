// SPDX-License-Identifier: MIT
#include "console_streams.h"

#include <algorithm>

#include "failure.h"

namespace pagekit {
namespace {

// OutputBuffer collects text and passes it on when full or flushed; LineReader scans its buffer
// for stop bytes and calls Refill once it is used up. Both put off the check that their handle is
// open until first use, so creating one raises nothing. In the reader, the bytes from next_ to
// filled_ are those not yet consumed, and ended_ stays set once it is true.
constexpr int kLineFeed = '\n';
constexpr int kCarriageReturn = '\r';
constexpr int kEndOfFileMark = 0x1A;  // Ctrl-Z
// Up to this length a line grows without asking how much memory is left.
constexpr std::size_t kUncheckedLine = std::size_t{1} << 16;

}  // namespace

void OutputBuffer::Append(std::string_view text) {
  CheckOpen();
  while (!text.empty()) {
    // A full buffer is flushed only when more text follows: 300 bytes into an empty one go out as
    // 128 and 128, and 44 stay.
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
  if (!platform::IsOpenFor(handle_, platform::Stream::kOutput)) RaiseHandleNotOpen(105);
  checked_ = true;
}

void OutputBuffer::Flush() {
  CheckOpen();
  const std::string_view pending(buffer_.data(), used_);
  // Emptied before the write, so that text which failed is not sent again by the next flush. The
  // view still sees the bytes.
  used_ = 0;
  if (const int error = platform::WriteAll(handle_, pending); error != 0) {
    if (platform::IsNoHandleError(error)) RaiseHandleNotOpen(105);
    RaiseInOutError(error);
  }
}

bool OutputBuffer::IsConsole() {
  if (!consoleKnown_) {
    isConsole_ = platform::IsConsole(handle_);
    consoleKnown_ = true;
  }
  return isConsole_;
}

std::string LineReader::ReadLine() {
  std::string line;
  for (;;) {
    // ended_ is tested first, so bytes buffered behind a Ctrl-Z are left unread.
    if (ended_ || (next_ == filled_ && !Refill())) return line;
    const char* start = buffer_.data() + next_;
    const char* end = buffer_.data() + filled_;
    const char* stop = std::find_if(start, end, [](char c) {
      return c == kLineFeed || c == kCarriageReturn || c == kEndOfFileMark;
    });
    const auto part = static_cast<std::size_t>(stop - start);
    // Memory is asked about only when the string must grow and would pass 65536 bytes; doubling
    // keeps such checks rare.
    if (line.size() + part > line.capacity() && line.size() + part > kUncheckedLine) {
      const std::size_t grown = std::max(line.capacity() * 2, line.size() + part);
      if (grown > usableMemory_()) RaiseOutOfMemory();
      line.reserve(grown);
    }
    line.append(start, part);
    next_ += part;
    if (stop == end) continue;
    ++next_;
    if (*stop == kEndOfFileMark) ended_ = true;
    // A carriage return is skipped and the loop goes on with the same line: "ab\rcd\n" gives
    // "abcd".
    if (*stop != kCarriageReturn) return line;
  }
}

// A buffer at a time, as a final line may be long (a file of zeros).
void LineReader::SkipLine() {
  for (;;) {
    if (ended_ || (next_ == filled_ && !Refill())) return;
    const char* start = buffer_.data() + next_;
    const char* end = buffer_.data() + filled_;
    const char* stop =
        std::find_if(start, end, [](char c) { return c == kLineFeed || c == kEndOfFileMark; });
    next_ += static_cast<std::size_t>(stop - start);
    if (stop != end) {
      if (*stop == kEndOfFileMark) ended_ = true;
      ++next_;
      return;
    }
  }
}

bool LineReader::Refill() {
  if (!checked_) {
    if (!platform::IsOpenFor(handle_, platform::Stream::kInput)) RaiseHandleNotOpen(104);
    checked_ = true;
  }
  const platform::ReadResult got = platform::Read(handle_, buffer_.data(), buffer_.size());
  if (got.error != 0) {
    if (platform::IsNoHandleError(got.error)) RaiseHandleNotOpen(104);
    RaiseInOutError(got.error);
  }
  if (got.count == 0) {
    // Remembered, so that later calls do not read the handle again after its end.
    ended_ = true;
    return false;
  }
  // Reading over the buffer is fine only because the callers refill when next_ has reached
  // filled_.
  next_ = 0;
  filled_ = got.count;
  return true;
}

}  // namespace pagekit
