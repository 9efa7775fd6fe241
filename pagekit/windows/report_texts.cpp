// SPDX-License-Identifier: MIT
// What a failure report says on Windows: the meaning and text of a system
// error, the full path of a page, and the code page that standard error
// is read in.
#include <windows.h>

#include <string>

#include "platform.h"
#include "report_texts.h"
#include "text.h"

namespace pagekit::platform {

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

// A report is made in UTF-8, which holds every letter of a path (a folder
// named in letters that the ANSI code page lacks included), and written in
// the code page that standard error is read in (ForConsole).

// In the user's language.
std::string SystemErrorText(int systemError) {
  if (systemError == 0) return {};
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(systemError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return {};
  std::string reason = windows::ReasonText(std::wstring_view(text, length), CP_UTF8);
  LocalFree(text);
  return reason;
}

std::string FullPath(std::string_view fileName) {
  // The name comes in the programs' own code page, the ANSI one.
  const std::wstring name = windows::Widen(fileName);
  const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (length == 0) return windows::Narrow(name, CP_UTF8);
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
  full.resize(written);
  return windows::Narrow(full, CP_UTF8);
}

// The report was made in UTF-8; standard error shows it in its code page.
std::string ForConsole(std::string_view report) {
  return windows::ReportIn(report, windows::ReportCodePage(GetStdHandle(STD_ERROR_HANDLE)));
}

}  // namespace pagekit::platform

namespace pagekit::windows {

UINT ReportCodePage(HANDLE handle) {
  DWORD mode = 0;
  if (GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0) {
    const UINT console = GetConsoleOutputCP();
    if (console != 0) return console;
  }
  return GetOEMCP();
}

std::string ReasonText(std::wstring_view text, UINT codePage) {
  // The full stops of East Asian scripts too: ideographic, full-width and
  // half-width, which a report would show before its own.
  constexpr std::wstring_view kClosing = L".\u3002\uFF0E\uFF61";
  while (!text.empty() && (text.back() <= L' ' || kClosing.find(text.back()) != kClosing.npos)) {
    text.remove_suffix(1);
  }
  return Narrow(text, codePage);
}

std::string ReportIn(std::string_view report, UINT codePage) {
  return Narrow(Widen(report, CP_UTF8), codePage);
}

}  // namespace pagekit::windows
