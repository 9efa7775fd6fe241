// SPDX-License-Identifier: MIT
#include "loop_file_system.h"

#include <sys/stat.h>
#include <unistd.h>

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

dev_t DeviceOf(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

}  // namespace

const std::vector<FileSystemKind>& EveryFileSystemKind() {
  static const std::vector<FileSystemKind> kinds = {
      {.what = "ext4", .make = "mkfs.ext4 -q -F"},
      {.what = "ext4 noauto_da_alloc",
       .make = "mkfs.ext4 -q -F",
       .mountOptions = "noauto_da_alloc"},
      {.what = "ext2", .make = "mkfs.ext2 -q -F"},
      // XFS takes no less than 300 MiB; the image is sparse.
      {.what = "XFS", .make = "mkfs.xfs -q -f", .sizeBytes = 320U << 20},
      {.what = "btrfs", .make = "mkfs.btrfs -q -f", .sizeBytes = 128U << 20},
      {.what = "exFAT", .make = "mkfs.exfat", .fuse = "mount.exfat-fuse"},
      {.what = "FAT32", .make = "mkfs.vfat -F 32", .fuse = "fusefat -o rw+"},
      {.what = "NTFS", .make = "mkfs.ntfs -q -F -f", .fuse = "ntfs-3g"},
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
  std::error_code error;
  fs::resize_file(image_, 0, error);
  { std::ofstream(image_, std::ios::binary); }
  fs::resize_file(image_, kind_.sizeBytes, error);
  if (error) {
    reason_ = "cannot make the image: " + error.message();
    return;
  }
  const RunResult made = RunTool(kind_.make + " " + ShellQuote(image_.string()), work);
  if (made.exitCode != 0) {
    reason_ = kind_.make + " failed: " + made.err + made.out;
    return;
  }
  Mount(image_);
}

LoopFileSystem::~LoopFileSystem() { Unmount(); }

bool LoopFileSystem::Mount(const fs::path& image) {
  mountedImage_ = image;
  std::string command;
  if (kind_.fuse.empty()) {
    command = "mount -o loop" + (kind_.mountOptions.empty() ? "" : "," + kind_.mountOptions) + " " +
              ShellQuote(image.string()) + " " + ShellQuote(root_.string());
  } else {
    // The FUSE programs take a block device, not an image file.
    const RunResult attached =
        RunTool("losetup -f --show " + ShellQuote(image.string()), root_.parent_path());
    if (attached.exitCode != 0) {
      reason_ = kind_.what + ": losetup: " + attached.err;
      return false;
    }
    device_ = attached.out.substr(0, attached.out.find('\n'));
    command = kind_.fuse + " " + ShellQuote(device_) + " " + ShellQuote(root_.string());
  }
  const RunResult mounted = RunTool(command, root_.parent_path());
  mounted_ = mounted.exitCode == 0 && DeviceOf(root_) != DeviceOf(root_.parent_path());
  if (!mounted_) reason_ = kind_.what + ": " + command + ": " + mounted.err + mounted.out;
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
  if (!device_.empty()) RunTool("losetup -d " + ShellQuote(device_), root_.parent_path());
  device_.clear();
}

bool LoopFileSystem::Remount(const fs::path& image) {
  Unmount();
  return Mount(image.empty() ? image_ : image);
}

}  // namespace testing_support
