// SPDX-License-Identifier: MIT
// The executable, code addresses and start-up on Windows.
#include <windows.h>

#include <array>
#include <string>

#include "interrupt.h"
#include "platform.h"
#include "text.h"

namespace pagekit::platform {
namespace {

std::uintptr_t ImageBase() { return reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)); }

// Reads the PE headers where the loader mapped them: e_lfanew is the distance from the image base
// to the NT headers. SizeOfImage is the size in memory, not that of the file on disk.
std::uintptr_t ImageSize() {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(ImageBase());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      ImageBase() + static_cast<std::uintptr_t>(dos->e_lfanew));
  return nt->OptionalHeader.SizeOfImage;
}

}  // namespace

std::string ExecutableName() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  const auto slash = path.find_last_of(L"\\/");
  // In UTF-8, as the rest of a report (see report_texts.cpp).
  return windows::Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1), CP_UTF8);
}

// Taking the load base off gives the same offset wherever the system loads the executable.
std::uintptr_t CodeOffset(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) - ImageBase();
}

std::uintptr_t CallerOffsetInExecutable() {
  std::array<void*, 32> frames{};
  // Frame 0 is this function and frame 1 its caller, which is never the site.
  const USHORT count =
      RtlCaptureStackBackTrace(2, static_cast<DWORD>(frames.size()), frames.data(), nullptr);
  for (USHORT i = 0; i < count; ++i) {
    const std::uintptr_t offset = CodeOffset(frames[i]);
    // One comparison checks both ends: an address below the base wraps round to a huge unsigned
    // offset. With base 0x400000, 0x401000 gives 0x1000, while 0x3FF000 wraps and is skipped.
    if (offset < ImageSize()) return offset;
  }
  return CodeOffset(reinterpret_cast<const void*>(&CallerOffsetInExecutable));
}

void PrepareProcess() { windows::InstallInterruptCleanup(); }

}  // namespace pagekit::platform
