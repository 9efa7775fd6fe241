// SPDX-License-Identifier: MIT
// Saving a page where its directory takes no new name or no move (no write
// permission, a sticky or an append-only directory): the earlier page is
// rewritten in place, only once the whole page is sure to fit; a new page in
// an append-only directory takes its name complete.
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
#include <string>
#include <vector>

#include "descriptor.h"
#include "directory_facts.h"
#include "failure.h"
#include "held_blocks.h"
#include "interrupt.h"
#include "platform.h"
#include "quota_room.h"
#include "save_steps.h"

namespace pagekit::platform {
namespace {

using linuxos::DirectoryFacts;
using linuxos::FileDescriptor;
using linuxos::InterruptsHeld;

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

// Whether a size-byte rewrite of the file (now status) surely fits. Where
// the file system reserves blocks, the blocks past those the file holds are
// reserved here, and blocks another file shares are made the file's own; a
// copy-on-write one writes every block anew, within the free space and
// every quota over it. Where the room cannot be known, the page is taken not
// to fit: no byte is overwritten on a guess. A reservation refused takes
// nothing.
bool HasRoomFor(int fd, std::uint64_t size, const struct stat& status,
                const DirectoryFacts& facts) {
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

// What a rewrite writes: a page as it is made, or the whole of a complete
// file (a page's new file whose move was refused), copied by the kernel.
struct Source {
  const PageBytes* page = nullptr;
  int file = -1;
  std::uint64_t size = 0;  // of file
  std::uint64_t Size() const { return file >= 0 ? size : page->size; }
};

Source PageSource(const PageBytes& page) {
  Source source;
  source.page = &page;
  return source;
}

Source FileSource(int file, std::uint64_t size) {
  Source source;
  source.file = file;
  source.size = size;
  return source;
}

// Writes all of source to to, from its start.
bool WriteSource(int to, const Source& source) {
  if (source.file < 0) {
    linuxos::WritePage(to, *source.page);
    return true;
  }
  off_t in = 0;
  off_t out = 0;
  const auto size = static_cast<off_t>(source.size);
  while (in < size) {
    const ssize_t copied =
        copy_file_range(source.file, &in, to, &out, static_cast<std::size_t>(size - in), 0);
    if (copied > 0) continue;
    if (copied == 0) return false;  // the file ended early
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // No copy between these files in the kernel: through a small buffer.
    std::vector<char> buffer(std::size_t{1} << 20);
    while (in < size) {
      const ssize_t got = pread(source.file, buffer.data(),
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

// Rewrites the regular file at path with source; refusedBy is why the
// directory took no new file. A page that does not fit leaves the earlier
// one as it was.
void RewriteInPlace(const Source& source, const std::string& path, int refusedBy,
                    const DirectoryFacts& facts) {
  // Without blocking (a FIFO would wait for a reader) and never through a link.
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file.IsOpen()) {
    // No page there (or a link): the directory's refusal is the reason.
    RaiseFCreateError(path, errno == ENOENT || errno == ELOOP ? refusedBy : errno);
  }
  // Runs rewriting the same page take turns, so that it is one run's page.
  while (flock(file.Get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat status = {};
  if (fstat(file.Get(), &status) != 0) RaiseFCreateError(path, errno);
  // A file with another name as well is another file too: rewriting it
  // would change that one, which in a shared directory may be anyone's.
  if (!S_ISREG(status.st_mode) || status.st_nlink > 1) RaiseFCreateError(path, refusedBy);

  const std::uint64_t bytes = source.Size();
  const auto size = static_cast<off_t>(bytes);
  rlimit sizeLimit{};
  if (getrlimit(RLIMIT_FSIZE, &sizeLimit) == 0 && sizeLimit.rlim_cur != RLIM_INFINITY &&
      bytes > sizeLimit.rlim_cur) {
    RaiseWriteError();
  }
  if (!HasRoomFor(file.Get(), bytes, status, facts)) RaiseWriteError();
  bool written = false;
  {
    // The write and the truncate are one change: no interrupt ends the run
    // between them and leaves the new page with the old one's tail.
    const InterruptsHeld held;
    written = WriteSource(file.Get(), source) && ftruncate(file.Get(), size) == 0;
  }
  // On the disk before the run says it is saved, with the blocks it took
  // marked as taken where no journal does that (ext2).
  written =
      written && linuxos::FlushData(file.Get()) && (!facts.noJournal || syncfs(file.Get()) == 0);
  if (close(file.Release()) != 0 || !written) RaiseWriteError();
}

// A new page in a directory that takes new names but gives none up: the
// complete file, on the disk, is given the page's name at once. False, with
// nothing changed, where the name is taken meanwhile.
bool SaveUnderNewName(const PageBytes& bytes, const std::string& path) {
  FileDescriptor unnamed(linuxos::OpenUnnamedBeside(path));
  if (unnamed.IsOpen()) {
    if (!linuxos::HasRoomForNewFile(unnamed.Get(), bytes.size)) RaiseWriteError();
    linuxos::WritePage(unnamed.Get(), bytes);
    if (!linuxos::FlushData(unnamed.Get())) RaiseWriteError();
    // linkat never replaces a name.
    const int refused = linuxos::NameUnnamedFile(unnamed.Get(), path);
    if (refused == EEXIST) return false;
    if (refused != 0) RaiseFCreateError(path, refused);
    if (!linuxos::FlushNewName(unnamed.Get(), path)) RaiseWriteError();
    // Closed first: the directory's flush may need its handle.
    if (close(unnamed.Release()) != 0 ||
        !linuxos::FlushDirectoryNamed(linuxos::OpenableDirectoryOf(path))) {
      RaiseWriteError();
    }
    return true;
  }
  if (!linuxos::IsUnnamedFileRefused(errno)) RaiseFCreateError(path, errno);

  // No unnamed files (or no /proc to name one): created exclusively under
  // its own name, and emptied if it cannot be completed, as it cannot be
  // removed here. Interrupts are held from before the name exists until the
  // page is whole on the disk: an interrupt leaves no page or the new one.
  bool written = false;
  {
    const InterruptsHeld held;
    FileDescriptor created(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!created.IsOpen()) {
      if (errno == EEXIST) return false;
      RaiseFCreateError(path, errno);
    }
    try {
      written = linuxos::HasRoomForNewFile(created.Get(), bytes.size);
      if (written) linuxos::WritePage(created.Get(), bytes);
    } catch (...) {
      [[maybe_unused]] const int emptied = ftruncate(created.Get(), 0);
      throw;
    }
    written = written && linuxos::FlushData(created.Get());
    if (!written) {
      [[maybe_unused]] const int emptied = ftruncate(created.Get(), 0);
    }
    written = close(created.Release()) == 0 && written;
  }
  if (!written || !linuxos::FlushDirectoryNamed(linuxos::OpenableDirectoryOf(path))) {
    RaiseWriteError();
  }
  return true;
}

}  // namespace

void SaveInPlace(std::string_view page, const PageBytes& bytes, int refusal) {
  const std::string path(page);
  const std::string directory = linuxos::OpenableDirectoryOf(path);
  const DirectoryFacts& facts = linuxos::FactsOf(directory);
  if (facts.appendOnly) {
    struct stat earlier = {};
    if (lstat(path.c_str(), &earlier) != 0 && errno == ENOENT && SaveUnderNewName(bytes, path)) {
      return;
    }
  }
  RewriteInPlace(PageSource(bytes), path, refusal, facts);
}

// The page's new file is complete: its bytes are copied from it, so that no
// page waiting to be moved is kept in memory as well.
void SaveInPlaceFrom(NewFile& file, int refusal) {
  const std::string path = file.page;
  const int fd = static_cast<int>(file.handle);
  struct stat status = {};
  try {
    if (fstat(fd, &status) != 0) RaiseWriteError();
    RewriteInPlace(FileSource(fd, static_cast<std::uint64_t>(status.st_size)), path, refusal,
                   linuxos::FactsOf(linuxos::OpenableDirectoryOf(path)));
  } catch (...) {
    DiscardNewFile(file);
    throw;
  }
  DiscardNewFile(file);
}

}  // namespace pagekit::platform
