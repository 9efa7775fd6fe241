// SPDX-License-Identifier: MIT
#include "quota_room.h"

#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/quota.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>

namespace pagekit::linuxos {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Whether this process writes past every limit of Linux's generic quotas,
// as one with CAP_SYS_RESOURCE does (root, as a rule).
bool PassesGenericQuotas() {
  __user_cap_header_struct header = {.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective & CAP_TO_MASK(CAP_SYS_RESOURCE)) != 0;
}

// The bytes that the quota of kind (USRQUOTA, GRPQUOTA, PRJQUOTA) for id
// still lets the file system of fd give: kNoLimit where none is set or it
// cannot be read (quotas off, another's quota, no quotactl_fd).
std::uint64_t RoomUnder(int fd, int kind, std::uint32_t id) {
#ifdef SYS_quotactl_fd
  if_dqblk quota = {};
  if (syscall(SYS_quotactl_fd, fd, QCMD(Q_GETQUOTA, kind), id, &quota) != 0) return kNoLimit;
  if ((quota.dqb_valid & (QIF_BLIMITS | QIF_SPACE)) != (QIF_BLIMITS | QIF_SPACE)) return kNoLimit;
  // Limits are in 1 KiB units; one too large to say in bytes limits nothing.
  const auto bytes = [](std::uint64_t limit) {
    return limit == 0 || limit > kNoLimit / QIF_DQBLKSIZE ? kNoLimit : limit * QIF_DQBLKSIZE;
  };
  std::uint64_t limit = bytes(quota.dqb_bhardlimit);
  // A soft limit stops a write only once its grace has run out; before, the
  // write goes past it and starts the grace.
  const auto now = static_cast<std::uint64_t>(time(nullptr));
  if (quota.dqb_btime != 0 && now >= quota.dqb_btime) {
    limit = std::min(limit, bytes(quota.dqb_bsoftlimit));
  }
  if (limit == kNoLimit) return kNoLimit;
  return limit > quota.dqb_curspace ? limit - quota.dqb_curspace : 0;
#else
  static_cast<void>(fd);
  static_cast<void>(kind);
  static_cast<void>(id);
  return kNoLimit;
#endif
}

}  // namespace

bool QuotasTake(int fd, std::uint64_t size) {
  struct stat status = {};
  struct statfs system = {};
  if (fstat(fd, &status) != 0 || fstatfs(fd, &system) != 0) return true;  // not known
  // XFS keeps its limits for every id but 0 (whose entry holds the
  // defaults), whatever the process; the generic quotas let a process with
  // CAP_SYS_RESOURCE past them all.
  const auto type = static_cast<std::uint32_t>(system.f_type);
  // A FUSE daemon keeps its own quotas, if any, and some take any request
  // of the file's flags amiss (GVFS's view then fails the file's writes).
  if (type == FUSE_SUPER_MAGIC) return true;
  const bool xfs = type == XFS_SUPER_MAGIC;
  if (!xfs && PassesGenericQuotas()) return true;
  // Quotas count whole blocks, the file's own among them.
  const auto block = system.f_frsize > 0 ? static_cast<std::uint64_t>(system.f_frsize) : 1;
  const std::uint64_t blocks =
      size > kNoLimit - block ? kNoLimit : (size + block - 1) / block * block;
  const auto held = static_cast<std::uint64_t>(status.st_blocks) * 512;
  if (blocks <= held) return true;
  const std::uint64_t needed = blocks - held;

  // Only ext4 and XFS keep a project for a file.
  fsxattr attributes = {};
  const bool projects = xfs || type == EXT4_SUPER_MAGIC;
  const std::uint32_t project =
      projects && ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0 ? attributes.fsx_projid : 0;
  const struct {
    int kind;
    std::uint32_t id;
    bool limited;
  } quotas[] = {{USRQUOTA, status.st_uid, !xfs || status.st_uid != 0},
                {GRPQUOTA, status.st_gid, !xfs || status.st_gid != 0},
                {PRJQUOTA, project, !xfs || project != 0}};
  for (const auto& [kind, id, limited] : quotas) {
    if (limited && RoomUnder(fd, kind, id) < needed) return false;
  }
  return true;
}

}  // namespace pagekit::linuxos
