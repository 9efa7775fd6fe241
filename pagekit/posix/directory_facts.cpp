// SPDX-License-Identifier: MIT
#include "directory_facts.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "descriptor.h"
#include "memory_limit.h"
#include "mount_table.h"

namespace pagekit::posix {
namespace {

// The mount that shows device, from the mount table; none where /proc is
// not there to read.
MountEntry MountOfDevice(dev_t device) {
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  const auto table = SystemReadings().readFile("/proc/self/mountinfo");
  if (!table) return {};
  for (auto& entry : ParseMountTable(*table)) {
    if (entry.device == wanted) return entry;
  }
  return {};
}

DirectoryFacts ReadFacts(const std::string& directory, const struct stat& status) {
  DirectoryFacts facts;
  const FileDescriptor opened(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  facts.appendOnly = opened.IsOpen() && ioctl(opened.Get(), FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags & FS_APPEND_FL) != 0;
  struct statfs system {};
  if (statfs(directory.c_str(), &system) != 0) return facts;
  switch (system.f_type) {
    case BTRFS_SUPER_MAGIC:
      // btrfs writes out a file renamed over another before the rename commits.
      facts.ordersReplace = true;
      facts.copyOnWrite = true;
      break;
    case EXT4_SUPER_MAGIC: {  // ext2, ext3 and ext4 alike: the mount tells which
      const MountEntry mount = MountOfDevice(status.st_dev);
      facts.ordersReplace = OrdersReplaceByRename(mount.type, mount.superOptions);
      break;
    }
    default:
      break;
  }
  return facts;
}

}  // namespace

// ext3 and ext4 with their journal ordering data (the default) and
// auto_da_alloc (the default) write a file renamed over another before the
// rename commits; ext2 has no journal, and data=writeback or
// noauto_da_alloc give up that order. Every other file system (XFS, FAT,
// exFAT, NTFS among them) needs the flush.
bool OrdersReplaceByRename(std::string_view type, std::string_view options) {
  if (type != "ext4" && type != "ext3") return false;
  return !HasToken(options, "noauto_da_alloc") && !HasToken(options, "data=writeback");
}

DirectoryFacts& FactsOf(const std::string& directory) {
  static bool known = false;
  static dev_t knownDevice = 0;
  static ino_t knownInode = 0;
  static DirectoryFacts facts;
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0) {
    facts = {};
    known = false;
    return facts;
  }
  if (!known || status.st_dev != knownDevice || status.st_ino != knownInode) {
    facts = ReadFacts(directory, status);
    known = true;
    knownDevice = status.st_dev;
    knownInode = status.st_ino;
  }
  return facts;
}

bool HeldInMemory(const std::string& directory) {
  struct statfs system {};
  if (statfs(directory.c_str(), &system) != 0) return false;
  return system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC;
}

}  // namespace pagekit::posix
