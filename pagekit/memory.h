// SPDX-License-Identifier: MIT
// How much memory a page (or a typed line) may still take.
#pragma once

#include <cstdint>

namespace pagekit {

// What a reading of memory left gives where no limit is known.
inline constexpr std::uint64_t kNoMemoryLimit = ~std::uint64_t{0};

// left, as the system reports it, less what the rest of the run takes
// besides the page: page tables, the kernel's share of a cgroup's charge,
// the console and the C++ runtime. No known limit stays none.
std::uint64_t LessTheMarginForTheRun(std::uint64_t left);

// What one more allocation may take now, less that margin.
std::uint64_t UsableMemory();

}  // namespace pagekit
