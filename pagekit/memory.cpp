// SPDX-License-Identifier: MIT
#include "memory.h"

#include "platform.h"

namespace pagekit {
namespace {

// Keeps 32 MiB back from the memory reported: 100 MiB left gives 68, 20 gives 0.
constexpr std::uint64_t kMarginForTheRun = std::uint64_t{32} << 20;

}  // namespace

std::uint64_t LessTheMarginForTheRun(std::uint64_t left) {
  // Subtracting would turn the no-limit mark into a finite limit.
  if (left == kNoMemoryLimit) return left;
  return left > kMarginForTheRun ? left - kMarginForTheRun : 0;
}

std::uint64_t UsableMemory() { return LessTheMarginForTheRun(platform::MemoryLeft()); }

}  // namespace pagekit
