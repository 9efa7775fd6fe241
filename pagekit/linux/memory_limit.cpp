// SPDX-License-Identifier: MIT
#include "memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "memory.h"
#include "mount_table.h"
#include "system_files.h"

namespace pagekit::linuxos {
namespace {

// What differs between the two cgroup versions: the mounts' type and the
// names of the files of a group.
struct CgroupVersion {
  bool (*isMemoryMount)(std::string_view type, std::string_view options);
  std::string_view limitFile;
  std::string_view usageFile;
  std::string_view inactiveFileKey;  // in memory.stat
  // A limit from here on is none (v1 shows none as about 2^63; v2 as "max").
  std::uint64_t noLimitFrom;
};

const CgroupVersion kV1 = {[](std::string_view type, std::string_view options) {
                             return type == "cgroup" && HasToken(options, "memory");
                           },
                           "/memory.limit_in_bytes", "/memory.usage_in_bytes",
                           "total_inactive_file", std::uint64_t{1} << 62};
const CgroupVersion kV2 = {
    [](std::string_view type, std::string_view /*options*/) { return type == "cgroup2"; },
    "/memory.max", "/memory.current", "inactive_file", kNoMemoryLimit};

// The number after key in a file of "key value" lines (memory.stat) or
// "Key:   value kB" lines (/proc/meminfo), or nothing.
std::optional<std::uint64_t> KeyedValue(const std::optional<std::string>& text,
                                        std::string_view key) {
  if (!text) return std::nullopt;
  for (const auto line : SplitOn(*text, '\n')) {
    std::string_view rest(line);
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    if (rest.empty() || (rest.front() != ' ' && rest.front() != ':')) continue;
    rest.remove_prefix(std::min(rest.find_first_not_of(": "), rest.size()));
    return ParseNumber(rest.substr(0, rest.find(' ')));
  }
  return std::nullopt;
}

struct Hierarchy {
  const CgroupVersion* version;
  std::string cgroupPath;  // as /proc/self/cgroup names it
};

struct Mount {
  std::string root;  // the hierarchy's directory that the mount shows
  std::string point;
};

std::vector<Hierarchy> MemoryHierarchies(const MemoryReadings& readings) {
  std::vector<Hierarchy> found;
  const auto text = readings.readFile("/proc/self/cgroup");
  if (!text) return found;
  for (const auto line : SplitOn(*text, '\n')) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (id == "0" && controllers.empty()) {
      found.push_back({&kV2, path});
    } else if (HasToken(controllers, "memory")) {
      found.push_back({&kV1, path});
    }
  }
  return found;
}

std::vector<Mount> MountsOf(const MemoryReadings& readings, const CgroupVersion& version) {
  std::vector<Mount> mounts;
  const auto text = readings.readFile("/proc/self/mountinfo");
  if (!text) return mounts;
  for (const auto& entry : ParseMountTable(*text)) {
    if (version.isMemoryMount(entry.type, entry.superOptions)) {
      mounts.push_back({entry.root, entry.point});
    }
  }
  return mounts;
}

// The directory of the group at path within mount, if the mount shows it.
std::optional<std::string> GroupDirectory(const Mount& mount, const std::string& path) {
  std::string relative;
  if (mount.root == "/") {
    relative = path;
  } else if (path == mount.root || path.starts_with(mount.root + "/")) {
    relative = path.substr(mount.root.size());
  } else {
    return std::nullopt;
  }
  while (relative.size() > 1 && relative.back() == '/') relative.pop_back();
  return relative.empty() || relative == "/" ? mount.point : mount.point + relative;
}

// What one group leaves below its limit, or kNoMemoryLimit.
std::uint64_t GroupMemoryLeft(const MemoryReadings& readings, const std::string& directory,
                              const CgroupVersion& version) {
  const auto limitText = readings.readFile(directory + std::string(version.limitFile));
  if (!limitText) return kNoMemoryLimit;
  const auto limit = ParseNumber(*limitText);  // v2 writes "max" for none
  if (!limit || *limit >= version.noLimitFrom) return kNoMemoryLimit;
  const auto usage =
      ParseNumber(readings.readFile(directory + std::string(version.usageFile)).value_or(""))
          .value_or(0);
  // File cache the kernel drops first when the group is full is no use.
  const std::uint64_t inactive =
      KeyedValue(readings.readFile(directory + "/memory.stat"), version.inactiveFileKey)
          .value_or(0);
  const std::uint64_t used = usage > inactive ? usage - inactive : 0;
  return *limit > used ? *limit - used : 0;
}

std::uint64_t SystemAddressSpaceLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoMemoryLimit;
  return limit.rlim_cur;
}

// The address-space limit less the space in use (the first field of statm,
// in pages).
std::uint64_t AddressSpaceLeft(const MemoryReadings& readings) {
  const std::uint64_t limit = readings.addressSpaceLimit();
  if (limit == kNoMemoryLimit) return kNoMemoryLimit;
  const auto statm = readings.readFile("/proc/self/statm");
  if (!statm) return kNoMemoryLimit;
  const auto pages = ParseNumber(SplitOn(*statm, ' ').front());
  if (!pages) return kNoMemoryLimit;
  const std::uint64_t used = *pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return limit > used ? limit - used : 0;
}

std::uint64_t PhysicalMemoryAvailable(const MemoryReadings& readings) {
  const auto kibibytes = KeyedValue(readings.readFile("/proc/meminfo"), "MemAvailable");
  return kibibytes ? *kibibytes * 1024 : kNoMemoryLimit;
}

}  // namespace

const MemoryReadings& SystemReadings() {
  static const MemoryReadings readings{ReadSystemFile, SystemAddressSpaceLimit};
  return readings;
}

std::uint64_t CgroupMemoryLeft(const MemoryReadings& readings) {
  std::uint64_t left = kNoMemoryLimit;
  for (const auto& hierarchy : MemoryHierarchies(readings)) {
    for (const auto& mount : MountsOf(readings, *hierarchy.version)) {
      const auto directory = GroupDirectory(mount, hierarchy.cgroupPath);
      if (!directory) continue;
      // The group's own limit and each ancestor's, up to the mount's top.
      for (std::string at = *directory;;) {
        left = std::min(left, GroupMemoryLeft(readings, at, *hierarchy.version));
        if (at.size() <= mount.point.size()) break;
        at.erase(at.rfind('/'));
        if (at.size() < mount.point.size()) at = mount.point;
      }
    }
  }
  return left;
}

std::uint64_t MemoryLeftOf(const MemoryReadings& readings) {
  return std::min(
      {AddressSpaceLeft(readings), PhysicalMemoryAvailable(readings), CgroupMemoryLeft(readings)});
}

}  // namespace pagekit::linuxos
