// SPDX-License-Identifier: MIT
// Linux's primitives for a page's new file beside it: unnamed until it is
// complete and on the disk where the file system allows, then named and
// renamed over the page; and the clean-up of what killed runs left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "directory_facts.h"
#include "interrupt.h"
#include "platform.h"
#include "save_steps.h"
#include "system_files.h"

namespace pagekit::platform {
namespace {

using linuxos::FileDescriptor;

int DescriptorOf(const NewFile& file) { return static_cast<int>(file.handle); }

// One descriptor kept free for the batch's moves: each move checks its new
// file's close through a second descriptor, and a batch that ended because
// the process had no handle left must still be able to move its first file.
int spareHandle = -1;

bool TakeSpareHandle() {
  if (spareHandle < 0) spareHandle = open("/", O_PATH | O_CLOEXEC);
  return spareHandle >= 0;
}

bool GiveUpSpareHandle() {
  if (spareHandle < 0) return false;
  close(spareHandle);
  spareHandle = -1;
  return true;
}

}  // namespace

int MakeNewFile(NewFile& file, Naming naming) {
  const Directory& directory = *file.directory;
  if (naming == Naming::kTemporary && !TakeSpareHandle()) return errno;
  // Unnamed until it is complete and on the disk, so that no way of ending
  // the run leaves a half page under any name; locked before it has one.
  FileDescriptor unnamed(linuxos::OpenUnnamedIn(directory));
  if (unnamed.IsOpen()) {
    if (naming == Naming::kTemporary) linuxos::LockAgainstCleanUp(unnamed.Get());
    file.handle = unnamed.Release();
    return 0;
  }
  if (!linuxos::IsUnnamedFileRefused(errno)) return errno;
  if (naming == Naming::kThePage) {
    const int fd = openat(linuxos::DirectoryFd(directory), linuxos::BareName(file).c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    file.handle = fd;
    file.named = true;
    return 0;
  }
  // Named from the start (FAT, exFAT): a run killed now leaves it, for the
  // next run's clean-up to remove.
  std::string temporary;
  const int fd = linuxos::CreateNamedBeside(file, temporary);
  if (fd < 0) return errno;
  file.handle = fd;
  file.temporary = temporary;
  file.named = true;
  return 0;
}

bool IsOutOfHandles(int systemError) { return systemError == EMFILE || systemError == ENFILE; }

bool HasRoomFor(const NewFile& file, std::uint64_t size) {
  return linuxos::HasRoomForNewFile(DescriptorOf(file), size);
}

bool FlushData(const NewFile& file) { return linuxos::FlushData(DescriptorOf(file)); }

// One file alone is flushed by itself; a batch by one flush of each file
// system it is on, which writes every file's data at once and waits for the
// disk once.
bool FlushNewFiles(const std::vector<NewFile>& files) {
  if (files.size() == 1) return linuxos::FlushData(DescriptorOf(files.front()));
  std::vector<dev_t> flushed;
  for (const auto& file : files) {
    const int fd = DescriptorOf(file);
    if (linuxos::FactsOf(*file.directory).flushesEachFile) {
      if (!linuxos::FlushData(fd)) return false;
      continue;
    }
    const dev_t device = linuxos::FactsOf(*file.directory).device;
    if (std::find(flushed.begin(), flushed.end(), device) != flushed.end()) continue;
    if (syncfs(fd) != 0) return false;
    flushed.push_back(device);
  }
  return true;
}

int NameNewFile(NewFile& file, Naming naming, bool& written) {
  const int fd = DescriptorOf(file);
  int refused = 0;
  if (naming == Naming::kTemporary) {
    refused = linuxos::NameUnnamedFileBeside(fd, file, file.temporary);
    if (refused != 0) file.temporary.clear();
  } else {
    // linkat never replaces a name.
    refused = linuxos::NameUnnamedFile(fd, *file.directory, linuxos::BareName(file));
  }
  if (refused != 0) return refused;
  file.named = true;
  written = linuxos::FlushNewName(fd, *file.directory) && written;
  return 0;
}

int CheckWrites(NewFile& file, bool& written) {
  const int fd = DescriptorOf(file);
  // A share may refuse to move a file that is open anywhere (Samba, for a
  // client that opens files without letting them be deleted), and some
  // clients remove the earlier page before they ask: the file is closed
  // before the move there, its data flushed already. A lock would not have
  // reached the other machines anyway; the clean-up goes by its age there.
  if (file.directory->Served()) {
    file.handle = -1;
    written = close(fd) == 0 && written;
    return 0;
  }
  // close can report a write that failed late: it is checked through a
  // second descriptor that keeps the file open and locked until it is the
  // page.
  int holding = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (holding < 0 && IsOutOfHandles(errno) && GiveUpSpareHandle()) {
    holding = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  }
  if (holding < 0) return errno;
  file.handle = holding;
  written = close(fd) == 0 && written;
  return 0;
}

int MoveNewFileOver(NewFile& file) {
  if (!linuxos::MoveOver(*file.directory, file.temporary, linuxos::BareName(file))) {
    const int refused = errno;
    // Where it was closed for the move, opened again for its bytes.
    if (file.handle == -1 && RefusesNewNames(refused)) {
      file.handle = openat(linuxos::DirectoryFd(*file.directory), file.temporary.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    return refused;
  }
  linuxos::ForgetOnInterrupt(linuxos::PathOf(*file.directory, file.temporary));
  file.temporary.clear();
  // The file is the page now: its data were flushed and its close checked.
  if (file.handle != -1) close(DescriptorOf(file));
  file.handle = -1;
  return 0;
}

void RemoveNewFile(NewFile& file) {
  // Closed before it is removed: a share refuses to remove an open file.
  if (file.handle != -1) close(DescriptorOf(file));
  if (!file.temporary.empty()) linuxos::RemoveTemporary(*file.directory, file.temporary);
  file.temporary.clear();
  file.handle = -1;
}

bool FlushDirectory(const Directory& directory) {
  const DirectoryState& state = directory.State();
  // A directory this process may not read (write and search alone) cannot
  // be flushed by it, which is no refusal.
  if (!state.readable) return true;
  bool flushed = fsync(state.fd) == 0 || errno == EINVAL || errno == ENOSYS;
  // Without a journal (ext2) the bitmaps that mark the new file's blocks and
  // inode as taken belong to no file: only the whole file system's flush
  // writes them, and without them the next writes after a power cut would
  // take the page's blocks.
  if (flushed && state.facts.noJournal) flushed = syncfs(state.fd) == 0;
  return flushed;
}

std::vector<std::string> NamesIn(const Directory& directory) {
  std::vector<std::string> names;
  const int fd = openat(linuxos::DirectoryFd(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return names;
  }
  while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
  closedir(listing);
  return names;
}

std::uint64_t LargestProcess() {
  constexpr std::uint64_t kKernelLimit = 4194304;  // PID_MAX_LIMIT on 64-bit Linux
  const auto text = linuxos::ReadSystemFile("/proc/sys/kernel/pid_max");
  const std::uint64_t largest = text ? linuxos::ParseNumber(*text).value_or(0) : 0;
  // pid_max is one past the largest number handed out.
  return largest > 1 && largest <= kKernelLimit ? largest - 1 : kKernelLimit;
}

void RemoveUnlessLive(const Directory& directory, const std::string& name, std::uint64_t owner) {
  // A run on another machine, or through another view of the folder, holds
  // no lock seen here, and closes its temporary before the move: until no
  // save can still be writing or moving it, it is that run's. It is not
  // even opened, since a share refuses to move a file open anywhere.
  const linuxos::DirectoryFacts& facts = linuxos::FactsOf(directory);
  const bool served = facts.served;
  const int at = linuxos::DirectoryFd(directory);
  struct stat named = {};
  if (served && (fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                 !linuxos::OldEnoughToBeDead(named))) {
    return;
  }
  FileDescriptor file(openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status = {};
  // Where every file shows the mount's owner (a stick mounted for every
  // user), the owner shown says nothing: the name and the liveness do.
  if (!file.IsOpen() || fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_uid != geteuid() && !facts.oneOwner)) {
    return;
  }
  // A live run holds its temporary locked, whatever PID namespace it runs
  // in; a process number comes back soon, and in a container the next run
  // may well have the dead one's. Only where the file system keeps no locks
  // is the number all there is: alive, or alive as another user's process
  // (EPERM), is not stale. On a served folder the number may be another
  // machine's, and a process here that has it since says nothing: the age
  // alone tells there.
  if (flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (!linuxos::IsLockUnsupported(errno)) return;
    if (!served &&
        (owner > INT32_MAX || kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH)) {
      return;
    }
  }
  if (served && !linuxos::OldEnoughToBeDead(status)) return;
  close(file.Release());  // a share refuses to remove an open file
  // A FUSE client lets go of the file on the server only after close has
  // returned, and until then the server refuses (EBUSY): 1 run of the
  // clean-up's case in 30 met it through smbnetfs. A second is ample.
  constexpr int kAttempts = 20;
  constexpr timespec kPause = {.tv_sec = 0, .tv_nsec = 50'000'000};
  for (int attempt = 0;
       unlinkat(at, name.c_str(), 0) != 0 && served && errno == EBUSY && attempt < kAttempts;
       ++attempt) {
    nanosleep(&kPause, nullptr);
  }
}

}  // namespace pagekit::platform
