// SPDX-License-Identifier: MIT
// Saving a page on Windows: a new file beside the old one, moved over it
// only once complete.
#include <windows.h>

#include <string>
#include <utility>

#include "failure.h"
#include "interrupt.h"
#include "platform.h"
#include "text.h"

namespace pagekit::platform {
namespace {

using windows::ForgetOnInterrupt;
using windows::RemoveOnInterrupt;

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (IsOpen()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE Get() const { return handle_; }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// A hidden name beside path that no other run picks at the same moment.
std::wstring TemporaryName(const std::wstring& path, unsigned attempt) {
  const auto slash = path.find_last_of(L"\\/");
  const std::wstring directory = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  const std::wstring base = slash == std::wstring::npos ? path : path.substr(slash + 1);
  static const unsigned seed = GetTickCount();
  return directory + L"." + base + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring((seed + attempt) % 1000000) + L".tmp";
}

void RemoveTemporary(const std::wstring& temporary) {
  ForgetOnInterrupt();
  DeleteFileW(temporary.c_str());
}

}  // namespace

// The page is written under a temporary name, created exclusively and open
// for deletion by the interrupt handler, closed, and moved over fileName.
// An earlier read-only page has its marks reset to the archive mark first,
// so that it is replaced like any other, and put back if the move fails. Any failure leaves the
// earlier page as it was and no temporary file.
void SaveFile(std::string_view fileName, std::string_view bytes) {
  const std::wstring path = windows::Widen(fileName);
  std::wstring temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryName(path, attempt);
    created = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (created == INVALID_HANDLE_VALUE) {
    RaiseFCreateError(fileName, static_cast<int>(GetLastError()));
  }
  FileHandle file(created);
  RemoveOnInterrupt(temporary);

  const bool written = WriteAll(reinterpret_cast<Handle>(file.Get()), bytes) == 0;
  if (CloseHandle(file.Release()) == 0 || !written) {
    RemoveTemporary(temporary);
    RaiseWriteError();
  }

  const DWORD marks = GetFileAttributesW(path.c_str());
  if (marks != INVALID_FILE_ATTRIBUTES && (marks & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // What Windows says when a file is moved over a folder; said here so
    // that no emulation's own idea of it can replace an empty folder.
    RemoveTemporary(temporary);
    RaiseFCreateError(fileName, ERROR_ACCESS_DENIED);
  }
  const bool readOnly = marks != INVALID_FILE_ATTRIBUTES &&
                        (marks & FILE_ATTRIBUTE_READONLY) != 0 &&
                        (marks & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (readOnly) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_ARCHIVE);
  if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    const auto refused = static_cast<int>(GetLastError());
    if (readOnly) SetFileAttributesW(path.c_str(), marks);
    RemoveTemporary(temporary);
    RaiseFCreateError(fileName, refused);
  }
  ForgetOnInterrupt();
}

}  // namespace pagekit::platform
