// SPDX-License-Identifier: MIT
#include "memory_limit.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using pagekit::kNoMemoryLimit;

// Checks how much memory is reckoned to be left for the process, without touching the real
// machine. Each test builds a map from path to file text, ReadingsOf turns it into the two
// readings the code under test takes, and the result is compared in bytes. The first test covers
// control groups alone, the second the least of the groups, the machine's available memory and the
// address-space limit. A source that says nothing must not lower the result; with no source at all
// it is kNoMemoryLimit.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A system seen only through these files, and an address-space limit.
pagekit::linuxos::MemoryReadings ReadingsOf(const std::map<std::string, std::string>& files,
                                            std::uint64_t addressSpaceLimit = kNoMemoryLimit) {
  // The map is captured by value, so the readings stay usable after a temporary map passed in is
  // gone. A path not in the map reads as a file that does not exist, which is how a case leaves
  // one out.
  return {[files](const std::string& path) -> std::optional<std::string> {
            const auto found = files.find(path);
            if (found == files.end()) return std::nullopt;
            return found->second;
          },
          [addressSpaceLimit] { return addressSpaceLimit; }};
}

// Ends in a newline, as the kernel's own files do: Bytes(10) is "10485760\n".
std::string Bytes(std::uint64_t mebibytes) { return std::to_string(mebibytes * kMiB) + "\n"; }

// In a mountinfo line the fourth field is the part of the file system that is mounted, the fifth
// the mount point, and the type follows the lone dash. The proc line comes first so that the
// cgroup2 one has to be searched for.
const std::string kV2Mount =
    "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec - cgroup2 cgroup2 rw,nsdelegate\n";
// Under v1 each controller has a mount of its own, all of type cgroup; only the last field
// (rw,memory) tells which one holds the memory files.
const std::string kV1Mounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

// Every group from the process's own up to the mount's top can bind, and each leaves its limit
// less its usage, with inactive file cache taken off the usage first. In the first case the group
// itself has no limit; its parent uses 200 MiB, of which 52428800 bytes (50 MiB) are cache, so 512
// - 150 = 362 MiB are left.
TEST(CgroupMemoryLeft, IsTheLeastLeftOverTheGroupAndItsAncestors) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;
    // In bytes; kNoMemoryLimit where no group sets a readable limit.
    std::uint64_t left;
  };
  // Usage may exceed the limit: 64 MiB less 65 must give 0, not wrap round to a huge unsigned
  // number. In the v1 case the cache is total_inactive_file (100 MiB), not the inactive_file of 1
  // byte beside it, so 300 MiB used count as 200.
  const Case cases[] = {
      {"v2: an ancestor's limit binds, its reclaimable file cache not counted",
       {{"/proc/self/cgroup", "0::/user.slice/run-1.scope\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/user.slice/run-1.scope/memory.max", "max\n"},
        {"/sys/fs/cgroup/user.slice/run-1.scope/memory.current", Bytes(10)},
        {"/sys/fs/cgroup/user.slice/memory.max", Bytes(512)},
        {"/sys/fs/cgroup/user.slice/memory.current", Bytes(200)},
        {"/sys/fs/cgroup/user.slice/memory.stat", "anon 1000\ninactive_file 52428800\n"}},
       512 * kMiB - 150 * kMiB},
      {"v2: the process's own group binds",
       {{"/proc/self/cgroup", "0::/a/b\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/a/b/memory.max", Bytes(256)},
        {"/sys/fs/cgroup/a/b/memory.current", Bytes(6)},
        {"/sys/fs/cgroup/a/memory.max", Bytes(1024)},
        {"/sys/fs/cgroup/a/memory.current", Bytes(6)}},
       250 * kMiB},
      {"v2: a group at its limit leaves nothing",
       {{"/proc/self/cgroup", "0::/full\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/full/memory.max", Bytes(64)},
        {"/sys/fs/cgroup/full/memory.current", Bytes(65)}},
       0},
      {"v1: the memory hierarchy, with the no-limit value at the top",
       {{"/proc/self/cgroup", "9:pids:/\n4:memory:/process_api/abc\n1:cpu:/\n0::/\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/fs/cgroup/memory/process_api/abc/memory.limit_in_bytes", Bytes(512)},
        {"/sys/fs/cgroup/memory/process_api/abc/memory.usage_in_bytes", Bytes(300)},
        {"/sys/fs/cgroup/memory/process_api/abc/memory.stat",
         "cache 1\ninactive_file 1\ntotal_inactive_file 104857600\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/memory.usage_in_bytes", Bytes(9000)}},
       512 * kMiB - 200 * kMiB},
      {"a container's mount shows its own group as the top",
       {{"/proc/self/cgroup", "0::/docker/c0ffee\n"},
        {"/proc/self/mountinfo",
         "40 30 0:26 /docker/c0ffee /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n"},
        {"/sys/fs/cgroup/memory.max", Bytes(128)},
        {"/sys/fs/cgroup/memory.current", Bytes(28)}},
       100 * kMiB},
      {"a mount point with a blank, escaped in mountinfo",
       {{"/proc/self/cgroup", "0::/g\n"},
        {"/proc/self/mountinfo", "30 22 0:26 / /mnt/my\\040cgroups rw - cgroup2 cgroup2 rw\n"},
        {"/mnt/my cgroups/g/memory.max", Bytes(64)},
        {"/mnt/my cgroups/g/memory.current", Bytes(0)}},
       64 * kMiB},
      {"a mount point whose last letter is escaped",
       {{"/proc/self/cgroup", "0::/g\n"},
        {"/proc/self/mountinfo", "30 22 0:26 / /mnt/cgroups\\040 rw - cgroup2 cgroup2 rw\n"},
        {"/mnt/cgroups /g/memory.max", Bytes(64)},
        {"/mnt/cgroups /g/memory.current", Bytes(0)}},
       64 * kMiB},
      {"a v1 mount without the memory controller is not read",
       {{"/proc/self/cgroup", "1:cpu:/x\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/fs/cgroup/cpu/x/memory.limit_in_bytes", Bytes(1)}},
       kNoMemoryLimit},
      {"no cgroup files at all", {}, kNoMemoryLimit},
      {"unreadable limits",
       {{"/proc/self/cgroup", "0::/a\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/a/memory.max", "garbage\n"}},
       kNoMemoryLimit},
  };
  for (const auto& [what, files, left] : cases) {
    EXPECT_EQ(pagekit::linuxos::CgroupMemoryLeft(ReadingsOf(files)), left) << what;
  }
}

