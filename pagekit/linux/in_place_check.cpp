// SPDX-License-Identifier: MIT
#include "in_place_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "failure.h"
#include "interrupt.h"
#include "save_steps.h"

namespace pagekit::linuxos {
namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 20;
// Writes of a crossed page after the first: enough for a run that another
// PC crossed once or twice to end with its page, few enough that two runs
// that keep crossing end soon, one of them with a report.
constexpr int kRewrites = 3;

// Reads a piece of up to size bytes at offset; -1 with errno.
ssize_t ReadAt(int fd, char* into, std::size_t size, off_t offset) {
  ssize_t got = 0;
  do {
    got = pread(fd, into, size, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Whether the file fd holds page's bytes, exactly, as the server has them
// now: its size asked of the server, the pages the client keeps of it let
// go (they are on the disk by now), and every byte read back and compared.
bool ReadsBackAs(int fd, const std::string& path, const platform::PageBytes& page) {
  struct statx now = {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &now) == 0 &&
      (now.stx_mask & STATX_SIZE) != 0 && now.stx_size != page.size) {
    return false;
  }
  [[maybe_unused]] const int dropped = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buffer(kReadBytes);
  off_t offset = 0;
  bool same = true;
  page.writeTo([&](std::string_view piece) {
    while (same && !piece.empty()) {
      const ssize_t got = ReadAt(fd, buffer.data(), std::min(piece.size(), buffer.size()), offset);
      if (got < 0) RaiseFCreateError(path, errno);
      const auto length = static_cast<std::size_t>(got);
      same = got > 0 && std::memcmp(buffer.data(), piece.data(), length) == 0;
      piece.remove_prefix(std::min(length, piece.size()));
      offset += got;
    }
  });
  if (!same) return false;
  // Nothing past the page: another writer's longer page would leave its tail.
  const ssize_t past = ReadAt(fd, buffer.data(), 1, offset);
  if (past < 0) RaiseFCreateError(path, errno);
  return past == 0;
}

// A pause of random length, longer after each crossing, so that two runs
// that crossed write again one after the other.
void PauseBeforeRewrite(int attempt) {
  static std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> milliseconds(50, 300);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random) * (attempt + 1)));
}

}  // namespace

FileDescriptor OpenToReadBack(const std::string& path, const struct stat& status, bool served,
                              int refusedBy) {
  if (!served) return FileDescriptor(-1);
  FileDescriptor reading(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat same = {};
  // A page that cannot be read back, or a name that leads elsewhere now, is
  // not rewritten where no turn-taking is known to reach the other writers.
  if (!reading.IsOpen() || fstat(reading.Get(), &same) != 0 || same.st_dev != status.st_dev ||
      same.st_ino != status.st_ino) {
    RaiseFCreateError(path, refusedBy);
  }
  return FileDescriptor(reading.Release());
}

void ConfirmRewrite(int written, const FileDescriptor& readBack, const std::string& path,
                    const platform::PageBytes& page) {
  if (!readBack.IsOpen()) return;
  // Ctrl-C waits as it does for the first write: the page is left whole.
  const InterruptsHeld held;
  for (int attempt = 0; !ReadsBackAs(readBack.Get(), path, page); ++attempt) {
    if (attempt == kRewrites) RaiseFCreateError(path, EBUSY);
    PauseBeforeRewrite(attempt);
    if (lseek(written, 0, SEEK_SET) != 0) RaiseWriteError();
    WritePage(written, page);
    if (ftruncate(written, static_cast<off_t>(page.size)) != 0 || !FlushData(written)) {
      RaiseWriteError();
    }
  }
}

platform::PageBytes BytesOfFile(int fd, std::uint64_t size) {
  return {.size = size, .writeTo = [fd, size](const platform::PieceSink& sink) {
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

}  // namespace pagekit::linuxos
