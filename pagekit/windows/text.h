// SPDX-License-Identifier: MIT
// Between the system's wide texts and the byte texts of the programs.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pagekit::windows {

// bytes in code page codePage as wide text.
inline std::wstring Widen(std::string_view bytes, UINT codePage = CP_ACP) {
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  std::wstring wide(
      static_cast<std::size_t>(MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0)),
      L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(),
                      static_cast<int>(wide.size()));
  return wide;
}

// wide in code page codePage; *lossy, where given, tells whether a letter
// had no place there.
inline std::string Narrow(std::wstring_view wide, UINT codePage = CP_ACP, bool* lossy = nullptr) {
  if (lossy != nullptr) *lossy = false;
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  // UTF-8 and UTF-7 take no flags and tell nothing of lost letters.
  const bool exact = codePage != CP_UTF8 && codePage != CP_UTF7;
  const DWORD flags = exact ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL usedDefault = FALSE;
  std::string bytes(static_cast<std::size_t>(WideCharToMultiByte(
                        codePage, flags, wide.data(), length, nullptr, 0, nullptr, nullptr)),
                    '\0');
  WideCharToMultiByte(codePage, flags, wide.data(), length, bytes.data(),
                      static_cast<int>(bytes.size()), nullptr, exact ? &usedDefault : nullptr);
  if (lossy != nullptr) *lossy = usedDefault != FALSE;
  return bytes;
}

}  // namespace pagekit::windows
