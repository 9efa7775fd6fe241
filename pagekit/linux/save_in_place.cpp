// SPDX-License-Identifier: MIT
// Linux's primitives for rewriting a page in place, where its directory
// takes no new name or no move (no write permission, a sticky or an
// append-only directory) but the page itself may be written.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "directory_facts.h"
#include "held_blocks.h"
#include "platform.h"
#include "quota_room.h"
#include "save_steps.h"

namespace pagekit::platform {
namespace {

using linuxos::DirectoryFacts;

int DescriptorOf(const NewFile& file) { return static_cast<int>(file.handle); }

// The bytes of fd's first `within` that another file shares (a copy made by
// reflink, as cp makes on XFS): an overwrite needs new blocks for them.
std::uint64_t SharedBytes(int fd, std::uint64_t within) {
  constexpr std::size_t kExtents = 64;
  // The map's head, then room for its extents, as the call fills them in.
  std::vector<std::uint64_t> storage(
      (sizeof(fiemap) + kExtents * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
  auto* map = reinterpret_cast<fiemap*>(storage.data());
  std::uint64_t shared = 0;
  std::uint64_t from = 0;
  while (from < within) {
    std::fill(storage.begin(), storage.end(), 0);
    map->fm_start = from;
    map->fm_length = within - from;
    map->fm_extent_count = kExtents;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
    const fiemap_extent* last = nullptr;
    for (std::size_t i = 0; i < map->fm_mapped_extents; ++i) {
      last = &map->fm_extents[i];
      if ((last->fe_flags & FIEMAP_EXTENT_SHARED) == 0) continue;
      const std::uint64_t start = std::max<std::uint64_t>(last->fe_logical, from);
      const std::uint64_t end = std::min<std::uint64_t>(last->fe_logical + last->fe_length, within);
      if (end > start) shared += end - start;
    }
    if ((last->fe_flags & FIEMAP_EXTENT_LAST) != 0) break;
    from = last->fe_logical + last->fe_length;
  }
  return shared;
}

// Gives back the blocks that a refused reservation took past the end of the
// file (ext4 keeps what it could allocate): a truncate to the size it has
// frees them, where a hole punched past the end is ignored.
void GiveBackPastEnd(int fd, const struct stat& status) {
  struct stat now = {};
  if (fstat(fd, &now) != 0 || now.st_blocks <= status.st_blocks) return;
  [[maybe_unused]] const int given = ftruncate(fd, status.st_size);
}

// Whether a size-byte rewrite of the file (now status) surely fits: within
// the file size limit first. Where
// the file system reserves blocks, the blocks past those the file holds are
// reserved here, and blocks another file shares are made the file's own; a
// copy-on-write one writes every block anew, within the free space and
// every quota over it. Where the room cannot be known, the page is taken not
// to fit: no byte is overwritten on a guess. A reservation refused takes
// nothing.
bool HasRoomFor(int fd, std::uint64_t size, const struct stat& status,
                const DirectoryFacts& facts) {
  rlimit sizeLimit{};
  if (getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY &&
      size > sizeLimit.rlim_cur) {
    return false;
  }
  if (size == 0) return true;
  if (!linuxos::QuotasTake(fd, size)) return false;
  const auto held = std::min(static_cast<std::uint64_t>(status.st_size),
                             static_cast<std::uint64_t>(status.st_blocks) * 512);
  const std::uint64_t shared =
      facts.copyOnWrite
          ? 0
          : SharedBytes(fd, std::min(size, static_cast<std::uint64_t>(status.st_size)));
  const std::uint64_t needed = facts.copyOnWrite ? size : shared + (size > held ? size - held : 0);
  struct statvfs space = {};
  if (fstatvfs(fd, &space) != 0) return false;
  // The file system's own records (indirect blocks, extents, copied trees)
  // take a little more.
  const std::uint64_t records = needed / 64 + std::uint64_t{16} * space.f_frsize;
  const bool fits = linuxos::FreeBytes(space) >= needed + records;
  if (facts.copyOnWrite) {
    if (!fits) return false;
    const linuxos::QuotaRoom quota = linuxos::BtrfsQuotaRoom(fd);
    return quota.known && (!quota.limited || quota.room >= needed + records);
  }
  if (shared > 0) {
    if (!fits) return false;
    const auto overwritten =
        static_cast<off_t>(std::min(size, static_cast<std::uint64_t>(status.st_size)));
    if (fallocate(fd, FALLOC_FL_UNSHARE_RANGE, 0, overwritten) != 0) return false;
  }
  const std::uint64_t block =
      status.st_blksize > 0 ? static_cast<std::uint64_t>(status.st_blksize) : 512;
  std::uint64_t from = held / block * block;
  // A hole below that (an earlier page written sparse) holds no blocks
  // either: the reservation starts at the first one. The file is written
  // from its start next.
  const off_t hole = lseek(fd, 0, SEEK_HOLE);
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  if (hole >= 0 && static_cast<std::uint64_t>(hole) < from) {
    from = static_cast<std::uint64_t>(hole) / block * block;
  }
  if (size <= from) return true;  // within blocks the file holds
  // A reservation that the free space cannot hold fails only once ext4 has
  // taken what it could, and an extent block it added for them stays.
  if (linuxos::FreeBytes(space) < needed) return false;
  const auto unheld =
      linuxos::UnheldRanges(fd, from, std::min(size, static_cast<std::uint64_t>(status.st_size)));
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                static_cast<off_t>(size - from)) == 0) {
    return true;
  }
  const int refusal = errno;
  linuxos::PunchBack(fd, unheld);
  GiveBackPastEnd(fd, status);
  // Where nothing can be reserved (ext2), the free space must do.
  return (refusal == EOPNOTSUPP || refusal == ENOSYS) && fits;
}

// Copies the first size bytes of the file from into to, from their starts.
bool Copy(int from, int to, std::uint64_t bytes) {
  off_t in = 0;
  off_t out = 0;
  const auto size = static_cast<off_t>(bytes);
  while (in < size) {
    const ssize_t copied =
        copy_file_range(from, &in, to, &out, static_cast<std::size_t>(size - in), 0);
    if (copied > 0) continue;
    if (copied == 0) return false;  // the file ended early
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // No copy between these files in the kernel: through a small buffer.
    std::vector<char> buffer(std::size_t{1} << 20);
    while (in < size) {
      const ssize_t got = pread(from, buffer.data(),
                                std::min(buffer.size(), static_cast<std::size_t>(size - in)), in);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || lseek(to, out, SEEK_SET) != out ||
          !linuxos::WriteWhole(to,
                               std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        return false;
      }
      in += got;
      out += got;
    }
  }
  return true;
}

}  // namespace

bool RefusesNewNames(int error) { return error == EACCES || error == EPERM; }

int OpenPageToRewrite(NewFile& file) {
  // Without blocking (a FIFO would wait for a reader) and never through a link.
  const int fd = openat(linuxos::DirectoryFd(*file.directory), linuxos::BareName(file).c_str(),
                        O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  file.handle = fd;
  return 0;
}

void TakeTurnToRewrite(const NewFile& file) {
  while (flock(DescriptorOf(file), LOCK_EX) != 0 && errno == EINTR) {
  }
}

bool IsOnlyItself(const NewFile& file) {
  struct stat status = {};
  return fstat(DescriptorOf(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

bool HasRoomToRewrite(const NewFile& file, std::uint64_t size) {
  struct stat status = {};
  return fstat(DescriptorOf(file), &status) == 0 &&
         HasRoomFor(DescriptorOf(file), size, status, linuxos::FactsOf(*file.directory));
}

bool SizeOf(const NewFile& file, std::uint64_t& size) {
  struct stat status = {};
  if (fstat(DescriptorOf(file), &status) != 0) return false;
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool CopyInto(const NewFile& file, const NewFile& from) {
  std::uint64_t size = 0;
  return SizeOf(from, size) && Copy(DescriptorOf(from), DescriptorOf(file), size);
}

bool EndAt(const NewFile& file, std::uint64_t size) {
  return ftruncate(DescriptorOf(file), static_cast<off_t>(size)) == 0;
}

// With the blocks it took marked as taken where no journal does that (ext2).
bool FlushRewrite(const NewFile& file) {
  const int fd = DescriptorOf(file);
  return linuxos::FlushData(fd) &&
         (!linuxos::FactsOf(*file.directory).noJournal || syncfs(fd) == 0);
}

bool CloseFile(NewFile& file) {
  const int fd = DescriptorOf(file);
  file.handle = -1;
  return close(fd) == 0;
}

}  // namespace pagekit::platform
