// SPDX-License-Identifier: MIT
// A page held whole in memory as its lines, and its writing to a file.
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

// The ordered lines of one page. They are held as the file's bytes, each line
// followed by CR LF, in one buffer, so that saving needs no join.
class PageLines {
 public:
  // usableMemory tells how much more memory the page may take.
  explicit PageLines(std::function<std::uint64_t()> usableMemory = UsableMemory)
      : usableMemory_(std::move(usableMemory)) {}
  ~PageLines();
  PageLines(PageLines&& other) noexcept;
  PageLines& operator=(PageLines&& other) noexcept;

  // Removes all lines, keeping the memory for the next page.
  void Clear() { size_ = 0; }

  // Appends line, which must hold no line break; an empty line stays a line.
  void Add(std::string_view line) {
    const std::size_t bytes = line.size() + 2;
    if (capacity_ - size_ < bytes) Grow(bytes);
    char* at = data_ + size_;
    if (!line.empty()) std::memcpy(at, line.data(), line.size());
    at[line.size()] = '\r';
    at[line.size() + 1] = '\n';
    size_ += bytes;
  }

  // Appends lines of exactly bytes bytes in all, CR LF included, which
  // write puts in place at once, writing nothing past them: it is given where
  // they start and returns where they end. For the rows of the largest
  // tables, whose cells are then written with no bookkeeping between them.
  template <typename WriteLines>
  void AddLinesWritten(std::size_t bytes, WriteLines write) {
    if (capacity_ - size_ < bytes) Grow(bytes);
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

  // The page file's bytes.
  std::string_view Bytes() const { return {data_, size_}; }

 private:
  void Grow(std::size_t moreBytes);
  void Reallocate(std::size_t capacity);
  [[noreturn]] static void WrongLength();

  std::function<std::uint64_t()> usableMemory_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // a large buffer is a mapping of its own
};

// Writes lines to the file fileName in the current directory, replacing any
// earlier file of that name, on the disk when it returns; page_saver.h says
// what holds on each path. Raises EFCreateError or EWriteError. (PageSaver
// saves the pages of a run together.)
void SavePage(const PageLines& lines, std::string_view fileName);

}  // namespace pagekit
