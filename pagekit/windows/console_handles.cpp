// SPDX-License-Identifier: MIT
// The standard handles on Windows: which they are, what they may do, and
// whether the console is the program's own.
#include <windows.h>
#include <winternl.h>

#include "platform.h"

namespace pagekit::platform {
namespace {

HANDLE AsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Handle StandardHandle(Stream stream) {
  DWORD which = STD_ERROR_HANDLE;
  if (stream == Stream::kInput) which = STD_INPUT_HANDLE;
  if (stream == Stream::kOutput) which = STD_OUTPUT_HANDLE;
  return reinterpret_cast<Handle>(GetStdHandle(which));
}

// A real handle, granted the access its use needs (a handle open for
// reading only is no standard output).
bool IsOpenFor(Handle handle, Stream use) {
  const HANDLE system = AsHandle(handle);
  DWORD flags = 0;
  if (system == nullptr || system == INVALID_HANDLE_VALUE ||
      GetHandleInformation(system, &flags) == 0) {
    return false;
  }
  PUBLIC_OBJECT_BASIC_INFORMATION basic{};
  if (NtQueryObject(system, ObjectBasicInformation, &basic, sizeof basic, nullptr) != 0) {
    return true;  // what the handle may do shows when it is used
  }
  const ACCESS_MASK needed =
      use == Stream::kInput ? FILE_READ_DATA : FILE_WRITE_DATA | FILE_APPEND_DATA;
  return (basic.GrantedAccess & (needed | GENERIC_ALL)) != 0;
}

bool IsConsole(Handle handle) {
  DWORD mode = 0;
  return GetFileType(AsHandle(handle)) == FILE_TYPE_CHAR &&
         GetConsoleMode(AsHandle(handle), &mode) != 0;
}

// The only process on its console: Explorer made the window for it alone. A
// command prompt, a script or another program shares theirs.
bool OwnsConsoleWindow() {
  DWORD processes[2] = {};
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace pagekit::platform
