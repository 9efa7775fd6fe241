// SPDX-License-Identifier: MIT
#include "marks_and_locks.h"

#include "file_handle.h"

namespace pagekit::windows {
namespace {

// Whether path names the file that file has open (its volume and number):
// not where the name is gone, a file deleted but still open included (it
// opens for nobody), nor where another file has it now.
bool IsStillNamed(HANDLE file, const std::wstring& path) {
  const FileHandle named(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!named.IsOpen()) return false;
  BY_HANDLE_FILE_INFORMATION mine{};
  BY_HANDLE_FILE_INFORMATION theirs{};
  return GetFileInformationByHandle(file, &mine) != 0 &&
         GetFileInformationByHandle(named.Get(), &theirs) != 0 &&
         mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
}

}  // namespace

bool SetMarks(HANDLE file, DWORD marks) {
  FILE_BASIC_INFO basic{};  // times of zero are left as they are
  basic.FileAttributes = marks;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool ShowsTemporaryMarks(HANDLE file) {
  FILE_BASIC_INFO basic{};
  return GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0 ||
         (basic.FileAttributes & kTemporaryMarks) != 0;
}

bool SetDeletedOnClose(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

bool LockWhole(HANDLE file) {
  OVERLAPPED whole{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole) != 0;
}

Claim ClaimNewFile(HANDLE file, const std::wstring& temporary) {
  if (!LockWhole(file) && GetLastError() == ERROR_LOCK_VIOLATION) return Claim::kLockedByAnother;
  return IsStillNamed(file, temporary) ? Claim::kClaimed : Claim::kNameGone;
}

}  // namespace pagekit::windows
