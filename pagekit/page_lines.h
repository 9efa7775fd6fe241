// SPDX-License-Identifier: MIT
// A page's lines, held whole in memory or handed on in pieces as they are
// made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "memory.h"
#include "platform.h"

namespace pagekit {

// The ordered lines of one page. They are kept as the file's bytes, each line
// followed by CR LF, in one buffer, so that saving needs no join: the whole
// page (a slide), or, for a page of any size, a piece at a time, the buffer
// handed on to a sink each time it fills.
class PageLines {
 public:
  // The bytes of a piece: past this the writes of a piece no longer get
  // faster, and it stays in the processor's cache (bench/README.md).
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

  // A page held whole; usableMemory tells how much more memory it may take.
  explicit PageLines(std::function<std::uint64_t()> usableMemory = UsableMemory)
      : usableMemory_(std::move(usableMemory)) {}
  // A page handed on in pieces of at most kPieceBytes to the sink that
  // SendPiecesTo names. Its buffer is obtained now, all of it, so that a
  // shortage is EOutOfMemory before any file is touched.
  struct InPieces {};
  explicit PageLines(InPieces);
  ~PageLines();
  PageLines(PageLines&& other) noexcept;
  PageLines& operator=(PageLines&& other) noexcept;

  // Removes all lines, keeping the memory for the next page.
  void Clear() {
    size_ = 0;
    sent_ = 0;
  }

  // Appends line, which must hold no line break; an empty line stays a line.
  void Add(std::string_view line) {
    const std::size_t bytes = line.size() + 2;
    if (capacity_ - size_ < bytes) MakeRoom(bytes);
    char* at = data_ + size_;
    if (!line.empty()) std::memcpy(at, line.data(), line.size());
    at[line.size()] = '\r';
    at[line.size() + 1] = '\n';
    size_ += bytes;
  }

  // Appends lines of exactly bytes bytes in all, CR LF included, which
  // write puts in place at once, writing nothing past them: it is given where
  // they start and returns where they end. For the rows of the largest
  // tables, whose cells are then written with no bookkeeping between them;
  // in pieces, at most kPieceBytes at a time.
  template <typename WriteLines>
  void AddLinesWritten(std::size_t bytes, WriteLines write) {
    if (capacity_ - size_ < bytes) MakeRoom(bytes);
    const char* end = write(data_ + size_);
    // A writer that ends anywhere else has broken the page.
    if (end != data_ + size_ + bytes) WrongLength();
    size_ += bytes;
  }

  // Makes room for a page of totalBytes file bytes, all of it obtained from
  // the system now. A page larger than the memory this process may use
  // (usableMemory, read once here) raises EOutOfMemory before anything is
  // built, instead of letting the system kill the run once the memory is
  // touched. Growing past the reservation is checked the same way.
  void Reserve(std::uint64_t totalBytes);

  // Appends lines given as a page file's bytes, each ended by CR LF.
  void AddFileBytes(std::string_view bytes);

  // The page file's bytes, of a page in pieces those not yet handed on.
  std::string_view Bytes() const { return {data_, size_}; }

  // Where the pieces go from now on (nullptr: nowhere yet). A sink that
  // raises stops the page where it stands.
  void SendPiecesTo(const platform::PieceSink* sink) { sink_ = sink; }
  // Hands what the buffer holds on to the sink.
  void SendPiece();
  // The bytes handed on since the page was cleared.
  std::uint64_t BytesSent() const { return sent_; }

 private:
  void MakeRoom(std::size_t moreBytes);
  void Grow(std::size_t moreBytes);
  void Reallocate(std::size_t capacity);
  [[noreturn]] static void WrongLength();

  std::function<std::uint64_t()> usableMemory_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // a large buffer is a mapping of its own
  bool inPieces_ = false;
  const platform::PieceSink* sink_ = nullptr;
  std::uint64_t sent_ = 0;
};

// A page that is made as it is written: its exact size in file bytes, known
// before the first of them, and what adds all its lines.
struct Page {
  std::uint64_t bytes = 0;
  std::function<void(PageLines& lines)> addLines;
};

}  // namespace pagekit
