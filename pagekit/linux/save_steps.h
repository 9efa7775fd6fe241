// SPDX-License-Identifier: MIT
// The small steps that Linux's saving primitives share: names beside a
// page, new files with and without a name, flushes and removal, each made
// through the page's open directory.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "directory_facts.h"
#include "platform.h"

namespace pagekit::linuxos {

// The directory's descriptor and facts, as the saver opened it.
inline int DirectoryFd(const platform::Directory& directory) { return directory.State().fd; }
inline const DirectoryFacts& FactsOf(const platform::Directory& directory) {
  return directory.State().facts;
}
// A page's bare name in its directory.
std::string BareName(const platform::NewFile& file);
// The path that names a file of directory from the current directory, for
// the removal on interrupt, which has no descriptor of it.
std::string PathOf(const platform::Directory& directory, const std::string& name);

// Writes all of bytes to fd.
bool WriteWhole(int fd, std::string_view bytes);
// Whether a new file fd, still empty, may take size bytes: within the file
// size limit and the largest file of its file system, and, where the free
// space counts the bytes as they are given (no compression), within it; in
// a file system held in memory, within the memory the run may take too.
bool HasRoomForNewFile(int fd, std::uint64_t size);
// The free space that a write may take: root may use the blocks kept back
// for it.
std::uint64_t FreeBytes(const struct statvfs& space);
std::uint64_t FreeBytes(const struct statfs& system);
// Puts fd's data on the disk; a file system with nothing to flush says so
// (EINVAL, ENOSYS), which counts as done.
bool FlushData(int fd);

// A new unnamed file in directory, open for reading and writing, or -1 with
// errno; where the system cannot name one later (no /proc), EOPNOTSUPP.
int OpenUnnamedIn(const platform::Directory& directory);
// Where the file system has no unnamed files.
bool IsUnnamedFileRefused(int error);
// Gives the unnamed file fd the new name target in directory, which it
// never replaces: 0, or the errno (EEXIST where the name is taken).
int NameUnnamedFile(int fd, const platform::Directory& directory, const std::string& target);
// Puts the inode of the file fd, just given a name in directory, on the disk
// where the flush of its directory would not (a file system without a
// journal), so that the name never leads to a file the disk does not hold:
// false where that failed.
bool FlushNewName(int fd, const platform::Directory& directory);
// Gives the unnamed file fd (locked by LockAgainstCleanUp) a fresh temporary
// name beside page, recorded for removal on interrupt (the caller holds
// interrupts): 0 or the errno.
int NameUnnamedFileBeside(int fd, const platform::NewFile& page, std::string& temporary);
// A new file under a fresh temporary name beside page, open for reading and
// writing, created exclusively so that no other file is ever opened through
// it, locked against another run's clean-up and recorded for removal on
// interrupt: the descriptor, or -1 with errno, at once for anything but a
// name that is taken. A file that a clean-up took in the moment before the
// lock held is made again.
int CreateNamedBeside(const platform::NewFile& page, std::string& temporary);

// Locks the file that fd has open for as long as this run may write it or
// move it: a temporary's lock, not its process number, tells another run's
// clean-up on this machine that it lives, in any PID namespace. False where
// another holds the lock.
bool LockAgainstCleanUp(int fd);
// Whether a lock was refused because the file system keeps none (some
// network shares), so that a clean-up has only process numbers to go by.
bool IsLockUnsupported(int error);
// Moves the file from over the name to in directory, as rename does; on a
// served file system, where a refused move may have taken to's earlier file
// with it (a share's client that removes it first), tries again for about
// five seconds while from is there, so that to is not left without the new
// file. False with the first refusal's errno.
bool MoveOver(const platform::Directory& directory, const std::string& from, const std::string& to);
// Whether a temporary file whose status is that was last written so long
// ago that no save can still be writing or moving it: an hour, which is
// longer than any batch takes between its last write and its move (16 MiB
// written and flushed, on the slowest share), and than the clocks of the
// machines sharing a folder differ by, as a rule; one written in the future
// by this machine's clock is young.
bool OldEnoughToBeDead(const struct stat& status);
// Removes a temporary file of directory, emptied first, so that where the
// directory forbids removing a name at most an empty file stays; and
// forgets it.
void RemoveTemporary(const platform::Directory& directory, const std::string& temporary);

}  // namespace pagekit::linuxos
