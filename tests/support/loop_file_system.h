// SPDX-License-Identifier: MIT
// A file system of its own kind on an image file, mounted through a loop
// device (or FUSE, for the kinds the kernel lacks), unmounted however the
// test ends. Needs root and the kind's tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace testing_support {

struct FileSystemKind {
  std::string what;          // as a case names it: "XFS", "ext4 noauto_da_alloc"
  std::string make;          // the command that makes it on the image: "mkfs.xfs -q"
  std::string mountOptions;  // for mount -o, beside loop
  // A command run on the image once it is made (the image's path follows),
  // for options kept in the superblock: "tune2fs -o journal_data_writeback".
  std::string tune;
  // The FUSE program that mounts the image, where the kernel has no driver:
  // "mount.exfat-fuse"; empty for a kernel mount.
  std::string fuse;
  std::uint64_t sizeBytes = 64U << 20;
  // The FUSE program's disk is a directory (work/image, made empty), not a
  // device: nothing to make, and a copy of it is what a power cut leaves.
  bool diskIsDirectory = false;
};

// The kinds users keep pages on that this machine can make.
const std::vector<FileSystemKind>& EveryFileSystemKind();
std::vector<std::string> EveryFileSystemName();
const FileSystemKind& KindNamed(const std::string& what);

class LoopFileSystem {
 public:
  // The image goes into work, the mount onto work/mnt.
  LoopFileSystem(const std::filesystem::path& work, FileSystemKind kind);
  ~LoopFileSystem();
  LoopFileSystem(const LoopFileSystem&) = delete;
  LoopFileSystem& operator=(const LoopFileSystem&) = delete;

  // Whether it is mounted: checked by device, so that nothing is ever
  // written to the file system beneath by mistake.
  bool Mounted() const { return mounted_; }
  const std::string& Reason() const { return reason_; }
  const std::filesystem::path& Root() const { return root_; }
  const std::filesystem::path& Image() const { return image_; }
  // The image mounted now: the one made, or the one Remount was given.
  const std::filesystem::path& MountedImage() const { return mountedImage_; }

  // Unmounts and mounts image (the one made, unless told) again, as after a
  // power cut: the file system then shows what had reached its image.
  bool Remount(const std::filesystem::path& image = {});

  // Slows the writes of the device beneath a kernel mount to bytes and
  // operations per second (0: no bound), as a cheap USB stick is, through
  // the block I/O controller; false, with Reason, where it cannot be.
  bool Throttle(std::uint64_t bytesPerSecond, std::uint64_t operationsPerSecond);
  // The shell command that lifts the throttle, for a test's own script.
  std::string UnthrottleCommand() const;

 private:
  bool Mount(const std::filesystem::path& image);
  void Unmount();
  // Frees the loop device, if there is one.
  void Detach();

  FileSystemKind kind_;
  std::filesystem::path image_;
  std::filesystem::path root_;
  std::filesystem::path mountedImage_;
  std::string device_;     // the loop device of the mount
  std::string throttled_;  // "major:minor" of the device while throttled
  bool mounted_ = false;
  std::string reason_;
};

// Skips the test when fileSystem could not be made: always for want of root
// (an ordinary user's run), and otherwise unless every tool is meant to be
// there (KWADREL_REQUIRE_ALL_TOOLS), where a missing one fails the test.
#define REQUIRE_MOUNTED(fileSystem)                                                 \
  do {                                                                              \
    if (!(fileSystem).Mounted()) {                                                  \
      if (testing_support::RunningAsRoot() &&                                       \
          std::getenv("KWADREL_REQUIRE_ALL_TOOLS") != nullptr) {                    \
        FAIL() << "cannot mount a file system here: " << (fileSystem).Reason();     \
      }                                                                             \
      GTEST_SKIP() << "cannot mount a file system here: " << (fileSystem).Reason(); \
    }                                                                               \
  } while (false)

}  // namespace testing_support
