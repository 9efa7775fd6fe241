// SPDX-License-Identifier: MIT
#include "saver_calls.h"

#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "page_lines.h"
#include "page_saver.h"

namespace windows_tests {

void SaveOneLinePage(const char* name) {
  pagekit::PageLines lines;
  lines.Add("<HTML>");
  pagekit::SavePage(lines, name);
}

namespace {

// Where the watching functions below write what they see, and where they read which behaviour to
// play. Null while no WatchingSaver stands, and then each of them only passes its call on to the
// system.
SaverCalls* saverCalls = nullptr;

using CreateFileWCall = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                        HANDLE);
using FlushFileBuffersCall = BOOL(WINAPI*)(HANDLE);
using GetFileInformationByHandleCall = BOOL(WINAPI*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
using SetFileInformationByHandleCall = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID,
                                                     DWORD);
using SleepCall = void(WINAPI*)(DWORD);
// Filled by TakeSystemCalls. The watching functions call through these pointers, since a call
// through the replaced entry would come back to the watcher and never end.
CreateFileWCall systemCreateFileW = nullptr;
FlushFileBuffersCall systemFlushFileBuffers = nullptr;
GetFileInformationByHandleCall systemGetFileInformationByHandle = nullptr;
SetFileInformationByHandleCall systemSetFileInformationByHandle = nullptr;
NtSetInformationFileCall systemNtSetInformationFile = nullptr;
SleepCall systemSleep = nullptr;

}  // namespace

// The flags of the creates, less one that came to nothing: where the first create without delete
// on close follows one with it, the create just before it is dropped. With D for delete on close,
// D, 0 gives 0, and D, D, 0 gives D, 0. A list with no plain create, or one that begins with it,
// comes back whole.
std::vector<DWORD> NewFileCreates(const SaverCalls& calls) {
  std::vector<DWORD> creates = calls.marksAsked;
  const auto plain = std::find_if(creates.begin(), creates.end(), [](DWORD flags) {
    return (flags & FILE_FLAG_DELETE_ON_CLOSE) == 0;
  });
  if (plain != creates.begin() && plain != creates.end()) creates.erase(plain - 1);
  return creates;
}

// Asks through the handle, not by name, so the answer stays right after the file has been moved. A
// failed query gives INVALID_FILE_ATTRIBUTES, as GetFileAttributesW does.
DWORD OwnMarksOf(HANDLE file) {
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return basic.FileAttributes;
}

