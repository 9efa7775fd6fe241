// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace pagekit::windows {
namespace {

// The handler runs on a thread of its own, so the list is shared under a lock.
std::mutex guard;
std::vector<std::wstring>& PathsToRemove() {
  static std::vector<std::wstring> paths;
  return paths;
}

BOOL WINAPI OnConsoleEvent(DWORD /*event*/) {
  // The temporary files are open for deletion by others: each goes when the
  // process ends and its handle closes.
  const std::lock_guard<std::mutex> held(guard);
  for (const auto& path : PathsToRemove()) DeleteFileW(path.c_str());
  return FALSE;  // the system's own handler then ends the run as usual
}

}  // namespace

void InstallInterruptCleanup() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void RemoveOnInterrupt(const std::wstring& path) {
  const std::lock_guard<std::mutex> held(guard);
  PathsToRemove().push_back(path);
}

void ForgetOnInterrupt(const std::wstring& path) {
  const std::lock_guard<std::mutex> held(guard);
  auto& paths = PathsToRemove();
  if (const auto found = std::find(paths.begin(), paths.end(), path); found != paths.end()) {
    paths.erase(found);
  }
}

}  // namespace pagekit::windows
