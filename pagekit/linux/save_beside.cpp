// SPDX-License-Identifier: MIT
// The usual way of saving a page on Linux: a new file beside it, unnamed
// until it is complete and on the disk where the file system allows, then
// named and renamed over the page; and the clean-up of what killed runs left.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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
#include "failure.h"
#include "interrupt.h"
#include "platform.h"
#include "save_steps.h"
#include "system_files.h"

namespace pagekit::platform {
namespace {

using linuxos::FileDescriptor;
using linuxos::InterruptsHeld;

int DescriptorOf(const NewFile& file) { return static_cast<int>(file.handle); }

// A FUSE file system's own flush of all its files does not reach its
// daemon's disk; a flush of each file does.
bool FlushesEachFileOnly(int fd) {
  struct statfs system = {};
  return fstatfs(fd, &system) == 0 && system.f_type == FUSE_SUPER_MAGIC;
}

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

StepResult WriteNewFileBeside(std::string_view page, const PageBytes& bytes, NewFile& file) {
  const std::string path(page);
  // An append-only directory takes a temporary name but never gives it up:
  // its refusal of the move is the one to report.
  if (linuxos::FactsOf(linuxos::OpenableDirectoryOf(path)).appendOnly) {
    return {.outcome = Outcome::kInPlace, .error = EPERM};
  }
  if (!TakeSpareHandle()) return linuxos::RefusalOf(errno);

  // Unnamed until it is complete and on the disk, so that no way of ending
  // the run leaves a half page under any name; locked before it has one.
  FileDescriptor unnamed(linuxos::OpenUnnamedBeside(path));
  if (unnamed.IsOpen()) {
    linuxos::LockAgainstCleanUp(unnamed.Get());
    if (!linuxos::HasRoomForNewFile(unnamed.Get(), bytes.size)) RaiseWriteError();
    linuxos::WritePage(unnamed.Get(), bytes);
    file.handle = unnamed.Release();
    return {};
  }
  if (!linuxos::IsUnnamedFileRefused(errno)) return linuxos::RefusalOf(errno);

  // Named from the start (FAT, exFAT): a run killed now leaves it, for the
  // next run's clean-up to remove.
  std::string temporary;
  FileDescriptor named(linuxos::CreateNamedBeside(path, temporary));
  if (!named.IsOpen()) return linuxos::RefusalOf(errno);
  try {
    if (!linuxos::HasRoomForNewFile(named.Get(), bytes.size)) RaiseWriteError();
    linuxos::WritePage(named.Get(), bytes);
  } catch (...) {
    // Closed first: a share refuses to remove a file that is open.
    close(named.Release());
    linuxos::RemoveTemporary(temporary);
    throw;
  }
  file.handle = named.Release();
  file.temporary = temporary;
  return {};
}

bool IsOutOfHandles(int systemError) { return systemError == EMFILE || systemError == ENFILE; }

// One file alone is flushed by itself; a batch by one flush of each file
// system it is on, which writes every file's data at once and waits for the
// disk once.
bool FlushNewFiles(const std::vector<NewFile>& files) {
  if (files.size() == 1) return linuxos::FlushData(DescriptorOf(files.front()));
  std::vector<dev_t> flushed;
  for (const auto& file : files) {
    const int fd = DescriptorOf(file);
    struct stat status = {};
    if (fstat(fd, &status) != 0) return false;
    if (FlushesEachFileOnly(fd)) {
      if (!linuxos::FlushData(fd)) return false;
      continue;
    }
    if (std::find(flushed.begin(), flushed.end(), status.st_dev) != flushed.end()) continue;
    if (syncfs(fd) != 0) return false;
    flushed.push_back(status.st_dev);
  }
  return true;
}

MoveResult MoveNewFileOver(NewFile& file) {
  // Named and moved with interrupts held, so that an interrupt leaves either
  // the earlier page or the new one, and no name beside it.
  const InterruptsHeld held;
  const int fd = DescriptorOf(file);
  // close can report a write that failed late (a network file system): it
  // is checked before the file takes any name, through a second descriptor
  // that keeps the file open and locked until it is the page.
  int holding = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (holding < 0 && IsOutOfHandles(errno) && GiveUpSpareHandle()) {
    holding = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  }
  if (holding < 0) return {.step = {.outcome = Outcome::kRefused, .error = errno}};
  file.handle = holding;
  if (close(fd) != 0) return {.step = {}, .writeFailed = true};
  if (file.temporary.empty()) {
    const int refused = linuxos::NameUnnamedFileBeside(holding, file.page, file.temporary);
    if (refused != 0) {
      file.temporary.clear();
      return {.step = linuxos::RefusalOf(refused)};
    }
    if (!linuxos::FlushNewName(holding, file.temporary)) return {.step = {}, .writeFailed = true};
  }
  // A share may refuse to move a file that is open anywhere (Samba, for a
  // client that opens files without letting them be deleted), and some
  // clients remove the earlier page before they ask: the file is closed
  // before the move there, its data flushed already. A lock would not have
  // reached the other machines anyway; the clean-up goes by its age there.
  const bool served = linuxos::FactsOf(linuxos::OpenableDirectoryOf(file.page)).served;
  if (served) {
    file.handle = -1;
    if (close(holding) != 0) return {.step = {}, .writeFailed = true};
  }
  if (!linuxos::MoveOver(file.temporary, file.page, served)) {
    const int refused = errno;
    const StepResult step = linuxos::RefusalOf(refused);
    // Rewritten in place from the new file, which is opened again for it.
    if (served && step.outcome == Outcome::kInPlace) {
      const int reopened = open(file.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (reopened < 0) return {.step = {.outcome = Outcome::kRefused, .error = refused}};
      file.handle = reopened;
    }
    return {.step = step};
  }
  linuxos::ForgetOnInterrupt(file.temporary);
  file.temporary.clear();
  // The file is the page now: its data were flushed and its close checked.
  if (!served) close(holding);
  file.handle = -1;
  return {};
}

void DiscardNewFile(NewFile& file) {
  // Closed before it is removed: a share refuses to remove an open file.
  if (file.handle >= 0) close(DescriptorOf(file));
  if (!file.temporary.empty()) linuxos::RemoveTemporary(file.temporary);
  file.temporary.clear();
  file.handle = -1;
}

// A directory part ("dir/", or "" for the current one) is its own directory.
bool FlushDirectory(const std::string& directory) {
  return linuxos::FlushDirectoryNamed(linuxos::OpenableDirectoryOf(directory));
}

std::string DirectoryPart(std::string_view page) { return linuxos::DirectoryOf(std::string(page)); }

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  DIR* listing = opendir(linuxos::OpenableDirectoryOf(directory).c_str());
  if (listing == nullptr) return names;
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

void RemoveUnlessLive(const std::string& path, std::uint64_t owner) {
  // A run on another machine, or through another view of the folder, holds
  // no lock seen here, and closes its temporary before the move: until no
  // save can still be writing or moving it, it is that run's. It is not
  // even opened, since a share refuses to move a file open anywhere.
  const linuxos::DirectoryFacts facts = linuxos::FactsOf(linuxos::OpenableDirectoryOf(path));
  const bool served = facts.served;
  struct stat named = {};
  if (served && (lstat(path.c_str(), &named) != 0 || !linuxos::OldEnoughToBeDead(named))) return;
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
       unlink(path.c_str()) != 0 && served && errno == EBUSY && attempt < kAttempts; ++attempt) {
    nanosleep(&kPause, nullptr);
  }
}

}  // namespace pagekit::platform