TEST(MemoryLeft, IsTheLeastOfEveryLimit) {
  const std::map<std::string, std::string> meminfo = {
      {"/proc/meminfo",
       "MemTotal:       24000000 kB\nMemFree: 1 kB\nMemAvailable:    1048576 kB\n"},
      {"/proc/self/statm", "0 0 0 0 0 0 0\n"}};
  // MemAvailable counts, not MemFree: 1048576 kB are 1024 MiB, while MemFree would give 1 kB.
  EXPECT_EQ(pagekit::linuxos::MemoryLeftOf(ReadingsOf(meminfo)), 1024 * kMiB);
  EXPECT_EQ(pagekit::linuxos::MemoryLeftOf(ReadingsOf(meminfo, 100 * kMiB)), 100 * kMiB);

  // The address space in use counts against its limit.
  auto inUse = meminfo;
  // statm counts in pages, so the figure is made from this machine's page size; with pages of 4096
  // bytes, 10 MiB are 2560 pages.
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  inUse["/proc/self/statm"] = std::to_string(10 * kMiB / page) + " 1 1 1 0 1 0\n";
  // 100 MiB allowed less 10 MiB in use leaves 90, still below the 1024 MiB available.
  EXPECT_EQ(pagekit::linuxos::MemoryLeftOf(ReadingsOf(inUse, 100 * kMiB)), 90 * kMiB);
  inUse.erase("/proc/self/statm");  // without /proc nothing is known of it
  // With its usage unknown the address-space limit is left out altogether, not taken as 100 MiB
  // unused, so the machine's 1024 MiB decide.
  EXPECT_EQ(pagekit::linuxos::MemoryLeftOf(ReadingsOf(inUse, 100 * kMiB)), 1024 * kMiB);

  // Copied from meminfo, not from inUse, so that statm is there again.
  auto withGroup = meminfo;
  withGroup["/proc/self/cgroup"] = "0::/g\n";
  withGroup["/proc/self/mountinfo"] = kV2Mount;
  withGroup["/sys/fs/cgroup/g/memory.max"] = Bytes(512);
  withGroup["/sys/fs/cgroup/g/memory.current"] = Bytes(12);
  // The group leaves 512 - 12 = 500 MiB, less than the machine's 1024.
  EXPECT_EQ(pagekit::linuxos::MemoryLeftOf(ReadingsOf(withGroup)), 500 * kMiB);

  // The least is returned as it is, however small: no margin for the rest of the run is taken off
  // here.
  EXPECT_EQ(pagekit::linuxos::MemoryLeftOf(ReadingsOf(meminfo, 10 * kMiB)), 10 * kMiB);
  EXPECT_EQ(pagekit::linuxos::MemoryLeftOf(ReadingsOf({})), kNoMemoryLimit);
}

}  // namespace
