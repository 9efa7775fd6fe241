// SPDX-License-Identifier: MIT
// A page held whole in memory as its lines, and its writing to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "memory_limit.h"

namespace pagekit {

// The ordered lines of one page. They are held as the file's bytes, each line
// followed by CR LF, in one buffer, so that saving needs no join.
class PageLines {
 public:
  // readings tell how much memory the page may take.
  explicit PageLines(const MemoryReadings& readings = SystemReadings()) : readings_(&readings) {}
  ~PageLines();
  PageLines(PageLines&& other) noexcept;
  PageLines& operator=(PageLines&& other) noexcept;

  // Removes all lines, keeping the memory for the next page.
  void Clear() {
    size_ = 0;
    count_ = 0;
  }

  // Appends line, which must hold no line break; an empty line stays a line.
  void Add(std::string_view line) {
    const std::size_t bytes = line.size() + 2;
    if (capacity_ - size_ < bytes) Grow(bytes);
    char* at = data_ + size_;
    if (!line.empty()) std::memcpy(at, line.data(), line.size());
    at[line.size()] = '\r';
    at[line.size() + 1] = '\n';
    size_ += bytes;
    ++count_;
  }

  // Appends count lines of exactly bytes bytes in all, CR LF included, which
  // write puts in place at once, writing nothing past them: it is given where
  // they start and returns where they end. For the rows of the largest
  // tables, whose cells are then written with no bookkeeping between them.
  template <typename WriteLines>
  void AddLinesWritten(std::size_t count, std::size_t bytes, WriteLines write) {
    if (capacity_ - size_ < bytes) Grow(bytes);
    size_ = static_cast<std::size_t>(write(data_ + size_) - data_);
    count_ += count;
  }

  // Makes room for a page of totalBytes file bytes, all of it obtained from
  // the system now. A page larger than the memory this process may use
  // (UsableMemory, read once here) raises EOutOfMemory before anything is
  // built, instead of letting the system kill the run once the memory is
  // touched. Growing past the reservation is checked the same way.
  void Reserve(std::uint64_t totalBytes);

  std::size_t Count() const { return count_; }
  // The page file's bytes.
  std::string_view Bytes() const { return {data_, size_}; }

 private:
  void Grow(std::size_t moreBytes);
  void Reallocate(std::size_t capacity);

  const MemoryReadings* readings_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  bool mapped_ = false;  // a large buffer is a mapping of its own
};

// Writes lines to the file fileName in the current directory, replacing any
// earlier file of that name. What holds on each path:
// - Usually the page is written as a new file beside the old one (unnamed
//   until complete where the file system allows, else under a hidden
//   temporary name that an interrupt removes), closed, and only then renamed
//   over fileName. Any failure raises EFCreateError or EWriteError and leaves
//   the earlier file as it was and no new file behind; a read-only earlier
//   file is replaced by a new one of the usual mode, and a link is replaced,
//   never followed.
// - Where the directory refuses a new name or the rename (EACCES, EPERM: no
//   write permission, a sticky directory, an append-only one), an existing
//   regular file that may be written is rewritten in place: the new size is
//   reserved first, so a page that does not fit raises EWriteError with the
//   earlier page untouched; only a write that fails after that (an I/O
//   error) leaves it partly overwritten. Anything but a regular file there,
//   or none, raises EFCreateError.
void SavePage(const PageLines& lines, std::string_view fileName);

}  // namespace pagekit
