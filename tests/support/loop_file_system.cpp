// SPDX-License-Identifier: MIT
#include "loop_file_system.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "run_program.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// The tools live in the system directories, off the programs' PATH.
RunResult RunTool(const std::string& command, const fs::path& directory) {
  return RunProgram({.command = command,
                     .directory = directory,
                     .environment = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}});
}

// The tests' mounts are their own: as root, the test process takes a mount
// namespace of its own (and its programs with it) before any case runs, so
// that a process elsewhere that makes a namespace (a second copy of the
// suite, a build in a root) copies none of them, and holds none of their
// file systems mounted after a case has unmounted one: XFS and btrfs then
// refuse a copy of the image, which bears the same identity. Where no
// namespace can be made (a container without the right), the mounts are
// shared as before. Under Wine the files are opened by the prefix's
// wineserver, which runs outside this process and must see the mounts.
[[maybe_unused]] const bool kOwnMounts = [] {
  if (geteuid() != 0 || std::getenv("WINEPREFIX") != nullptr || unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

dev_t DeviceOf(const fs::path& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

}  // namespace

const std::vector<FileSystemKind>& EveryFileSystemKind() {
  static const std::vector<FileSystemKind> kinds = {
      {.what = "ext4", .make = "mkfs.ext4 -q -F"},
      {.what = "ext4 noauto_da_alloc",
       .make = "mkfs.ext4 -q -F",
       .mountOptions = "noauto_da_alloc"},
      // Options kept in the superblock, which no mount table shows.
      {.what = "ext4 writeback journal",
       .make = "mkfs.ext4 -q -F",
       .tune = "tune2fs -o journal_data_writeback"},
      {.what = "ext4 noauto_da_alloc in the superblock",
       .make = "mkfs.ext4 -q -F",
       .tune = "tune2fs -E mount_opts=noauto_da_alloc"},
      {.what = "ext4 without a journal", .make = "mkfs.ext4 -q -F -O ^has_journal"},
      {.what = "ext2", .make = "mkfs.ext2 -q -F"},
      // XFS takes no less than 300 MiB; the image is sparse.
      {.what = "XFS", .make = "mkfs.xfs -q -f", .sizeBytes = 320U << 20},
      {.what = "btrfs", .make = "mkfs.btrfs -q -f", .sizeBytes = 128U << 20},
      {.what = "exFAT", .make = "mkfs.exfat", .fuse = "mount.exfat-fuse"},
      {.what = "FAT32", .make = "mkfs.vfat -F 32", .fuse = "fusefat -o rw+"},
      {.what = "NTFS", .make = "mkfs.ntfs -q -F -f", .fuse = "ntfs-3g"},
      // A share whose FUSE daemon puts a file's bytes on its disk only when
      // that file is flushed: neither a directory's flush nor the whole file
      // system's reaches it. Built with the tests where libfuse 3 is.
      {.what = "FUSE flushing each file alone",
       .fuse = FLUSH_EACH_FILE_FS_PATH,
       .diskIsDirectory = true},
  };
  return kinds;
}

std::vector<std::string> EveryFileSystemName() {
  std::vector<std::string> names;
  for (const auto& kind : EveryFileSystemKind()) names.push_back(kind.what);
  return names;
}

const FileSystemKind& KindNamed(const std::string& what) {
  for (const auto& kind : EveryFileSystemKind()) {
    if (kind.what == what) return kind;
  }
  throw std::invalid_argument("no file system kind " + what);
}

LoopFileSystem::LoopFileSystem(const fs::path& work, FileSystemKind kind)
    : kind_(std::move(kind)), image_(work / "image"), root_(work / "mnt") {
  if (!RunningAsRoot()) {
    reason_ = "mounting a file system needs root";
    return;
  }
  fs::create_directories(root_);
  if (kind_.diskIsDirectory) {
    if (kind_.fuse.empty()) {
      reason_ = kind_.what + ": its daemon was not built (no libfuse 3 development files)";
      return;
    }
    fs::remove_all(image_);
    fs::create_directory(image_);
    Mount(image_);
    return;
  }
  std::error_code error;
  fs::resize_file(image_, 0, error);
  std::ofstream(image_, std::ios::binary).close();  // made, if it was not there
  fs::resize_file(image_, kind_.sizeBytes, error);
  if (error) {
    reason_ = "cannot make the image: " + error.message();
    return;
  }
  for (const auto& step : {kind_.make, kind_.tune}) {
    if (step.empty()) continue;
    const RunResult made = RunTool(step + " " + ShellQuote(image_.string()), work);
    if (made.exitCode != 0) {
      reason_ = step + " failed: " + made.Report() + made.out;
      return;
    }
  }
  Mount(image_);
}

LoopFileSystem::~LoopFileSystem() {
  if (!throttled_.empty()) RunTool(UnthrottleCommand(), root_.parent_path());
  Unmount();
}

namespace {
// The version 1 block I/O controller's bounds, for the root group, which
// the kernel's writeback runs in.
const fs::path kThrottles = "/sys/fs/cgroup/blkio";
}  // namespace

bool LoopFileSystem::Throttle(std::uint64_t bytesPerSecond, std::uint64_t operationsPerSecond) {
  if (!mounted_ || !kind_.fuse.empty() || kind_.diskIsDirectory) {
    reason_ = "only a kernel mount's device is throttled";
    return false;
  }
  if (!fs::exists(kThrottles / "blkio.throttle.write_bps_device")) {
    reason_ = "no block I/O controller (cgroup v1 blkio) to throttle a device with";
    return false;
  }
  // The loop device itself: btrfs shows a device of its own for each
  // subvolume instead.
  struct stat status = {};
  if (device_.empty() || stat(device_.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) {
    reason_ = "no loop device for " + mountedImage_.string();
    return false;
  }
  throttled_ = std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
  const RunResult set =
      RunTool("echo " + throttled_ + " " + std::to_string(bytesPerSecond) + " >" +
                  ShellQuote((kThrottles / "blkio.throttle.write_bps_device").string()) +
                  " && echo " + throttled_ + " " + std::to_string(operationsPerSecond) + " >" +
                  ShellQuote((kThrottles / "blkio.throttle.write_iops_device").string()),
              root_.parent_path());
  if (set.exitCode != 0) reason_ = "cannot throttle " + throttled_ + ": " + set.Report();
  return set.exitCode == 0;
}

std::string LoopFileSystem::UnthrottleCommand() const {
  if (throttled_.empty()) return "true";
  // Writing 0 lifts a bound; a device that is gone has none left.
  return "{ echo " + throttled_ + " 0 >" +
         ShellQuote((kThrottles / "blkio.throttle.write_bps_device").string()) + "; echo " +
         throttled_ + " 0 >" +
         ShellQuote((kThrottles / "blkio.throttle.write_iops_device").string()) + "; } 2>/dev/null";
}

bool LoopFileSystem::Mount(const fs::path& image) {
  mountedImage_ = image;
  std::string command;
  if (kind_.diskIsDirectory) {
    command = kind_.fuse + " " + ShellQuote(image.string()) + " " + ShellQuote(root_.string());
  } else {
    // A loop device of the case's own, made afresh for each mount: mount's
    // own (-o loop) takes up a device already attached to the same image,
    // which a file system shut down by a power cut may still hold, and a
    // remount then shows that file system again, failed.
    const RunResult attached =
        RunTool("losetup -f --show " + ShellQuote(image.string()), root_.parent_path());
    if (attached.exitCode != 0) {
      reason_ = kind_.what + ": losetup: " + attached.Report();
      return false;
    }
    device_ = attached.out.substr(0, attached.out.find('\n'));
    if (kind_.fuse.empty()) {
      command = "mount " + (kind_.mountOptions.empty() ? "" : "-o " + kind_.mountOptions + " ") +
                ShellQuote(device_) + " " + ShellQuote(root_.string());
    } else {
      // The FUSE programs take a block device, not an image file.
      command = kind_.fuse + " " + ShellQuote(device_) + " " + ShellQuote(root_.string());
    }
  }
  const RunResult mounted = RunTool(command, root_.parent_path());
  mounted_ = mounted.exitCode == 0 && DeviceOf(root_) != DeviceOf(root_.parent_path());
  if (!mounted_) {
    reason_ = kind_.what + ": " + command + ": " + mounted.Report() + mounted.out;
    Detach();
  }
  // Pages are written by anyone the cases run as.
  if (mounted_) chmod(root_.c_str(), 0777);
  return mounted_;
}

void LoopFileSystem::Unmount() {
  if (mounted_ &&
      RunTool("umount " + ShellQuote(root_.string()), root_.parent_path()).exitCode != 0) {
    RunTool("umount -l " + ShellQuote(root_.string()), root_.parent_path());
  }
  mounted_ = false;
  Detach();
}

void LoopFileSystem::Detach() {
  if (device_.empty()) return;
  // btrfs keeps the devices it has seen by their file system's identity,
  // which a copy of the image shares: it forgets this one once it is free.
  RunTool("losetup -d " + ShellQuote(device_) +
              (kind_.what == "btrfs" ? "; btrfs device scan --forget " + ShellQuote(device_) : "") +
              " 2>/dev/null",
          root_.parent_path());
  device_.clear();
}

bool LoopFileSystem::Remount(const fs::path& image) {
  Unmount();
  return Mount(image.empty() ? image_ : image);
}

}  // namespace testing_support
