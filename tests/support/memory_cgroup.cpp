// SPDX-License-Identifier: MIT
#include "memory_cgroup.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "run_program.h"

namespace testing_support {
namespace fs = std::filesystem;
namespace {

// Empty fields in the middle are kept, so "0::/a" split at ':' gives "0", "" and "/a".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// Closing flushes the buffer, so a value the kernel refuses shows in the stream's state before it
// is tested.
bool WriteTo(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

// The mount point of the v1 memory hierarchy or of the v2 one.
std::string MountPoint(bool v2) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  for (std::string line; std::getline(mountinfo, line);) {
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const auto before = Split(line.substr(0, dash), ' ');
    const auto after = Split(line.substr(dash + 3), ' ');
    // Only a mount of the hierarchy's root will do, since the caller appends a path counted from
    // that root.
    if (before.size() < 5 || after.size() < 3 || before[3] != "/") continue;
    if (v2 ? after[0] == "cgroup2"
           : after[0] == "cgroup" && ("," + after[2] + ",").find(",memory,") != std::string::npos) {
      return before[4];
    }
  }
  return "";
}

}  // namespace

MemoryCgroup::MemoryCgroup(std::uint64_t limitBytes) {
  if (!RunningAsRoot()) {
    reason_ = "making a memory cgroup needs root";
    return;
  }
  std::ifstream own("/proc/self/cgroup");
  for (std::string line; std::getline(own, line);) {
    const auto fields = Split(line, ':');
    if (fields.size() < 3) continue;
    // The v2 line reads "0::/path"; a v1 line names its controllers, as "4:memory:/path", and is
    // matched between commas so that only the whole word counts.
    const bool v2 = fields[0] == "0" && fields[1].empty();
    if (!v2 && ("," + fields[1] + ",").find(",memory,") == std::string::npos) continue;
    const std::string mount = MountPoint(v2);
    if (mount.empty()) continue;
    // Joined as strings: fields[2] starts with '/', and the path operator would drop the mount
    // point before it.
    const fs::path parent = fs::path(mount + fields[2]);
    const fs::path group = parent / ("kwadrel-test-" + std::to_string(getpid()));
    std::error_code error;
    fs::create_directory(group, error);
    if (error) {
      reason_ = "cannot make " + group.string() + ": " + error.message();
      continue;
    }
    // The result is not looked at, as writing the limit below shows whether the controller is
    // there.
    if (v2) WriteTo(parent / "cgroup.subtree_control", "+memory");
    if (WriteTo(group / (v2 ? "memory.max" : "memory.limit_in_bytes"),
                std::to_string(limitBytes))) {
      path_ = group;
      return;
    }
    reason_ = "no memory controller in " + group.string();
    // Removed here because path_ stays empty, and the destructor would then leave it behind.
    fs::remove(group, error);
  }
  if (reason_.empty()) reason_ = "this machine shows no memory cgroup";
}

MemoryCgroup::~MemoryCgroup() {
  if (path_.empty()) return;
  // The group empties as soon as its last process has been reaped.
  for (int attempt = 0; attempt < 50 && rmdir(path_.c_str()) != 0; ++attempt) {
    // 50 tries 20 ms apart wait about a second in all.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Call it only when Made(); programs the shell starts afterwards inherit the group.
std::string MemoryCgroup::EnterCommand() const {
  return "echo $$ > " + ShellQuote((path_ / "cgroup.procs").string());
}

}  // namespace testing_support
