// SPDX-License-Identifier: MIT
// Memory for large pages on Linux: what the process may take, and buffers
// mapped and populated at once.
#include <sys/mman.h>

#include <cerrno>

#include "directory_facts.h"
#include "failure.h"
#include "memory_limit.h"
#include "platform.h"

namespace pagekit::platform {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it
#endif

std::uint64_t MemoryLeft() { return linuxos::MemoryLeftOf(linuxos::SystemReadings()); }

bool FilesHeldInMemory() { return linuxos::HeldInMemory("."); }

// Populated now, so that a shortage shows here as a clean failure. Not in
// huge pages: those come from the largest free blocks, which a virtual
// machine's host takes back while they are free, and a run then waits for
// the host to give each back (bench/README.md has the figures).
char* ObtainBuffer(std::size_t bytes) {
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) RaiseOutOfMemory();
  if (madvise(data, bytes, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
    munmap(data, bytes);
    RaiseOutOfMemory();
  }
  return static_cast<char*>(data);
}

void ReleaseBuffer(char* data, std::size_t bytes) { munmap(data, bytes); }

}  // namespace pagekit::platform
