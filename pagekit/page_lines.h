// A page held whole in memory as its lines, and its writing to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pagekit {

// The ordered lines of one page. They are held as the file's bytes, each line
// followed by CR LF, in one buffer, so that saving needs no join.
class PageLines {
 public:
  PageLines() = default;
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
  // the system now. A page larger than the memory this process can get
  // raises EOutOfMemory before anything is built, instead of letting the
  // system kill the run once the memory is touched.
  void Reserve(std::uint64_t totalBytes);

  std::size_t Count() const { return count_; }
  // The page file's bytes.
  std::string_view Bytes() const { return {data_, size_}; }

 private:
  void Grow(std::size_t moreBytes);
  void Reallocate(std::size_t capacity);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  bool mapped_ = false;  // a large buffer is a mapping of its own
};

// Bytes of memory this process can still get: the address-space limit less
// what it uses, and the physical memory available.
std::uint64_t AvailableMemory();

// Writes lines to fileName in the current directory, replacing any earlier
// file of that name only once the new one is complete. Raises EFCreateError
// or EWriteError; an earlier file then stays as it was.
void SavePage(const PageLines& lines, std::string_view fileName);

}  // namespace pagekit
