// SPDX-License-Identifier: MIT
// What saving must know of the directory a page goes into: read once, when
// the saver opens it, since every page of a run shares it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace pagekit::linuxos {

struct DirectoryFacts {
  // Takes new names but never gives one up (chattr +a).
  bool appendOnly = false;
  // Writes every overwritten block anew, so that rewriting a file in place
  // needs as much free space as the new bytes, reserved or not.
  bool copyOnWrite = false;
  // Keeps no journal (ext2, ext4 made without one): a directory's flush
  // puts its names on the disk but not the files they name, whose inodes
  // (a new name's link count) must be flushed each by itself first.
  bool noJournal = false;
  // Served by a daemon or by another machine (FUSE not on a block device of
  // this one, SMB, NFS, 9P): it may refuse to move or remove a file that is
  // open, and a lock taken through it may hold on this machine alone.
  bool served = false;
  // Shows one owner for every file, the mount's (FAT, exFAT, and a FUSE
  // driver of a device here, as exFAT's and NTFS's): whose a file is, it
  // cannot tell.
  bool oneOwner = false;
  // A FUSE file system, whose flush of all its files does not reach its
  // daemon's disk; a flush of each file does.
  bool flushesEachFile = false;
  // The file system it is on, which its new files share.
  dev_t device = 0;
};

// The facts of the open directory fd.
DirectoryFacts ReadFacts(int fd);

// The bytes that the quota of the file fd's btrfs subvolume still takes
// (the limits of its own quota group and of every limited group above it
// that may hold it), read from /sys/fs/btrfs.
struct QuotaRoom {
  bool known = false;    // false: there may be a quota, but it cannot be read
  bool limited = false;  // a limit is set: room says what is left under it
  std::uint64_t room = 0;
};
QuotaRoom BtrfsQuotaRoom(int fd);

// Whether files in directory are held in memory (tmpfs, ramfs).
bool HeldInMemory(const std::string& directory);

}  // namespace pagekit::linuxos

namespace pagekit::platform {

// A directory as Linux holds it: open for reading where this process may
// read it, else only as a path to it (a drop box that it may write and
// search alone); every step names its files through it.
struct DirectoryState {
  int fd = -1;
  int error = 0;
  bool readable = false;
  linuxos::DirectoryFacts facts;
};

}  // namespace pagekit::platform
