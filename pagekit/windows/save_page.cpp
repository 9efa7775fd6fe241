// SPDX-License-Identifier: MIT
// Saving a page on Windows: a new file beside the old one, deleted by the
// system if the run ends before it is in place, locked and hidden while it
// lives, on the disk before it is moved over the old one through its own
// handle.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "failure.h"
#include "file_handle.h"
#include "interrupt.h"
#include "long_paths.h"
#include "platform.h"
#include "temporary_name.h"
#include "text.h"

namespace pagekit::platform {
namespace {

using windows::FileHandle;

// A scanner, an indexer or a sync client that has the page open for a
// moment refuses the move with these; it is tried again for about a second.
constexpr DWORD kPausesMs[] = {10, 20, 40, 80, 160, 320, 370};

bool IsBriefHold(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Why a move over path was refused, as the user is to read it: a page that
// another program holds open (which Windows, and Wine, refuse as access
// denied) is a file in use, not a want of permission, whatever that
// program shares: the page is asked for alone, which any other open for
// its bytes or its deletion refuses.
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

// Names cross the platform layer in the programs' own code page, the ANSI
// one, in which a page's name comes and a report shows it: a page, its
// directory part, the names in that directory, a temporary's. Inside they
// are the system's UTF-16, and these two alone convert between the two.
std::wstring SystemName(std::string_view name) { return windows::Widen(name, CP_ACP); }
std::string ProgramName(std::wstring_view name, bool* lossy = nullptr) {
  return windows::Narrow(name, CP_ACP, lossy);
}

HANDLE HandleOf(const NewFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

// The directory part of path, with its separator ("" for a bare name).
std::wstring DirectoryOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  full.resize(written);
  return full;
}

// A temporary's marks while it lives: out of sight in Explorer, which shows
// no hidden file unless told to, and out of the search index, whose indexer
// would open it and read it. A new page has those of any new file.
constexpr DWORD kTemporaryMarks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kNewPageMarks = FILE_ATTRIBUTE_ARCHIVE;

// Gives the open file these marks and no others; false where the system
// refused.
bool SetMarks(HANDLE file, DWORD marks) {
  FILE_BASIC_INFO basic{};  // times of zero are left as they are
  basic.FileAttributes = marks;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Whether the open file shows a temporary's mark, as the system keeps it:
// not where the file system keeps none.
bool ShowsTemporaryMarks(HANDLE file) {
  FILE_BASIC_INFO basic{};
  return GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0 ||
         (basic.FileAttributes & kTemporaryMarks) != 0;
}

// Whether the system deletes the file when its last handle closes.
bool SetDeletedOnClose(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// A byte-range lock over the whole file, which a clean-up on this PC or on
// another one sharing the folder cannot take while the run lives: process
// numbers come back soon and mean nothing on another machine, share modes
// are not seen across machines, locks are (an SMB server enforces them).
bool LockWhole(HANDLE file) {
  OVERLAPPED whole{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole) != 0;
}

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

// Takes a new file for this run. Until it is locked, another run's clean-up
// (on another PC, which sees no share modes) may take it as a dead run's: it
// locks it and removes it. Once locked and found still at its name, it is
// this run's. Where the file system takes no locks at all, no clean-up can
// lock it either, and the file is this run's as it stands.
enum class Claim : std::uint8_t { kClaimed, kLockedByAnother, kNameGone };
Claim ClaimNewFile(HANDLE file, const std::wstring& temporary) {
  if (!LockWhole(file) && GetLastError() == ERROR_LOCK_VIOLATION) return Claim::kLockedByAnother;
  return IsStillNamed(file, temporary) ? Claim::kClaimed : Claim::kNameGone;
}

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

// Moves the open file over target (a full path in the long-path form),
// replacing what is there. An earlier page that is read-only (its own
// marks are pageMarks; path is its name) keeps its marks at every moment:
// the system replaces it as it stands where it can. Where it cannot, the
// read-only mark alone is taken off for the moment of the move, and given
// back if the move fails.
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

}  // namespace

}  // namespace pagekit::platform

namespace pagekit::windows {

std::wstring LongPathOf(const std::wstring& path) {
  const std::wstring full = platform::FullPathOf(path);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring TemporaryPathFor(const std::wstring& page) {
  const std::wstring directory = platform::DirectoryOf(page);
  const std::string base = platform::ProgramName(page.substr(directory.size()));
  return LongPathOf(directory + platform::SystemName(TemporaryNameFor(base, GetCurrentProcessId(),
                                                                      NextTemporaryNumber())));
}

}  // namespace pagekit::windows

namespace pagekit::platform {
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

// Whether the open file is the directory entry at path itself, not a file
// that a link led to. A folder has many names (a link to it, a mapped or
// SUBST drive, a share), so the folder that the system says holds the file
// is compared with path's folder as the files they are. Wine shows a link
// to a file as that file, to a handle and in a listing alike, and the
// entry's name tells it: the name that the folder lists at path is the
// file's own, letter for letter, only where no link led elsewhere (a link
// beside its file differs in case alone on a case-sensitive file system).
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

// Whether the marks that path's name shows are its own entry's, not those
// of a file that a link leads to (whose marks a run must never change).
bool MarksAreItsOwn(const std::wstring& path) {
  const FileHandle entry(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return !entry.IsOpen() || IsEntryItself(entry.Get(), path);
}

// Whether the new file, beside path, may take size bytes: within FAT's
// largest file, and within the free space that the user may take (a
// quota's too) where the folder does not compress what it is given.
bool HasRoomFor(HANDLE file, const std::wstring& path, std::uint64_t size) {
  wchar_t system[MAX_PATH + 1] = {};
  if (GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, system,
                                    static_cast<DWORD>(std::size(system))) != 0) {
    constexpr std::uint64_t kLargestFatFile = 0xFFFFFFFF;
    const std::wstring_view name = system;
    if ((name == L"FAT" || name == L"FAT32") && size > kLargestFatFile) return false;
  }
  const std::wstring part = DirectoryOf(path);
  const std::wstring directory = FullPathOf(part.empty() ? L"." : part);
  const DWORD marks = GetFileAttributesW(directory.c_str());
  if (marks != INVALID_FILE_ATTRIBUTES && (marks & FILE_ATTRIBUTE_COMPRESSED) != 0) return true;
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  if (GetDiskFreeSpaceExW(directory.c_str(), &available, &total, nullptr) == 0) return true;
  // A volume of no size tells nothing of its room (a share's client that
  // gives none, as smbnetfs does under Wine), as on Linux.
  return total.QuadPart == 0 || size <= available.QuadPart;
}

}  // namespace

StepResult WriteNewFileBeside(std::string_view page, const PageBytes& bytes, NewFile& file) {
  const std::wstring path = SystemName(page);
  std::wstring temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  DWORD refused = ERROR_FILE_EXISTS;
  // A name taken by another file, or a new file taken by another run's
  // clean-up, is tried again under a new name.
  for (unsigned attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = windows::TemporaryPathFor(path);
    created = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                          CREATE_NEW, kTemporaryMarks, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
      refused = GetLastError();
      if (refused != ERROR_FILE_EXISTS) break;
      continue;
    }
    const Claim claim = ClaimNewFile(created, temporary);
    if (claim != Claim::kClaimed) {
      // A file the clean-up holds and has not removed yet goes with this
      // handle; a name that is gone, or another file's now, is left alone.
      if (claim == Claim::kLockedByAnother) SetDeletedOnClose(created, true);
      CloseHandle(created);
      created = INVALID_HANDLE_VALUE;
      refused = ERROR_FILE_NOT_FOUND;
    }
  }
  if (created == INVALID_HANDLE_VALUE) {
    return {.outcome = Outcome::kRefused, .error = static_cast<int>(refused)};
  }
  FileHandle handle(created);
  // Where the system cannot mark it (an old network share), the console
  // handler still removes it on Ctrl-C.
  SetDeletedOnClose(handle.Get(), true);
  windows::RemoveOnInterrupt(temporary);
  try {
    if (!HasRoomFor(handle.Get(), path, bytes.size)) RaiseWriteError();
    bytes.writeTo([&handle](std::string_view piece) {
      if (WriteAll(reinterpret_cast<Handle>(handle.Get()), piece) != 0) RaiseWriteError();
    });
  } catch (...) {
    CloseHandle(handle.Release());
    DeleteFileW(temporary.c_str());
    windows::ForgetOnInterrupt(temporary);
    throw;
  }
  file.handle = reinterpret_cast<Handle>(handle.Release());
  file.temporary = ProgramName(temporary);
  return {};
}

bool IsOutOfHandles(int systemError) { return systemError == ERROR_TOO_MANY_OPEN_FILES; }

bool FlushNewFiles(const std::vector<NewFile>& files) {
  for (const auto& file : files) {
    if (FlushFileBuffers(HandleOf(file)) == 0) return false;
  }
  return true;
}

// An earlier page keeps its marks until the moment it is replaced, a
// read-only one included (see MoveOver). A page held open for a moment is
// waited for: between the attempts the new file stays marked for deletion
// and hidden, and the page keeps its marks, so that a run killed while it
// waits leaves both as they were.
MoveResult MoveNewFileOver(NewFile& file) {
  const HANDLE handle = HandleOf(file);
  const std::wstring path = SystemName(file.page);
  const DWORD marks = GetFileAttributesW(path.c_str());
  // What Windows says when a file is moved over a folder; said here so that
  // no emulation's own idea of it can replace an empty folder.
  if (marks != INVALID_FILE_ATTRIBUTES && (marks & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {.step = {.outcome = Outcome::kRefused, .error = ERROR_ACCESS_DENIED}};
  }
  // The marks of a file that a link leads to are never changed.
  const DWORD ownMarks =
      marks != INVALID_FILE_ATTRIBUTES && MarksAreItsOwn(path) ? marks : INVALID_FILE_ATTRIBUTES;
  const std::wstring target = windows::LongPathOf(path);
  DWORD refused = ERROR_SUCCESS;
  for (std::size_t attempt = 0;; ++attempt) {
    // A file marked for deletion cannot be moved; the move tells if this fails.
    SetDeletedOnClose(handle, false);
    // The new file takes a page's marks just before it becomes one, so that
    // no kill can leave a hidden page; where it keeps a temporary's, it is
    // not to become the page at all.
    if (!SetMarks(handle, kNewPageMarks)) {
      const DWORD unmarked = GetLastError();
      if (ShowsTemporaryMarks(handle)) {
        SetDeletedOnClose(handle, true);
        return {.step = {.outcome = Outcome::kRefused, .error = static_cast<int>(unmarked)}};
      }
    }
    refused = MoveOver(handle, target, path, ownMarks);
    if (refused == ERROR_SUCCESS) break;
    SetMarks(handle, kTemporaryMarks);
    SetDeletedOnClose(handle, true);
    if (!IsBriefHold(refused) || attempt == std::size(kPausesMs)) {
      return {.step = {.outcome = Outcome::kRefused,
                       .error = static_cast<int>(RefusalOfMoveOver(path, refused))}};
    }
    Sleep(kPausesMs[attempt]);
  }
  windows::ForgetOnInterrupt(SystemName(file.temporary));
  // The page is in place: a close that fails now has nothing left to lose.
  CloseHandle(handle);
  file.handle = -1;
  file.temporary.clear();
  return {};
}

void DiscardNewFile(NewFile& file) {
  const std::wstring temporary = SystemName(file.temporary);
  if (file.handle != -1) {
    SetDeletedOnClose(HandleOf(file), true);
    CloseHandle(HandleOf(file));
  }
  if (!temporary.empty()) {
    DeleteFileW(temporary.c_str());  // where it could not be marked
    windows::ForgetOnInterrupt(temporary);
  }
  file.handle = -1;
  file.temporary.clear();
}

// NTFS logs a rename with the file system's own metadata; there is nothing
// for a program to flush.
bool FlushDirectory(const std::string& /*directory*/) { return true; }

// No step says to save in place on Windows: a refusal is the report.
void SaveInPlace(std::string_view page, const PageBytes& /*bytes*/, int refusal) {
  RaiseFCreateError(page, refusal);
}

void SaveInPlaceFrom(NewFile& file, int refusal) {
  const std::string page = file.page;
  DiscardNewFile(file);
  RaiseFCreateError(page, refusal);
}

// Found in UTF-16: the second byte of a letter of an East Asian code page
// may be a backslash's.
std::string DirectoryPart(std::string_view page) {
  return ProgramName(DirectoryOf(SystemName(page)));
}

std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((SystemName(directory) + L"*").c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    // A name that the code page cannot hold is no temporary of a run (their
    // names are a page's, in ASCII), and would lead to another file.
    bool lossy = false;
    std::string name = ProgramName(found.cFileName, &lossy);
    if (!lossy) names.push_back(std::move(name));
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  return names;
}

std::uint64_t LargestProcess() { return MAXDWORD; }

// Whether the run lives is the lock's to tell, not the process number's:
// another process has the number soon (Wine's come back at once), and a run
// on another PC has a number that means nothing here.
void RemoveUnlessLive(const std::string& path, std::uint64_t /*owner*/) {
  const std::wstring wide = windows::LongPathOf(SystemName(path));
  const FileHandle file(CreateFileW(wide.c_str(), GENERIC_READ | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.IsOpen()) return;  // held by a live run on this PC, which shares nothing
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(file.Get(), &information) == 0 ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          0) {
    return;
  }
  // Through a link: the file is another's, wherever it is.
  if (!IsEntryItself(file.Get(), wide)) return;
  if (!LockWhole(file.Get())) return;  // a live run holds it, here or elsewhere
  SetDeletedOnClose(file.Get(), true);
}

}  // namespace pagekit::platform
