// SPDX-License-Identifier: MIT
#include "emulator.h"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace testing_support {
namespace {

std::string LinkTarget(const std::string& link) {
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

// qemu-user answers what a program asks of itself as a native run of it
// would be answered: readlink of /proc/self/exe gives the program, its maps
// and auxv are the emulated ones, uname names the emulated machine. What the
// kernel says of another process it leaves alone: a child's /proc/PID/exe
// is the file the kernel runs there, which for an emulated program is the
// emulator (binfmt_misc's interpreter, or the qemu a launcher started). A
// forked child runs what this process runs, so the two files differ only
// under an emulator. (stat of /proc/self/exe is not rewritten either, so the
// program's own file is found through the name that readlink gives.)
std::string FindEmulator() {
  const std::string own = LinkTarget("/proc/self/exe");
  struct stat program = {};
  if (own.empty() || stat(own.c_str(), &program) != 0) return "";
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    // Waits, as this process's copy, until the gate closes.
    close(gate[1]);
    char byte = 0;
    while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(gate[0]);
  std::string emulator;
  if (child > 0) {
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    struct stat running = {};
    if (stat(exe.c_str(), &running) == 0 &&
        (running.st_dev != program.st_dev || running.st_ino != program.st_ino)) {
      emulator = LinkTarget(exe);
      if (emulator.empty()) emulator = "an emulator";
    }
  }
  close(gate[1]);
  if (child > 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return emulator;
}

}  // namespace

const std::string& Emulator() {
  static const std::string emulator = FindEmulator();
  return emulator;
}

std::string BtrfsCallsRefused(const std::filesystem::path& onBtrfs) {
  const int fd = open(onBtrfs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "";
  btrfs_ioctl_fs_info_args info{};
  const bool refused = ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0 && errno == ENOSYS;
  close(fd);
  // The kernel answers a call it does not know with ENOTTY; ENOSYS is
  // qemu-user's answer for one it does not translate.
  if (!refused || Emulator().empty()) return "";
  return Emulator() +
         " does not pass btrfs's calls to the kernel (BTRFS_IOC_FS_INFO: " + std::strerror(ENOSYS) +
         ")";
}

}  // namespace testing_support
