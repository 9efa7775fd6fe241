// SPDX-License-Identifier: MIT
#include "directory_facts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "descriptor.h"
#include "mount_table.h"
#include "platform.h"
#include "system_files.h"

namespace pagekit::linuxos {
namespace {

// Whether the ext2/3/4 file system on device keeps no journal, as its
// /sys/fs/ext4/NAME/journal_task says ("<none>"); where that cannot be read,
// it is taken to keep none, so that nothing named is left unflushed.
bool KeepsNoJournal(dev_t device) {
  const std::string block =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  char target[PATH_MAX];
  const ssize_t length = readlink(block.c_str(), target, sizeof target - 1);
  if (length <= 0) return true;
  const std::string path(target, static_cast<std::size_t>(length));
  const std::string name = path.substr(path.rfind('/') + 1);
  const auto task = ReadSystemFile("/sys/fs/ext4/" + name + "/journal_task");
  return !task || task->starts_with("<none>");
}

constexpr std::uint32_t kFuse = 0x65735546;

// The type that the mount table gives the file system on device ("fuseblk",
// "fuse.sshfs"), or "" where it cannot be read.
std::string MountTypeOf(dev_t device) {
  const auto table = ReadSystemFile("/proc/self/mountinfo");
  if (!table) return "";
  const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (const auto& entry : ParseMountTable(*table)) {
    if (entry.device == number) return entry.type;
  }
  return "";
}

// Whether a file system of kind type (statfs's magic) and mount type
// mounted is served by a daemon or another machine. A FUSE daemon on a
// block device (exFAT, NTFS) serves that device alone; one of any other
// kind may show a folder that other views or machines write too (a share,
// bindfs, sshfs), and is taken for one where the mount table cannot be read.
bool IsServed(std::uint32_t type, const std::string& mounted) {
  constexpr std::uint32_t kSmb = 0x517B;
  constexpr std::uint32_t kCifs = 0xFF534D42;
  constexpr std::uint32_t kSmb2 = 0xFE534D42;
  constexpr std::uint32_t kNfs = 0x6969;
  constexpr std::uint32_t kPlan9 = 0x01021997;
  if (type == kSmb || type == kCifs || type == kSmb2 || type == kNfs || type == kPlan9) return true;
  return type == kFuse && mounted != "fuseblk";
}

bool ShowsOneOwner(std::uint32_t type, const std::string& mounted) {
  constexpr std::uint32_t kExfat = 0x2011BAB0;
  if (type == MSDOS_SUPER_MAGIC || type == kExfat) return true;
  return type == kFuse && mounted == "fuseblk";
}

// Whether the directory fd is append-only. statx tells it without opening
// the directory, which a user who may only write and search it (a drop
// box, mode 0733) cannot do; where the file system does not say there, its
// flags are read through the open directory.
bool IsAppendOnly(int fd) {
  struct statx status = {};
  if (statx(fd, "", AT_EMPTY_PATH, 0, &status) == 0 &&
      (status.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
    return (status.stx_attributes & STATX_ATTR_APPEND) != 0;
  }
  const FileDescriptor opened(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  return opened.IsOpen() && ioctl(opened.Get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & FS_APPEND_FL) != 0;
}

}  // namespace

DirectoryFacts ReadFacts(int fd) {
  DirectoryFacts facts;
  facts.appendOnly = IsAppendOnly(fd);
  struct statfs system = {};
  if (fstatfs(fd, &system) != 0) return facts;
  facts.copyOnWrite = system.f_type == BTRFS_SUPER_MAGIC;
  struct stat status = {};
  const bool stated = fstat(fd, &status) == 0;
  facts.noJournal = system.f_type == EXT4_SUPER_MAGIC && stated && KeepsNoJournal(status.st_dev);
  if (!stated) return facts;
  facts.device = status.st_dev;
  const auto type = static_cast<std::uint32_t>(system.f_type);
  const std::string mounted = type == kFuse ? MountTypeOf(status.st_dev) : "";
  facts.served = IsServed(type, mounted);
  facts.oneOwner = ShowsOneOwner(type, mounted);
  facts.flushesEachFile = type == kFuse;
  return facts;
}

namespace {

// Narrows room to what the quota group whose sysfs folder is group still
// takes; false where its numbers cannot be read.
bool AddQuotaGroupRoom(const std::string& group, QuotaRoom& room) {
  const auto number = [&](const std::string& name) -> std::optional<std::uint64_t> {
    const auto text = ReadSystemFile(group + name);
    if (!text) return std::nullopt;
    return ParseNumber(*text);
  };
  const auto flags = number("limit_flags");
  if (!flags) return false;
  const std::uint64_t limitFlags = *flags;
  // The limit flags of the referenced and the exclusive sizes.
  for (const auto& [flag, limit, size] :
       {std::tuple{std::uint64_t{1}, "max_referenced", "referenced"},
        std::tuple{std::uint64_t{2}, "max_exclusive", "exclusive"}}) {
    if ((limitFlags & flag) == 0) continue;
    const auto most = number(limit);
    const auto now = number(size);
    if (!most || !now) return false;
    const std::uint64_t left = *most > *now ? *most - *now : 0;
    room.room = room.limited ? std::min(room.room, left) : left;
    room.limited = true;
  }
  return true;
}

}  // namespace

QuotaRoom BtrfsQuotaRoom(int fd) {
  btrfs_ioctl_fs_info_args info{};
  // The subvolume's own id: a lookup that btrfs grants any user.
  btrfs_ioctl_ino_lookup_args lookup{};
  lookup.objectid = BTRFS_FIRST_FREE_OBJECTID;
  if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0 || ioctl(fd, BTRFS_IOC_INO_LOOKUP, &lookup) != 0) {
    return {};
  }
  std::string system = "/sys/fs/btrfs/";
  constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < sizeof info.fsid; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) system += '-';
    system += kHex[info.fsid[i] >> 4];
    system += kHex[info.fsid[i] & 15];
  }
  struct stat shown = {};
  if (stat(system.c_str(), &shown) != 0) return {};  // no sysfs to tell
  // Without quotas there is no qgroups folder.
  if (stat((system + "/qgroups").c_str(), &shown) != 0) return {.known = errno == ENOENT};
  // A subvolume's own group (level 0) and every group above it limit it.
  // Which higher groups hold it, only root may read (the quota tree): each
  // limited one is taken to, so that no byte is overwritten on a guess.
  const std::string subvolume = "0_" + std::to_string(lookup.treeid);
  QuotaRoom room{.known = true};
  DIR* listing = opendir((system + "/qgroups").c_str());
  if (listing == nullptr) return {};
  bool readable = true;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    const auto underscore = name.find('_');
    if (underscore == std::string::npos || underscore == 0 ||
        name.find_first_not_of("0123456789_") != std::string::npos) {
      continue;
    }
    if (name.starts_with("0_") && name != subvolume) continue;
    readable = AddQuotaGroupRoom(system + "/qgroups/" + name + "/", room) && readable;
  }
  closedir(listing);
  if (!readable) return {};
  return room;
}

bool HeldInMemory(const std::string& directory) {
  struct statfs system = {};
  if (statfs(directory.c_str(), &system) != 0) return false;
  return system.f_type == TMPFS_MAGIC || system.f_type == RAMFS_MAGIC;
}

}  // namespace pagekit::linuxos

namespace pagekit::platform {

Directory::Directory(std::string part)
    : part_(std::move(part)), state_(std::make_unique<DirectoryState>()) {
  const char* path = part_.empty() ? "." : part_.c_str();
  DirectoryState& state = *state_;
  state.fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  state.readable = state.fd >= 0;
  // Write and search alone (a drop box): as a path, which every *at call takes.
  if (state.fd < 0 && errno == EACCES) state.fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (state.fd < 0) {
    state.error = errno;
    return;
  }
  state.facts = linuxos::ReadFacts(state.fd);
}

Directory::~Directory() {
  if (state_->fd >= 0) close(state_->fd);
}

int Directory::Error() const { return state_->error; }
bool Directory::AppendOnly() const { return state_->facts.appendOnly; }
bool Directory::Served() const { return state_->facts.served; }

std::string DirectoryPart(std::string_view page) {
  const auto slash = page.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(page.substr(0, slash + 1));
}

}  // namespace pagekit::platform
