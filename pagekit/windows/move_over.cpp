// SPDX-License-Identifier: MIT
#include "move_over.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace pagekit::windows {
namespace {

// The system's move of an open file under a name, with flags: to replace
// what is there, and to replace a read-only file without its mark being
// taken off first (Windows 10 1809 and later). The SDK's headers name
// neither the information class nor that flag, and their list of classes
// ends before it: the call is made with the class as the number it is.
constexpr ULONG kFileRenameInformationEx = 65;
using SetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenameIgnoreReadOnlyAttribute = 0x40;

// What a system or a file system says of a move with flags that it does not
// know: an older Windows, Wine before 10, a file system or a share that
// takes only the plain move.
bool IsUnknownMove(NTSTATUS status) {
  constexpr NTSTATUS kUnknown[] = {
      static_cast<NTSTATUS>(0xC0000002),  // not implemented
      static_cast<NTSTATUS>(0xC0000003),  // an unknown information class
      static_cast<NTSTATUS>(0xC000000D),  // an invalid parameter
      static_cast<NTSTATUS>(0xC0000010),  // an invalid device request
      static_cast<NTSTATUS>(0xC00000BB),  // not supported
  };
  return std::find(std::begin(kUnknown), std::end(kUnknown), status) != std::end(kUnknown);
}

}  // namespace

// The page is asked for alone, which any other open for its bytes or its
// deletion refuses.
DWORD RefusalOfMoveOver(const std::wstring& path, DWORD refused) {
  if (refused != ERROR_ACCESS_DENIED) return refused;
  const HANDLE page =
      CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (page != INVALID_HANDLE_VALUE) {
    CloseHandle(page);
    return refused;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : refused;
}

DWORD MoveOver(HANDLE file, const std::wstring& target, const std::wstring& path, DWORD pageMarks) {
  // The name follows the structure in the same block; no path is longer.
  struct RenameBlock {
    FILE_RENAME_INFO info;
    wchar_t rest[32768];
  };
  static RenameBlock block;
  // The system's own form of the name: "\??\" for the long-path "\\?\".
  const std::wstring systemTarget = L"\\??\\" + target.substr(4);
  if (systemTarget.size() >= std::size(block.rest)) return ERROR_FILENAME_EXCED_RANGE;
  const auto name = [](const std::wstring& text) {
    block.info.RootDirectory = nullptr;
    // In bytes, without the terminating NUL, which follows all the same so
    // that no earlier, longer name's tail is read as part of this one.
    block.info.FileNameLength = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    text.copy(block.info.FileName, text.size());
    block.info.FileName[text.size()] = L'\0';
    return static_cast<DWORD>(offsetof(FILE_RENAME_INFO, FileName) +
                              (text.size() + 1) * sizeof(wchar_t));
  };
  block.info.Flags = kRenameReplaceIfExists | kRenameIgnoreReadOnlyAttribute;
  IO_STATUS_BLOCK io{};
  const auto setInformationFile = reinterpret_cast<SetInformationFileCall>(&NtSetInformationFile);
  const NTSTATUS status =
      setInformationFile(file, &io, &block, name(systemTarget), kFileRenameInformationEx);
  if (!IsUnknownMove(status)) return status == 0 ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
  const auto plainMove = [&] {
    block.info.Flags = 0;
    block.info.ReplaceIfExists = TRUE;
    const DWORD size = name(target);
    return SetFileInformationByHandle(file, FileRenameInfo, &block, size) != 0 ? ERROR_SUCCESS
                                                                               : GetLastError();
  };
  DWORD refused = plainMove();
  // Windows refuses a read-only page as access denied, and so a page that
  // another program holds open, which is waited for as it stands.
  const bool readOnly =
      pageMarks != INVALID_FILE_ATTRIBUTES && (pageMarks & FILE_ATTRIBUTE_READONLY) != 0;
  if (refused != ERROR_ACCESS_DENIED || !readOnly ||
      RefusalOfMoveOver(path, refused) == ERROR_SHARING_VIOLATION) {
    return refused;
  }
  const DWORD writable = pageMarks & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (SetFileAttributesW(path.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable) == 0) {
    return refused;
  }
  refused = plainMove();
  if (refused != ERROR_SUCCESS) SetFileAttributesW(path.c_str(), pageMarks);
  return refused;
}

}  // namespace pagekit::windows
