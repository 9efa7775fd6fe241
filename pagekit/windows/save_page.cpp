// SPDX-License-Identifier: MIT
// Saving a page on Windows: a new file beside the old one, deleted by the
// system if the run ends before it is in place, locked and hidden while it
// lives, on the disk before it is moved over the old one through its own
// handle.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directory_entry.h"
#include "directory_state.h"
#include "failure.h"
#include "file_handle.h"
#include "interrupt.h"
#include "long_paths.h"
#include "marks_and_locks.h"
#include "move_over.h"
#include "new_file_deletion.h"
#include "platform.h"

namespace pagekit::platform {
namespace {

using windows::Claim;
using windows::DirectoryOf;
using windows::FileHandle;
using windows::FullPathOf;
using windows::kNewPageMarks;
using windows::kTemporaryMarks;
using windows::ProgramName;
using windows::SetDeletedOnClose;
using windows::SetMarks;
using windows::SystemName;

// A scanner, an indexer or a sync client that has the page open for a
// moment refuses the move with these; it is tried again for about a second.
constexpr DWORD kPausesMs[] = {10, 20, 40, 80, 160, 320, 370};

bool IsBriefHold(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

HANDLE HandleOf(const NewFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

// Removes a closed file that may still be there: a share's client lets go
// of a file on the server only after its close, and until then the server
// refuses to remove it (smbnetfs under Wine), for a second or more on a busy
// machine. Whether it is gone is looked at, not taken from the removal's
// answer: Wine removes at the last close and answers yes even where the
// share has refused.
void RemoveOnceLetGo(const std::wstring& path) {
  constexpr int kLooks = 100;
  constexpr DWORD kPauseMs = 50;
  for (int look = 0; look < kLooks && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
       ++look) {
    if (look > 0) Sleep(kPauseMs);
    DeleteFileW(path.c_str());
  }
}

// Whether the new file, beside path, may take size bytes: within FAT's
// largest file, and within the free space that the user may take (a
// quota's too) where the folder does not compress what it is given.
bool HasRoomForNewFile(HANDLE file, const std::wstring& path, std::uint64_t size) {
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

Directory::Directory(std::string part)
    : part_(std::move(part)), state_(std::make_unique<DirectoryState>()) {
  state_->part = SystemName(part_);
}

Directory::~Directory() = default;

// A folder that is not there is the new file's refusal to report.
int Directory::Error() const { return 0; }
// Windows has no such mark.
bool Directory::AppendOnly() const { return false; }
// A share's client here keeps its locks on the server.
bool Directory::Served() const { return false; }

// Ctrl-C's handler runs on a thread of its own and removes only what is
// recorded, under a lock: there is nothing to hold back.
InterruptsHeld::InterruptsHeld() = default;
InterruptsHeld::~InterruptsHeld() = default;

int MakeNewFile(NewFile& file, Naming /*naming*/) {
  const std::wstring path = SystemName(file.page);
  std::wstring temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  DWORD refused = ERROR_FILE_EXISTS;
  // A name taken by another file, or a new file taken by another run's
  // clean-up, is tried again under a new name.
  for (unsigned attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = windows::TemporaryPathFor(path);
    // Hidden, and the system's to delete, from its first moment where the
    // system can have that.
    created = CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                          FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          kTemporaryMarks | windows::DeletionFlagsAtCreation(), nullptr);
    if (created == INVALID_HANDLE_VALUE) {
      refused = GetLastError();
      if (refused != ERROR_FILE_EXISTS) break;
      continue;
    }
    if (windows::DeletionFlagsAtCreation() != 0 && !windows::KeepsDeletionAtCreation(created)) {
      CloseHandle(created);  // which deletes it, where the folder lets go of it at once
      created = INVALID_HANDLE_VALUE;
      RemoveOnceLetGo(temporary);
      continue;
    }
    const Claim claim = windows::ClaimNewFile(created, temporary);
    if (claim != Claim::kClaimed) {
      // A file the clean-up holds and has not removed yet goes with this
      // handle; a name that is gone, or another file's now, is left alone.
      windows::SetNewFileDeletedOnClose(created, claim == Claim::kLockedByAnother);
      CloseHandle(created);
      created = INVALID_HANDLE_VALUE;
      refused = ERROR_FILE_NOT_FOUND;
    }
  }
  if (created == INVALID_HANDLE_VALUE) return static_cast<int>(refused);
  // Where the system cannot mark it (an old network share), the console
  // handler still removes it on Ctrl-C.
  if (!windows::IsDeletedFromCreation()) SetDeletedOnClose(created, true);
  windows::RemoveOnInterrupt(temporary);
  file.handle = reinterpret_cast<Handle>(created);
  file.temporary = ProgramName(temporary);
  file.named = true;
  return 0;
}

bool HasRoomFor(const NewFile& file, std::uint64_t size) {
  return HasRoomForNewFile(HandleOf(file), SystemName(file.page), size);
}

bool FlushData(const NewFile& file) { return FlushFileBuffers(HandleOf(file)) != 0; }

bool IsOutOfHandles(int systemError) { return systemError == ERROR_TOO_MANY_OPEN_FILES; }

bool FlushNewFiles(const std::vector<NewFile>& files) {
  for (const auto& file : files) {
    if (FlushFileBuffers(HandleOf(file)) == 0) return false;
  }
  return true;
}

// Every new file has its name from the start here.
int NameNewFile(NewFile& /*file*/, Naming /*naming*/, bool& /*written*/) { return 0; }

// A write that failed is reported by the write or the flush, never later.
int CheckWrites(NewFile& /*file*/, bool& /*written*/) { return 0; }

namespace {

// Some share clients remove the page before they ask for the move, which
// the server may then refuse (smbnetfs, whose server refuses to move a file
// that Wine holds open, with a lock violation, and Wine moves only what it
// holds): the name is left free and the new file unmoved. The move is
// finished there by writing the new file's bytes under the free name,
// created new so that nothing that took the name meanwhile is replaced, and
// flushed; the new file is then removed. The client's cache may show the
// removed page for a while: the name is looked at again for a few seconds
// after such a refusal. A page that cannot be written whole is removed
// again, the name left as the refusal left it. False where the name is not
// free, or the page could not be written.
bool FinishedIntoFreeName(NewFile& file, const std::wstring& target, DWORD refused) {
  // The page is made new where the name is free: a name the client's cache
  // still shows is looked at again, for a few seconds after such a refusal.
  constexpr int kLooks = 100;
  constexpr DWORD kPauseMs = 50;
  HANDLE made = INVALID_HANDLE_VALUE;
  for (int look = 0; look < kLooks && made == INVALID_HANDLE_VALUE; ++look) {
    if (look > 0) Sleep(kPauseMs);
    made = CreateFileW(target.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (made == INVALID_HANDLE_VALUE &&
        (refused != ERROR_LOCK_VIOLATION ||
         (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS))) {
      return false;
    }
  }
  FileHandle page(made);
  const HANDLE from = HandleOf(file);
  LARGE_INTEGER start{};
  if (!page.IsOpen() || SetFilePointerEx(from, start, nullptr, FILE_BEGIN) == 0) return false;
  std::vector<char> buffer(std::size_t{1} << 20);
  bool written = true;
  for (DWORD got = 0; written;) {
    written = ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) != 0;
    if (!written || got == 0) break;
    written =
        WriteAll(reinterpret_cast<Handle>(page.Get()), std::string_view(buffer.data(), got)) == 0;
  }
  written = written && FlushFileBuffers(page.Get()) != 0;
  if (!written) {
    windows::SetNewFileDeletedOnClose(page.Get(), true);
    return false;
  }
  CloseHandle(page.Release());
  const std::wstring temporary = SystemName(file.temporary);
  RemoveNewFile(file);
  RemoveOnceLetGo(temporary);
  return true;
}

}  // namespace

// An earlier page keeps its marks until the moment it is replaced, a
// read-only one included (see MoveOver). The new file is hidden until it is
// the page, so that no kill leaves a temporary in sight, and the system's
// to delete at every moment but that of the move. A page held open for a
// moment is waited for: between the attempts the new file is the system's
// to delete again, and the page keeps its marks, so that a run killed while
// it waits leaves both as they were.
int MoveNewFileOver(NewFile& file) {
  const HANDLE handle = HandleOf(file);
  const std::wstring path = SystemName(file.page);
  const DWORD marks = GetFileAttributesW(path.c_str());
  // What Windows says when a file is moved over a folder; said here so that
  // no emulation's own idea of it can replace an empty folder.
  if (marks != INVALID_FILE_ATTRIBUTES && (marks & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  // The marks of a file that a link leads to are never changed.
  const DWORD ownMarks = marks != INVALID_FILE_ATTRIBUTES && windows::MarksAreItsOwn(path)
                             ? marks
                             : INVALID_FILE_ATTRIBUTES;
  const std::wstring target = windows::LongPathOf(path);
  DWORD refused = ERROR_SUCCESS;
  for (std::size_t attempt = 0;; ++attempt) {
    // A file marked for deletion cannot be moved, and the move tells where
    // that mark stays; a file made to be deleted on close would be moved,
    // and the page it became deleted, so that one is never moved.
    if (!windows::SetNewFileDeletedOnClose(handle, false) && windows::IsDeletedFromCreation()) {
      const DWORD kept = GetLastError();
      windows::SetNewFileDeletedOnClose(handle, true);
      return static_cast<int>(kept);
    }
    // A file whose temporary's marks the system will not change is not to
    // become the page at all, which would stay hidden: asked here, where a
    // refusal still leaves the earlier page.
    if (!SetMarks(handle, kTemporaryMarks) && windows::ShowsTemporaryMarks(handle)) {
      const DWORD unmarked = GetLastError();
      windows::SetNewFileDeletedOnClose(handle, true);
      return static_cast<int>(unmarked);
    }
    refused = windows::MoveOver(handle, target, path, ownMarks);
    if (refused == ERROR_SUCCESS) break;
    windows::SetNewFileDeletedOnClose(handle, true);
    if (!IsBriefHold(refused) || attempt == std::size(kPausesMs)) {
      if (FinishedIntoFreeName(file, target, refused)) return 0;
      return static_cast<int>(windows::RefusalOfMoveOver(path, refused));
    }
    Sleep(kPausesMs[attempt]);
  }
  // The page in place takes the marks of any new page; a kill just before
  // leaves it hidden until a run saves it again.
  SetMarks(handle, kNewPageMarks);
  windows::ForgetOnInterrupt(SystemName(file.temporary));
  // The page is in place: a close that fails now has nothing left to lose.
  CloseHandle(handle);
  file.handle = -1;
  file.temporary.clear();
  return 0;
}

void RemoveNewFile(NewFile& file) {
  const std::wstring temporary = SystemName(file.temporary);
  if (file.handle != -1) {
    windows::SetNewFileDeletedOnClose(HandleOf(file), true);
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
bool FlushDirectory(const Directory& /*directory*/) { return true; }

}  // namespace pagekit::platform
