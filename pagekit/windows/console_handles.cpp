// SPDX-License-Identifier: MIT
// Standard handles, system error texts and paths on Windows.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <string>

#include "platform.h"
#include "text.h"

namespace pagekit::platform {
namespace {

// WriteFile and ReadFile take a DWORD; larger transfers go in pieces.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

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

int WriteAll(Handle handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), kLargestTransfer));
    if (WriteFile(AsHandle(handle), bytes.data(), piece, &written, nullptr) == 0) {
      return static_cast<int>(GetLastError());
    }
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

ReadResult Read(Handle handle, char* buffer, std::size_t size) {
  DWORD got = 0;
  const auto asked = static_cast<DWORD>(std::min(size, kLargestTransfer));
  if (ReadFile(AsHandle(handle), buffer, asked, &got, nullptr) == 0) {
    const DWORD error = GetLastError();
    // A pipe whose writer has gone is the end of the input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {0, 0};
    return {0, static_cast<int>(error)};
  }
  return {got, 0};
}

bool IsNoHandleError(int systemError) { return systemError == ERROR_INVALID_HANDLE; }

ErrorMeaning MeaningOf(int systemError) {
  switch (systemError) {
    case ERROR_FILE_NOT_FOUND:
      return ErrorMeaning::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
      return ErrorMeaning::kInvalidFilename;
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrorMeaning::kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
      return ErrorMeaning::kAccessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return ErrorMeaning::kDiskFull;
    default:
      return ErrorMeaning::kOther;
  }
}

// In the user's language, in the ANSI code page like the rest of the report.
std::string SystemErrorText(int systemError) {
  if (systemError == 0) return {};
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(systemError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return {};
  std::string reason = windows::Narrow(std::wstring_view(text, length));
  LocalFree(text);
  return reason;
}

std::string FullPath(std::string_view fileName) {
  const std::wstring name = windows::Widen(fileName);
  const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (length == 0) return std::string(fileName);
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
  full.resize(written);
  return windows::Narrow(full);
}

// The console shows the OEM code page; the report was made in the ANSI one.
std::string ForConsole(std::string_view report) {
  return windows::Narrow(windows::Widen(report, CP_ACP), CP_OEMCP);
}

}  // namespace pagekit::platform
