// SPDX-License-Identifier: MIT
// The small steps that both ways of saving a page on Linux take: names
// beside a page, new files with and without a name, flushes and removal.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform.h"

namespace pagekit::linuxos {

// What a refusal of a new file or a move with error means: a directory
// without write permission, or a sticky or append-only one, keeps the page
// from being replaced, but the page itself may be writable in place.
platform::StepResult RefusalOf(int error);

// The directory part of path, with its slash ("" for a bare name), and the
// same as open() takes it ("." for a bare name).
std::string DirectoryOf(const std::string& path);
std::string OpenableDirectoryOf(const std::string& path);

// Writes all of bytes to fd.
bool WriteWhole(int fd, std::string_view bytes);
// Writes all of page to fd, a piece at a time; a failed write raises
// EWriteError.
void WritePage(int fd, const platform::PageBytes& page);
// Whether a new file fd, still empty, may take size bytes: within the file
// size limit and the largest file of its file system, and, where the free
// space counts the bytes as they are given (no compression), within it; in
// a file system held in memory, within the memory the run may take too.
bool HasRoomForNewFile(int fd, std::uint64_t size);
// The free space that a write may take: root may use the blocks kept back
// for it.
std::uint64_t FreeBytes(const struct statvfs& space);
// Puts fd's data on the disk; a file system with nothing to flush says so
// (EINVAL, ENOSYS), which counts as done.
bool FlushData(int fd);
// Puts the names in directory (as open() takes it) on the disk, and where the
// file system keeps no journal all that says which blocks are taken: false where
// the disk refused them or the directory could not be opened. A directory
// this process may not open for reading (write and search only) cannot be
// flushed by it, which is no refusal.
bool FlushDirectoryNamed(const std::string& directory);

// A new unnamed file in path's directory, open for reading and writing, or -1 with
// errno; where the system cannot name one later (no /proc), EOPNOTSUPP.
int OpenUnnamedBeside(const std::string& path);
// Where the file system has no unnamed files.
bool IsUnnamedFileRefused(int error);
// Gives the unnamed file fd the new name target, which it never replaces:
// 0, or the errno (EEXIST where the name is taken).
int NameUnnamedFile(int fd, const std::string& target);
// Puts the inode of the file fd, just given the name path, on the disk where
// the flush of its directory would not (a file system without a journal),
// so that the name never leads to a file the disk does not hold: false
// where that failed.
bool FlushNewName(int fd, const std::string& path);
// Gives the unnamed file fd (locked by LockAgainstCleanUp) a fresh temporary
// name beside path, recorded for removal on interrupt (the caller holds
// interrupts): 0 or the errno.
int NameUnnamedFileBeside(int fd, const std::string& path, std::string& temporary);
// A new file under a fresh temporary name beside path, open for reading and
// writing, created exclusively
// so that no other file is ever opened through it, locked against another
// run's clean-up and recorded for removal on interrupt: the descriptor, or
// -1 with errno, at once for anything but a name that is taken. A file that
// a clean-up took in the moment before the lock held is made again.
int CreateNamedBeside(const std::string& path, std::string& temporary);

// Locks the file that fd has open for as long as this run may write it or
// move it: a temporary's lock, not its process number, tells another run's
// clean-up that it lives, in any PID namespace and on any machine sharing
// the folder. False where another holds the lock.
bool LockAgainstCleanUp(int fd);
// Whether a lock was refused because the file system keeps none (some
// network shares), so that a clean-up has only process numbers to go by.
bool IsLockUnsupported(int error);
// Moves the file from over the name to, as rename does; on a served file
// system, where a refused move may have taken to's earlier file with it (a
// share's client that removes it first), tries again for about five
// seconds while from is there, so that to is not left without the new
// file. False with the first refusal's errno.
bool MoveOver(const std::string& from, const std::string& to, bool served);
// Whether a temporary file whose status is that was last written so long
// ago that no save can still be writing or moving it: an hour, which is
// longer than any batch takes between its last write and its move (16 MiB
// written and flushed, on the slowest share), and than the clocks of the
// machines sharing a folder differ by, as a rule; one written in the future
// by this machine's clock is young.
bool OldEnoughToBeDead(const struct stat& status);
// Removes a temporary file, emptied first, so that where the directory
// forbids removing a name at most an empty file stays; and forgets it.
void RemoveTemporary(const std::string& temporary);

}  // namespace pagekit::linuxos
