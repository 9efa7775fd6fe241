// SPDX-License-Identifier: MIT
// Saving a page on Windows: a new file beside the old one, deleted by the
// system if the run ends before it is complete, on the disk before it is
// moved over the old one.
#include <windows.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "failure.h"
#include "file_handle.h"
#include "interrupt.h"
#include "platform.h"
#include "temporary_name.h"
#include "text.h"

namespace pagekit::platform {
namespace {

using windows::FileHandle;
using windows::ForgetOnInterrupt;
using windows::RemoveOnInterrupt;

// A scanner, an indexer or a sync client that has the page open for a
// moment refuses the move with these; it is tried again for about a second.
constexpr DWORD kPausesMs[] = {10, 20, 40, 80, 160, 320, 370};

bool IsBriefHold(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// The directory part of path, with its separator ("" for a bare name).
std::wstring DirectoryOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

std::wstring TemporaryName(const std::wstring& path) {
  const std::wstring directory = DirectoryOf(path);
  const std::string base = windows::Narrow(path.substr(directory.size()), CP_UTF8);
  return directory +
         windows::Widen(TemporaryNameFor(base, GetCurrentProcessId(), NextTemporaryNumber()),
                        CP_UTF8);
}

// Whether process is gone: no such process, or one that has ended.
bool HasEnded(std::uint64_t process) {
  if (process > MAXDWORD) return true;
  const FileHandle opened(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process)));
  if (!opened.IsOpen()) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  return GetExitCodeProcess(opened.Get(), &code) != 0 && code != STILL_ACTIVE;
}

// Removes the temporary files that runs cut off by a power cut left in
// path's folder: of this naming and of a process that no longer runs. (A
// run that is ended any other way leaves none: the system deletes them.)
void RemoveStaleTemporaries(const std::wstring& path) {
  const std::wstring directory = DirectoryOf(path);
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((directory + L".*.tmp").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    const auto owner = TemporaryNameOwner(windows::Narrow(found.cFileName, CP_UTF8));
    if (owner && *owner != GetCurrentProcessId() && HasEnded(*owner)) {
      DeleteFileW((directory + found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
}

// Whether the system deletes the file when its last handle closes.
bool SetDeletedOnClose(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// Moves the open file over target (a full path), replacing what is there.
DWORD MoveOver(HANDLE file, const std::wstring& target) {
  // The name follows the structure in the same block; no path is longer.
  struct RenameBlock {
    FILE_RENAME_INFO info;
    wchar_t rest[32768];
  };
  static RenameBlock block;
  if (target.size() > std::size(block.rest)) return ERROR_FILENAME_EXCED_RANGE;
  block.info.ReplaceIfExists = TRUE;
  block.info.RootDirectory = nullptr;
  block.info.FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  target.copy(block.info.FileName, target.size());
  if (SetFileInformationByHandle(file, FileRenameInfo, &block, sizeof block) != 0) {
    return ERROR_SUCCESS;
  }
  return GetLastError();
}

DWORD MoveOverAllowingBriefHolds(HANDLE file, const std::wstring& target) {
  DWORD refused = MoveOver(file, target);
  for (const DWORD pause : kPausesMs) {
    if (!IsBriefHold(refused)) break;
    Sleep(pause);
    refused = MoveOver(file, target);
  }
  return refused;
}

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  full.resize(written);
  return full;
}

}  // namespace

// The page is written under a temporary name, created exclusively and
// marked for deletion, so that the system removes it however the run ends
// (Ctrl-C, TerminateProcess, a crash) until it is complete. Once written it
// is flushed to the disk, unmarked and moved over fileName through its own
// handle, so that a power cut leaves the earlier page or the new one, whole.
// An earlier read-only page has its marks reset to the archive mark first,
// so that it is replaced like any other, and put back if the move fails; a
// page held open for a moment by another program is waited for, briefly.
// Any failure leaves the earlier page as it was and no temporary file.
void SaveFile(std::string_view fileName, std::string_view bytes) {
  const std::wstring path = windows::Widen(fileName);
  static std::wstring swept;  // the folder already swept in this run
  const std::wstring directory = FullPathOf(DirectoryOf(path).empty() ? L"." : DirectoryOf(path));
  if (swept != directory) {
    RemoveStaleTemporaries(path);
    swept = directory;
  }

  std::wstring temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryName(path);
    created = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (created == INVALID_HANDLE_VALUE) {
    RaiseFCreateError(fileName, static_cast<int>(GetLastError()));
  }
  FileHandle file(created);
  // Where the system cannot mark it (an old network share), the console
  // handler still removes it on Ctrl-C.
  const bool marked = SetDeletedOnClose(file.Get(), true);
  RemoveOnInterrupt(temporary);
  const auto fail = [&file](auto raise) {
    SetDeletedOnClose(file.Get(), true);
    CloseHandle(file.Release());
    ForgetOnInterrupt();
    raise();
  };

  if (WriteAll(reinterpret_cast<Handle>(file.Get()), bytes) != 0 ||
      FlushFileBuffers(file.Get()) == 0) {
    fail([] { RaiseWriteError(); });
  }

  const DWORD marks = GetFileAttributesW(path.c_str());
  if (marks != INVALID_FILE_ATTRIBUTES && (marks & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // What Windows says when a file is moved over a folder; said here so
    // that no emulation's own idea of it can replace an empty folder.
    fail([fileName] { RaiseFCreateError(fileName, ERROR_ACCESS_DENIED); });
  }
  const bool readOnly = marks != INVALID_FILE_ATTRIBUTES && (marks & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_ARCHIVE);
  DWORD refused = !marked || SetDeletedOnClose(file.Get(), false) ? ERROR_SUCCESS : GetLastError();
  if (refused == ERROR_SUCCESS) refused = MoveOverAllowingBriefHolds(file.Get(), FullPathOf(path));
  if (refused != ERROR_SUCCESS) {
    if (readOnly) SetFileAttributesW(path.c_str(), marks);
    fail([fileName, refused] { RaiseFCreateError(fileName, static_cast<int>(refused)); });
  }
  ForgetOnInterrupt();
  // The page is in place: a close that fails now has nothing left to lose.
  CloseHandle(file.Release());
}

}  // namespace pagekit::platform
