// SPDX-License-Identifier: MIT
#include "directory_entry.h"

#include <algorithm>
#include <iterator>

#include "file_handle.h"
#include "long_paths.h"

namespace pagekit::windows {
namespace {

// Whether the two open files are one: the same volume and file number.
bool IsSameFile(HANDLE one, HANDLE other) {
  FILE_ID_INFO oneId{};
  FILE_ID_INFO otherId{};
  if (GetFileInformationByHandleEx(one, FileIdInfo, &oneId, sizeof oneId) != 0 &&
      GetFileInformationByHandleEx(other, FileIdInfo, &otherId, sizeof otherId) != 0) {
    return oneId.VolumeSerialNumber == otherId.VolumeSerialNumber &&
           std::equal(std::begin(oneId.FileId.Identifier), std::end(oneId.FileId.Identifier),
                      std::begin(otherId.FileId.Identifier));
  }
  BY_HANDLE_FILE_INFORMATION oneInformation{};
  BY_HANDLE_FILE_INFORMATION otherInformation{};
  return GetFileInformationByHandle(one, &oneInformation) != 0 &&
         GetFileInformationByHandle(other, &otherInformation) != 0 &&
         oneInformation.dwVolumeSerialNumber == otherInformation.dwVolumeSerialNumber &&
         oneInformation.nFileIndexHigh == otherInformation.nFileIndexHigh &&
         oneInformation.nFileIndexLow == otherInformation.nFileIndexLow;
}

// The folder at path, a directory part with its separator ("" for the
// current one), opened to be asked what it is.
FileHandle OpenFolder(const std::wstring& path) {
  return FileHandle(CreateFileW(path.empty() ? L"." : path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

// A folder has many names (a link to it, a mapped or SUBST drive, a share),
// so the folder that the system says holds the file is compared with
// path's folder as the files they are. Wine shows a link to a file as that
// file, to a handle and in a listing alike, and the entry's name tells it:
// the name that the folder lists at path is the file's own, letter for
// letter, only where no link led elsewhere (a link beside its file differs
// in case alone on a case-sensitive file system).
bool IsEntryItself(HANDLE file, const std::wstring& path) {
  std::wstring opened(32768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(file, opened.data(), static_cast<DWORD>(opened.size()), 0);
  if (length == 0 || length >= opened.size()) return false;
  opened.resize(length);
  const std::wstring openedFolder = DirectoryOf(opened);
  WIN32_FIND_DATAW listed{};
  const HANDLE search =
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &listed, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  if (opened.substr(openedFolder.size()) != listed.cFileName) return false;
  const FileHandle folder = OpenFolder(DirectoryOf(path));
  const FileHandle holder = OpenFolder(openedFolder);
  return folder.IsOpen() && holder.IsOpen() && IsSameFile(folder.Get(), holder.Get());
}

bool MarksAreItsOwn(const std::wstring& path) {
  const FileHandle entry(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !entry.IsOpen() || IsEntryItself(entry.Get(), path);
}

}  // namespace pagekit::windows