namespace {

HANDLE WINAPI CreateFileWatched(LPCWSTR name, DWORD access, DWORD sharing,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) {
  // Any create of a temporary, whatever it does to a file of that name.
  if (saverCalls != nullptr && disposition != OPEN_EXISTING &&
      std::wstring_view(name).ends_with(L".tmp")) {
    // Only before the first temporary is noted, so the next name the saver tries is left free.
    // This has to stay ahead of the push_back below, which ends that state.
    if (saverCalls->marksAsked.empty() && !saverCalls->firstTemporarysNameTakenWith.empty()) {
      // Made by the system's own call, so this file does not show up in marksAsked.
      const HANDLE taken = systemCreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
      const std::string& bytes = saverCalls->firstTemporarysNameTakenWith;
      DWORD written = 0;
      if (taken == INVALID_HANDLE_VALUE ||
          WriteFile(taken, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ==
              0) {
        ADD_FAILURE() << "the temporary's name could not be taken: " << GetLastError();
      }
      // Closed before the saver's create goes on: the file was opened with no sharing, so an open
      // handle would make that create fail for sharing and not for the name.
      CloseHandle(taken);
      const std::wstring_view path(name);
      // Keeps the last part of the path alone. With no separator, npos + 1 wraps to 0 and the
      // whole name is kept.
      saverCalls->takenName = path.substr(path.find_last_of(L"\\/") + 1);
    }
    // Noted before the system is asked, so a create that then fails is listed too.
    saverCalls->marksAsked.push_back(flags);
  }
  if (saverCalls != nullptr && !saverCalls->shownAsReparsePoint.empty() &&
      std::wstring_view(name).ends_with(saverCalls->shownAsReparsePoint) &&
      (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0) {
    ++saverCalls->opensThroughReparsePoint;
  }
  return systemCreateFileW(name, access, sharing, security, disposition, flags, model);
}

// Whether file is locked whole: a lock over what is locked already fails,
// through the same handle too.
bool IsLockedWhole(HANDLE file) {
  // The zeroed structure sets the start of the range at byte 0. Failing immediately matters: a
  // lock that waited for one held by this same thread would hang the test.
  OVERLAPPED whole{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &whole) == 0) {
    return GetLastError() == ERROR_LOCK_VIOLATION;
  }
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  return false;
}

BOOL WINAPI FlushWatched(HANDLE file) {
  if (saverCalls != nullptr) {
    // Taken before the flush goes on, one entry in each of the three lists, so the same index
    // speaks of the same flush.
    saverCalls->marksAtFlush.push_back(OwnMarksOf(file));
    saverCalls->lockedAtFlush.push_back(IsLockedWhole(file));
    saverCalls->flushed.push_back(file);
  }
  return systemFlushFileBuffers(file);
}

BOOL WINAPI GetInformationWatched(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  // The system fills the structure first, as it would overwrite a mark added earlier. The file
  // itself is not changed, only what the saver is told of it.
  const BOOL got = systemGetFileInformationByHandle(file, information);
  if (got != 0 && saverCalls != nullptr && !saverCalls->shownAsReparsePoint.empty()) {
    std::wstring name(32768, L'\0');
    // Cut to the length returned, or the zeros left at the end would keep ends_with from ever
    // matching. A failed call returns 0, and the empty name matches nothing.
    name.resize(GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0));
    if (name.ends_with(saverCalls->shownAsReparsePoint)) {
      information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
  }
  return got;
}

// A move the saver tries: seen, and whether the file was flushed.
void SeeMove(HANDLE file) {
  if (std::find(saverCalls->flushed.begin(), saverCalls->flushed.end(), file) ==
      saverCalls->flushed.end()) {
    ++saverCalls->movesUnflushed;
  }
  // Read before the move is made or refused, so these are the marks of the page about to be
  // replaced.
  saverCalls->pageMarksAtMove.push_back(GetFileAttributesW(saverCalls->page.c_str()));
  saverCalls->moved = file;
}

BOOL WINAPI SetInformationWatched(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
                                  DWORD size) {
  if (saverCalls != nullptr && kind == FileDispositionInfo) {
    saverCalls->deletedOnClose[file] = static_cast<FILE_DISPOSITION_INFO*>(information)->DeleteFile;
  }
  if (saverCalls != nullptr && kind == FileRenameInfo) {
    SeeMove(file);
    const bool readOnly =
        (GetFileAttributesW(saverCalls->page.c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
    if (saverCalls->everyPlainMoveRefused ||
        ((saverCalls->asOldWindows || saverCalls->asNewWindows) && readOnly)) {
      // Refused without asking the system, so both files stay as they were and the saver sees an
      // ordinary failure with its error code.
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  return systemSetFileInformationByHandle(file, kind, information, size);
}

// The move with flags as Windows 10 1809 and later make it, played by the
// plain move (whose structure begins with a BOOLEAN where this one has its
// flags): a read-only file is replaced only where the flags say to ignore
// its mark, and then as it stands (the mark is taken off for the plain
// move alone, which this system may refuse over a read-only file).
LONG MoveAsNewWindows(HANDLE file, void* status, void* information, ULONG size) {
  constexpr ULONG kReplaceIfExists = 0x1;
  constexpr ULONG kIgnoreReadOnlyAttribute = 0x40;
  constexpr auto kAccessDenied = static_cast<LONG>(0xC0000022);
  constexpr auto kInvalidParameter = static_cast<LONG>(0xC000000D);
  constexpr ULONG kRename = 10;
  ULONG flags = 0;
  std::memcpy(&flags, information, sizeof flags);
  const DWORD pageMarks = GetFileAttributesW(saverCalls->page.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing page would count
  // as read-only.
  const bool readOnly =
      pageMarks != INVALID_FILE_ATTRIBUTES && (pageMarks & FILE_ATTRIBUTE_READONLY) != 0;
  // Over a read-only page, flags 0x1 are refused here, while 0x41 go on to the move.
  if ((flags & kReplaceIfExists) != 0 && readOnly && (flags & kIgnoreReadOnlyAttribute) == 0) {
    return kAccessDenied;
  }
  // The structure ends in a name of varying length, and rest gives it room. The size is checked
  // before the copy, which would otherwise run past the block.
  struct RenameBlock {
    FILE_RENAME_INFO info;
    wchar_t rest[32768];
  };
  const auto plain = std::make_unique<RenameBlock>();
  if (size > sizeof *plain) return kInvalidParameter;
  std::memcpy(plain.get(), information, size);
  // All the flags are cleared before the BOOLEAN that shares their first byte is set, so 0x41
  // becomes plain TRUE and no other bit is left behind.
  plain->info.Flags = 0;
  plain->info.ReplaceIfExists = (flags & kReplaceIfExists) != 0 ? TRUE : FALSE;
  // Marks 0x21 (read-only and archive) become 0x20. Read-only alone leaves 0, for which
  // FILE_ATTRIBUTE_NORMAL is set instead, the value that stands for no other marks.
  const DWORD writable = pageMarks & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (readOnly) {
    SetFileAttributesW(saverCalls->page.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable);
  }
  const LONG moved = systemNtSetInformationFile(file, status, plain.get(), size, kRename);
  // Only a failed move leaves the old page in place, so only then does it get its marks back.
  // After a good one the name belongs to the new file, which keeps its own.
  if (moved != 0 && readOnly) SetFileAttributesW(saverCalls->page.c_str(), pageMarks);
  return moved;
}

LONG NTAPI NtSetInformationWatched(HANDLE file, void* status, void* information, ULONG size,
                                   ULONG kind) {
  constexpr ULONG kRename = 10;
  constexpr ULONG kRenameWithFlags = 65;
  if (saverCalls != nullptr && (kind == kRename || kind == kRenameWithFlags)) {
    SeeMove(file);
    constexpr auto kUnknownClass = static_cast<LONG>(0xC0000003);
    // The answer of a system that does not know the class. It comes after SeeMove, so the refused
    // try is counted, and a plain move after it still reaches the system.
    if (saverCalls->asOldWindows && kind == kRenameWithFlags) return kUnknownClass;
    if (saverCalls->asNewWindows && kind == kRenameWithFlags) {
      return MoveAsNewWindows(file, status, information, size);
    }
  }
  const LONG result = systemNtSetInformationFile(file, status, information, size, kind);
  // The disposition with flags, where it sets or takes off the option to
  // delete on close that a new file may be made with.
  constexpr ULONG kDispositionWithFlags = 64;
  constexpr ULONG kDelete = 0x1;
  constexpr ULONG kOnClose = 0x8;
  if (saverCalls != nullptr && kind == kDispositionWithFlags && result == 0 &&
      size >= sizeof(ULONG)) {
    ULONG flags = 0;
    std::memcpy(&flags, information, sizeof flags);
    // Flags 0x9 set the option and 0x8 take it off. Without the on-close bit the call says nothing
    // of the option, and the entry is left alone.
    if ((flags & kOnClose) != 0) saverCalls->deletedOnClose[file] = (flags & kDelete) != 0;
  }
  return result;
}

void WINAPI SleepWatched(DWORD milliseconds) {
  // Pauses count only once a move has been tried. The state is taken before sleeping, so it shows
  // how both files stand while the saver waits.
  if (saverCalls != nullptr && saverCalls->moved != INVALID_HANDLE_VALUE) {
    saverCalls->pauses.push_back(
        {.pageMarks = GetFileAttributesW(saverCalls->page.c_str()),
         .newFileMarks = OwnMarksOf(saverCalls->moved),
         .newFileDeletedOnClose = saverCalls->deletedOnClose[saverCalls->moved]});
  }
  systemSleep(milliseconds);
}

// The system's own calls, taken before their entries are replaced.
bool TakeSystemCalls() {
  systemCreateFileW = reinterpret_cast<CreateFileWCall>(__imp_CreateFileW);
  systemFlushFileBuffers = reinterpret_cast<FlushFileBuffersCall>(__imp_FlushFileBuffers);
  systemGetFileInformationByHandle =
      reinterpret_cast<GetFileInformationByHandleCall>(__imp_GetFileInformationByHandle);
  systemSetFileInformationByHandle =
      reinterpret_cast<SetFileInformationByHandleCall>(__imp_SetFileInformationByHandle);
  systemNtSetInformationFile =
      reinterpret_cast<NtSetInformationFileCall>(__imp_NtSetInformationFile);
  systemSleep = reinterpret_cast<SleepCall>(__imp_Sleep);
  return true;
}

}  // namespace

struct WatchingSaver::Replaced {
  // Must stay the first member, as members are initialized in the order declared. After a
  // replacement, the pointers taken would be the watchers themselves.
  bool taken = TakeSystemCalls();
  ImportReplaced create{__imp_CreateFileW, reinterpret_cast<void*>(&CreateFileWatched)};
  ImportReplaced flush{__imp_FlushFileBuffers, reinterpret_cast<void*>(&FlushWatched)};
  ImportReplaced getInformation{__imp_GetFileInformationByHandle,
                                reinterpret_cast<void*>(&GetInformationWatched)};
  ImportReplaced setInformation{__imp_SetFileInformationByHandle,
                                reinterpret_cast<void*>(&SetInformationWatched)};
  ImportReplaced ntSetInformation{__imp_NtSetInformationFile,
                                  reinterpret_cast<void*>(&NtSetInformationWatched)};
  ImportReplaced sleep{__imp_Sleep, reinterpret_cast<void*>(&SleepWatched)};
};

// The entries are replaced first and saverCalls set after, so calls made in between just pass
// through. There is one saverCalls for all, so only one WatchingSaver may stand at a time, and
// calls must outlive it.
WatchingSaver::WatchingSaver(SaverCalls& calls) : replaced_(std::make_unique<Replaced>()) {
  saverCalls = &calls;
}
// Runs before replaced_ is destroyed, so a watcher still reached in between no longer touches the
// caller's record.
WatchingSaver::~WatchingSaver() { saverCalls = nullptr; }

}  // namespace windows_tests
