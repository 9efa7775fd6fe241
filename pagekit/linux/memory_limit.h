// SPDX-License-Identifier: MIT
// How much memory this process may still take, read from the system each
// time it is asked, from sources that tests can replace.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "memory.h"

namespace pagekit::linuxos {

// Where the readings come from.
struct MemoryReadings {
  // The whole text of a system file (/proc/meminfo, a cgroup's memory.max),
  // or nothing when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> readFile;
  // The address-space limit (RLIMIT_AS), or kNoMemoryLimit; the space in
  // use is read from /proc/self/statm.
  std::function<std::uint64_t()> addressSpaceLimit;
};

// The running system's readings.
const MemoryReadings& SystemReadings();

// Bytes that one more allocation may take: the least of the address space
// left, the physical memory available, and what each memory cgroup that holds
// this process (its own and every ancestor, v1 or v2) leaves below its limit.
// Each call reads anew.
std::uint64_t MemoryLeftOf(const MemoryReadings& readings);

// What the memory cgroups of this process leave below their limits: the
// least over the process's groups and their ancestors of the limit less the
// memory in use (reclaimable file cache not counted), or kNoMemoryLimit.
std::uint64_t CgroupMemoryLeft(const MemoryReadings& readings);

}  // namespace pagekit::linuxos
