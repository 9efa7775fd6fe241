// A page held whole in memory as its lines, and its writing to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pagekit {

// The ordered lines of one page. They are held as the file's bytes, each line
// followed by CR LF, so that saving needs no join.
class PageLines {
 public:
  void Clear();

  // Appends line, which must hold no line break; an empty line stays a line.
  void Add(std::string_view line) {
    bytes_.append(line);
    bytes_.append("\r\n", 2);
    ++count_;
  }

  // Makes room for a page of totalBytes file bytes. A page larger than the
  // memory this process can get raises EOutOfMemory before anything is built,
  // instead of letting the system kill the run once the memory is touched.
  void Reserve(std::uint64_t totalBytes);

  std::size_t Count() const { return count_; }
  // The page file's bytes.
  std::string_view Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t count_ = 0;
};

// Bytes of memory this process can still get: the address-space limit less
// what it uses, and the physical memory available.
std::uint64_t AvailableMemory();

// Writes lines to fileName in the current directory, replacing any earlier
// file of that name only once the new one is complete. Raises EFCreateError
// or EWriteError; an earlier file then stays as it was.
void SavePage(const PageLines& lines, std::string_view fileName);

}  // namespace pagekit
