// SPDX-License-Identifier: MIT
// Linux's primitives for reading a rewrite in place back: on a served file
// system (a share, NFS, a FUSE view such as sshfs or bindfs) the lock that
// makes runs take turns may hold in one view or on one machine alone, so
// the saver looks again at what the server holds once the page is flushed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "failure.h"
#include "platform.h"
#include "save_steps.h"

namespace pagekit::platform {
namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 20;

int DescriptorOf(const NewFile& file) { return static_cast<int>(file.handle); }

// Reads a piece of up to size bytes at offset; -1 with errno.
ssize_t ReadAt(int fd, char* into, std::size_t size, off_t offset) {
  ssize_t got = 0;
  do {
    got = pread(fd, into, size, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

int OpenToReadBack(const NewFile& file, NewFile& readBack) {
  const int fd = openat(linuxos::DirectoryFd(*file.directory), linuxos::BareName(file).c_str(),
                        O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  readBack.handle = fd;
  // The name must still lead to the file that is rewritten.
  struct stat opened = {};
  struct stat rewritten = {};
  if (fstat(fd, &opened) != 0 || fstat(DescriptorOf(file), &rewritten) != 0 ||
      opened.st_dev != rewritten.st_dev || opened.st_ino != rewritten.st_ino) {
    return ESTALE;
  }
  return 0;
}

// The size is asked of the server and the pages the client keeps of the
// file are let go (they are on the disk by now), so that every byte
// compared is the server's.
int ReadBack(const NewFile& readBack, const PageBytes& bytes, bool& same) {
  const int fd = DescriptorOf(readBack);
  struct statx now = {};
  same = false;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &now) == 0 &&
      (now.stx_mask & STATX_SIZE) != 0 && now.stx_size != bytes.size) {
    return 0;
  }
  [[maybe_unused]] const int dropped = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buffer(kReadBytes);
  off_t offset = 0;
  bool alike = true;
  int refused = 0;
  bytes.writeTo([&](std::string_view piece) {
    while (alike && refused == 0 && !piece.empty()) {
      const ssize_t got = ReadAt(fd, buffer.data(), std::min(piece.size(), buffer.size()), offset);
      if (got < 0) {
        refused = errno;
        return;
      }
      const auto length = static_cast<std::size_t>(got);
      alike = got > 0 && std::memcmp(buffer.data(), piece.data(), length) == 0;
      piece.remove_prefix(std::min(length, piece.size()));
      offset += got;
    }
  });
  if (refused != 0 || !alike) return refused;
  // Nothing past the page: another writer's longer page would leave its tail.
  const ssize_t past = ReadAt(fd, buffer.data(), 1, offset);
  if (past < 0) return errno;
  same = past == 0;
  return 0;
}

bool Rewind(const NewFile& file) { return lseek(DescriptorOf(file), 0, SEEK_SET) == 0; }

PageBytes BytesOf(const NewFile& file) {
  std::uint64_t size = 0;
  if (!SizeOf(file, size)) RaiseWriteError();
  const int fd = DescriptorOf(file);
  return {.size = size, .writeTo = [fd, size](const PieceSink& sink) {
            std::vector<char> buffer(kReadBytes);
            for (std::uint64_t offset = 0; offset < size;) {
              const ssize_t got = ReadAt(
                  fd, buffer.data(),
                  static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset)),
                  static_cast<off_t>(offset));
              if (got <= 0) RaiseWriteError();
              sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
              offset += static_cast<std::uint64_t>(got);
            }
          }};
}

}  // namespace pagekit::platform
