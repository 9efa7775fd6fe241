// SPDX-License-Identifier: MIT
// Reading and writing a handle on Windows.
#include <windows.h>

#include <algorithm>

#include "platform.h"

namespace pagekit::platform {
namespace {

// WriteFile and ReadFile take a DWORD; larger transfers go in pieces.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

HANDLE AsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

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

}  // namespace pagekit::platform
