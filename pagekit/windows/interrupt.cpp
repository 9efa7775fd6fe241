// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cwchar>

namespace pagekit::windows {
namespace {

// The handler runs on a thread of its own: the path is written only while
// it is not armed.
std::array<wchar_t, 32768> pathToRemove{};
std::atomic<bool> armed{false};

BOOL WINAPI OnConsoleEvent(DWORD /*event*/) {
  // The temporary file is open for deletion by others: it goes when the
  // process ends and its handle closes.
  if (armed.load()) DeleteFileW(pathToRemove.data());
  return FALSE;  // the system's own handler then ends the run as usual
}

}  // namespace

void InstallInterruptCleanup() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void RemoveOnInterrupt(const std::wstring& path) {
  armed.store(false);
  if (path.size() >= pathToRemove.size()) return;
  std::wmemcpy(pathToRemove.data(), path.c_str(), path.size() + 1);
  armed.store(true);
}

void ForgetOnInterrupt() { armed.store(false); }

}  // namespace pagekit::windows
