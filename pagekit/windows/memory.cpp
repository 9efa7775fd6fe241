// SPDX-License-Identifier: MIT
// Memory for large pages on Windows: what the system can still commit, and
// buffers committed whole at once.
#include <windows.h>

#include <algorithm>

#include "failure.h"
#include "memory.h"
#include "platform.h"

namespace pagekit::platform {

std::uint64_t MemoryLeft() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == 0) return kNoMemoryLimit;
  // Committed memory is backed by RAM or the page file; a page must also fit
  // in RAM to be built without paging, and in the address space.
  return std::min({status.ullAvailPhys, status.ullAvailPageFile, status.ullAvailVirtual});
}

// A RAM disk is rare enough on Windows to be taken for a disk.
bool FilesHeldInMemory() { return false; }

// Committed now, so that a shortage is a clean failure here.
char* ObtainBuffer(std::size_t bytes) {
  void* data = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (data == nullptr) RaiseOutOfMemory();
  return static_cast<char*>(data);
}

void ReleaseBuffer(char* data, std::size_t /*bytes*/) { VirtualFree(data, 0, MEM_RELEASE); }

}  // namespace pagekit::platform
