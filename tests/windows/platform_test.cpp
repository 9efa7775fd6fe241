// SPDX-License-Identifier: MIT
// The Windows platform layer: error numbers, code pages, saving.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library_error.h"
#include "long_paths.h"
#include "page_lines.h"
#include "page_saver.h"
#include "platform.h"
#include "report_texts.h"
#include "scratch_dir.h"
#include "text.h"

// Entries of this program's import table, by the names the linker gives them.
extern "C" void* __imp_CreateFileW;                 // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_FlushFileBuffers;            // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_GetFileInformationByHandle;  // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_LockFileEx;                  // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_NtSetInformationFile;        // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_SetFileInformationByHandle;  // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_Sleep;                       // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_WriteFile;                   // NOLINT(bugprone-reserved-identifier)

namespace {

using pagekit::InOutErrorMessage;

TEST(InOutErrorMessage, UsesTheRuntimeTextsForTheSystemsOwnNumbers) {
  const std::vector<std::pair<int, std::string>> cases = {
      {ERROR_FILE_NOT_FOUND, "File not found"},
      {ERROR_PATH_NOT_FOUND, "Invalid filename"},
      {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
      {ERROR_ACCESS_DENIED, "File access denied"},
      {ERROR_HANDLE_DISK_FULL, "Disk full"},
      {ERROR_DISK_FULL, "Disk full"},
      {ERROR_NO_DATA, "I/O error 232"},
      // The neighbours of the numbers with texts of their own.
      {ERROR_INVALID_FUNCTION, "I/O error 1"},
      {ERROR_INVALID_HANDLE, "I/O error 6"},
      {38, "I/O error 38"},
      {40, "I/O error 40"},
      {111, "I/O error 111"},
      {113, "I/O error 113"},
      {ERROR_BROKEN_PIPE, "I/O error 109"},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(InOutErrorMessage(error), message) << error;
}

// A fresh folder as the current directory, removed afterwards.
class InFreshFolder : public ::testing::Test {
 protected:
  explicit InFreshFolder(const std::filesystem::path& suffix = {})
      : folder_(suffix), inFolder_(folder_.Path()) {}

  // Files are named wide, as the system's calls take them.
  void Write(const std::wstring& name, const std::string& bytes) const {
    testing_support::WriteWholeFile(folder_.Path() / name, bytes);
  }
  std::string Read(const std::wstring& name) const {
    return testing_support::ReadWholeFile(folder_.Path() / name);
  }
  std::string Listing() const { return folder_.Listing(); }

 private:
  testing_support::ScratchDir folder_;
  testing_support::WorkingDirectory inFolder_;
};

using SaveFileTest = InFreshFolder;

// Saves the page of the one line <HTML> as name.
void SaveOneLinePage(const char* name) {
  pagekit::PageLines lines;
  lines.Add("<HTML>");
  pagekit::SavePage(lines, name);
}

// Puts replacement in slot, an entry of the import table, while it lives.
class ImportReplaced {
 public:
  ImportReplaced(void*& slot, void* replacement) : slot_(slot), system_(slot) {
    DWORD was = 0;
    VirtualProtect(&slot_, sizeof slot_, PAGE_READWRITE, &was);
    slot_ = replacement;
  }
  ~ImportReplaced() { slot_ = system_; }
  ImportReplaced(const ImportReplaced&) = delete;
  ImportReplaced& operator=(const ImportReplaced&) = delete;

 private:
  void*& slot_;
  void* system_;
};

// What a save asks of the system, seen at the calls it makes through this
// program's import table: the marks asked for each temporary at its create;
// each new file's own marks as it is flushed, and whether it is locked
// then; at each move the earlier page's marks and whether the file moved
// was flushed; and at each pause between moves the marks of the page and
// of the new file, and whether the system is to delete that file when the
// run ends. The system may be made to move as a Windows before 10 1809
// does: without the move that replaces a read-only file as it stands, and
// refusing a plain move over a read-only file (which Wine 8 makes); or as
// Windows 10 1809 and later do, whose move with flags refuses to replace a
// read-only file unless told to ignore its mark (which Wine 8 has not, and
// Wine 10 does). A share may refuse every plain move, as its server's own
// rules do, whatever the page's marks.
struct SaverCalls {
  struct Pause {
    DWORD pageMarks;
    DWORD newFileMarks;
    bool newFileDeletedOnClose;
  };
  std::wstring page;
  bool asOldWindows = false;
  bool asNewWindows = false;
  bool everyPlainMoveRefused = false;
  std::vector<DWORD> marksAsked;
  std::vector<DWORD> marksAtFlush;
  std::vector<bool> lockedAtFlush;
  std::vector<HANDLE> flushed;
  std::vector<DWORD> pageMarksAtMove;
  std::vector<Pause> pauses;
  std::map<HANDLE, bool> deletedOnClose;  // as the saver last set it
  HANDLE moved = INVALID_HANDLE_VALUE;
  int movesUnflushed = 0;
  // A file made at the name that the first temporary is to take, just before
  // the saver's create, with these bytes (none where empty).
  std::string firstTemporarysNameTakenWith;
  std::wstring takenName;
  // A file whose name ends so, shown as a reparse point (a link, a cloud
  // file's placeholder), which Wine makes of no file; and the opens of it
  // that went through it to what it stands for (which fetches a cloud
  // file, or follows a link), not to the entry itself.
  std::wstring shownAsReparsePoint;
  int opensThroughReparsePoint = 0;
};
SaverCalls* saverCalls = nullptr;

using CreateFileWCall = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                        HANDLE);
using FlushFileBuffersCall = BOOL(WINAPI*)(HANDLE);
using GetFileInformationByHandleCall = BOOL(WINAPI*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
using SetFileInformationByHandleCall = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID,
                                                     DWORD);
// The information class as a number: the SDK's list ends before some.
using NtSetInformationFileCall = LONG(NTAPI*)(HANDLE, void*, void*, ULONG, ULONG);
using SleepCall = void(WINAPI*)(DWORD);
CreateFileWCall systemCreateFileW = nullptr;
FlushFileBuffersCall systemFlushFileBuffers = nullptr;
GetFileInformationByHandleCall systemGetFileInformationByHandle = nullptr;
SetFileInformationByHandleCall systemSetFileInformationByHandle = nullptr;
NtSetInformationFileCall systemNtSetInformationFile = nullptr;
SleepCall systemSleep = nullptr;

DWORD OwnMarksOf(HANDLE file) {
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) == 0) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return basic.FileAttributes;
}

HANDLE WINAPI CreateFileWatched(LPCWSTR name, DWORD access, DWORD sharing,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) {
  // Any create of a temporary, whatever it does to a file of that name.
  if (saverCalls != nullptr && disposition != OPEN_EXISTING &&
      std::wstring_view(name).ends_with(L".tmp")) {
    if (saverCalls->marksAsked.empty() && !saverCalls->firstTemporarysNameTakenWith.empty()) {
      const HANDLE taken = systemCreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
      const std::string& bytes = saverCalls->firstTemporarysNameTakenWith;
      DWORD written = 0;
      if (taken == INVALID_HANDLE_VALUE ||
          WriteFile(taken, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ==
              0) {
        ADD_FAILURE() << "the temporary's name could not be taken: " << GetLastError();
      }
      CloseHandle(taken);
      const std::wstring_view path(name);
      saverCalls->takenName = path.substr(path.find_last_of(L"\\/") + 1);
    }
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
    saverCalls->marksAtFlush.push_back(OwnMarksOf(file));
    saverCalls->lockedAtFlush.push_back(IsLockedWhole(file));
    saverCalls->flushed.push_back(file);
  }
  return systemFlushFileBuffers(file);
}

BOOL WINAPI GetInformationWatched(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  const BOOL got = systemGetFileInformationByHandle(file, information);
  if (got != 0 && saverCalls != nullptr && !saverCalls->shownAsReparsePoint.empty()) {
    std::wstring name(32768, L'\0');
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
  const bool readOnly =
      pageMarks != INVALID_FILE_ATTRIBUTES && (pageMarks & FILE_ATTRIBUTE_READONLY) != 0;
  if ((flags & kReplaceIfExists) != 0 && readOnly && (flags & kIgnoreReadOnlyAttribute) == 0) {
    return kAccessDenied;
  }
  struct RenameBlock {
    FILE_RENAME_INFO info;
    wchar_t rest[32768];
  };
  const auto plain = std::make_unique<RenameBlock>();
  if (size > sizeof *plain) return kInvalidParameter;
  std::memcpy(plain.get(), information, size);
  plain->info.Flags = 0;
  plain->info.ReplaceIfExists = (flags & kReplaceIfExists) != 0 ? TRUE : FALSE;
  const DWORD writable = pageMarks & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (readOnly) {
    SetFileAttributesW(saverCalls->page.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable);
  }
  const LONG moved = systemNtSetInformationFile(file, status, plain.get(), size, kRename);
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
    if (saverCalls->asOldWindows && kind == kRenameWithFlags) return kUnknownClass;
    if (saverCalls->asNewWindows && kind == kRenameWithFlags) {
      return MoveAsNewWindows(file, status, information, size);
    }
  }
  return systemNtSetInformationFile(file, status, information, size, kind);
}

void WINAPI SleepWatched(DWORD milliseconds) {
  if (saverCalls != nullptr && saverCalls->moved != INVALID_HANDLE_VALUE) {
    saverCalls->pauses.push_back(
        {.pageMarks = GetFileAttributesW(saverCalls->page.c_str()),
         .newFileMarks = OwnMarksOf(saverCalls->moved),
         .newFileDeletedOnClose = saverCalls->deletedOnClose[saverCalls->moved]});
  }
  systemSleep(milliseconds);
}

// Watches the saver's calls into calls while it lives.
class WatchingSaver {
 public:
  explicit WatchingSaver(SaverCalls& calls) { saverCalls = &calls; }
  ~WatchingSaver() { saverCalls = nullptr; }
  WatchingSaver(const WatchingSaver&) = delete;
  WatchingSaver& operator=(const WatchingSaver&) = delete;

 private:
  // The system's own calls, taken before their entries are replaced.
  static bool TakeSystemCalls() {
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
  bool taken_ = TakeSystemCalls();
  ImportReplaced create_{__imp_CreateFileW, reinterpret_cast<void*>(&CreateFileWatched)};
  ImportReplaced flush_{__imp_FlushFileBuffers, reinterpret_cast<void*>(&FlushWatched)};
  ImportReplaced getInformation_{__imp_GetFileInformationByHandle,
                                 reinterpret_cast<void*>(&GetInformationWatched)};
  ImportReplaced setInformation_{__imp_SetFileInformationByHandle,
                                 reinterpret_cast<void*>(&SetInformationWatched)};
  ImportReplaced ntSetInformation_{__imp_NtSetInformationFile,
                                   reinterpret_cast<void*>(&NtSetInformationWatched)};
  ImportReplaced sleep_{__imp_Sleep, reinterpret_cast<void*>(&SleepWatched)};
};

TEST_F(SaveFileTest, ReplacesAReadOnlyPageWithAPlainNewFile) {
  Write(L"tm.htm", "old page");
  ASSERT_NE(SetFileAttributesW(L"tm.htm", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0);
  SaveOneLinePage("tm.htm");
  EXPECT_EQ(Read(L"tm.htm"), "<HTML>\r\n");
  const DWORD marks = GetFileAttributesW(L"tm.htm");
  EXPECT_EQ(marks & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0U);
  EXPECT_EQ(Listing(), "tm.htm\n");
}

// Whether this system has the move that replaces a read-only file as it
// stands (Windows 10 1809 and later, Wine 10; not Wine 8), tried on two
// files of the current folder, which it removes.
bool SystemHasTheMoveOverAReadOnlyFile() {
  testing_support::WriteWholeFile(L"probe-moved", "moved");
  testing_support::WriteWholeFile(L"probe-read-only", "read-only");
  SetFileAttributesW(L"probe-read-only", FILE_ATTRIBUTE_READONLY);
  const HANDLE moved = CreateFileW(L"probe-moved", DELETE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  LONG status = -1;
  if (moved != INVALID_HANDLE_VALUE) {
    const std::wstring target = L"\\??\\" + std::filesystem::absolute(L"probe-read-only").wstring();
    struct RenameBlock {
      FILE_RENAME_INFO info;
      wchar_t rest[32768];
    };
    const auto block = std::make_unique<RenameBlock>();
    block->info.Flags = 0x1 | 0x40;  // replacing, whatever the read-only mark
    block->info.FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    target.copy(block->info.FileName, target.size());
    IO_STATUS_BLOCK io{};
    constexpr ULONG kRenameWithFlags = 65;
    status = reinterpret_cast<NtSetInformationFileCall>(__imp_NtSetInformationFile)(
        moved, &io, block.get(), static_cast<ULONG>(sizeof *block), kRenameWithFlags);
    CloseHandle(moved);
  }
  SetFileAttributesW(L"probe-read-only", FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(L"probe-read-only");
  DeleteFileW(L"probe-moved");
  return status == 0;
}

// A read-only earlier page is replaced as it stands where the system can
// (Windows 10 1809 and later, Wine 10): by one move, never waited for, the
// page read-only until the moment it is replaced.
class ReadOnlyPageTest : public InFreshFolder {
 protected:
  void ExpectReplacedAsItStands(bool asNewWindows) {
    Write(L"tm.htm", "old page");
    ASSERT_NE(SetFileAttributesW(L"tm.htm", FILE_ATTRIBUTE_READONLY), 0);
    const DWORD kept = GetFileAttributesW(L"tm.htm");
    SaverCalls calls{.page = L"tm.htm", .asNewWindows = asNewWindows};
    {
      const WatchingSaver watching(calls);
      try {
        SaveOneLinePage("tm.htm");
      } catch (const pagekit::LibraryError& raised) {
        ADD_FAILURE() << raised.ClassName() << ": " << raised.what();
      }
    }
    EXPECT_EQ(calls.pageMarksAtMove, std::vector<DWORD>{kept}) << "not one move over the page";
    EXPECT_TRUE(calls.pauses.empty()) << "waited for as if another program held it";
    EXPECT_EQ(Read(L"tm.htm"), "<HTML>\r\n");
    EXPECT_EQ(Listing(), "tm.htm\n");
  }
};

TEST_F(ReadOnlyPageTest, IsReplacedAsItStandsByThisSystemWhereItCan) {
  if (!SystemHasTheMoveOverAReadOnlyFile()) {
    GTEST_SKIP() << "this system has no move that replaces a read-only file as it stands "
                    "(Windows before 10 1809, Wine before 10)";
  }
  ExpectReplacedAsItStands(false);
}

TEST_F(ReadOnlyPageTest, IsReplacedAsItStandsAsWindows10Moves) { ExpectReplacedAsItStands(true); }

// A share that refuses every move over the page (its server's own rules,
// whatever the marks), moved to as a Windows before 10 1809 moves: the
// read-only mark taken off for a move is given back when that move is
// refused too, so that the page has it while the saver waits and after it
// gives up.
TEST_F(SaveFileTest, AReadOnlyPageWhoseMoveIsRefusedGetsItsMarkBack) {
  Write(L"tm.htm", "old page");
  ASSERT_NE(SetFileAttributesW(L"tm.htm", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0);
  const DWORD kept = GetFileAttributesW(L"tm.htm");
  SaverCalls calls{.page = L"tm.htm", .asOldWindows = true, .everyPlainMoveRefused = true};
  {
    const WatchingSaver watching(calls);
    EXPECT_LIBRARY_ERROR_STARTING(
        SaveOneLinePage("tm.htm"), "EFCreateError",
        "Cannot create file \"" + pagekit::platform::FullPath("tm.htm") + "\". ");
  }
  EXPECT_TRUE(std::any_of(calls.pageMarksAtMove.begin(), calls.pageMarksAtMove.end(),
                          [](DWORD marks) { return (marks & FILE_ATTRIBUTE_READONLY) == 0; }))
      << "the mark was never taken off for a move";
  EXPECT_FALSE(calls.pauses.empty()) << "never tried again";
  for (const auto& pause : calls.pauses) {
    EXPECT_EQ(pause.pageMarks, kept) << "the page lost its marks while the saver waited";
  }
  EXPECT_EQ(GetFileAttributesW(L"tm.htm"), kept);
  EXPECT_EQ(Read(L"tm.htm"), "old page");
  EXPECT_EQ(Listing(), "tm.htm\n");
}

// A temporary lives hidden and out of the search index, so that what a
// power cut leaves beside the pages is out of the user's sight until the
// next run removes it; the page it becomes has the marks of any new file,
// whatever the earlier page had. (Wine keeps the hidden mark but not the
// unindexed one, which is seen as the saver asks for it.)
TEST_F(SaveFileTest, ATemporaryLivesHiddenAndUnindexedAndThePageItBecomesIsNeither) {
  const DWORD temporaryMarks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD pageMarks = temporaryMarks | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM;
  const std::pair<const char*, DWORD> earlier[] = {
      {"no earlier page", INVALID_FILE_ATTRIBUTES},
      {"a plain earlier page", FILE_ATTRIBUTE_ARCHIVE},
      {"a hidden earlier page", FILE_ATTRIBUTE_HIDDEN},
      {"a read-only, hidden, system earlier page",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
  };
  for (const auto& [what, marks] : earlier) {
    SCOPED_TRACE(what);
    SetFileAttributesW(L"tm.htm", FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(L"tm.htm");
    if (marks != INVALID_FILE_ATTRIBUTES) {
      Write(L"tm.htm", "old page");
      ASSERT_NE(SetFileAttributesW(L"tm.htm", marks), 0);
    }
    SaverCalls calls{.page = L"tm.htm"};
    {
      const WatchingSaver watching(calls);
      SaveOneLinePage("tm.htm");
    }
    ASSERT_EQ(calls.marksAsked.size(), 1U);
    EXPECT_EQ(calls.marksAsked[0] & temporaryMarks, temporaryMarks);
    ASSERT_EQ(calls.marksAtFlush.size(), 1U);
    EXPECT_NE(calls.marksAtFlush[0] & FILE_ATTRIBUTE_HIDDEN, 0U) << "a temporary not hidden";
    EXPECT_EQ(calls.movesUnflushed, 0) << "moved before it was on the disk";
    EXPECT_EQ(Read(L"tm.htm"), "<HTML>\r\n");
    const HANDLE page = CreateFileW(L"tm.htm", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(page, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OwnMarksOf(page) & pageMarks, 0U) << "the new page has marks of its own";
    CloseHandle(page);
    EXPECT_EQ(Listing(), "tm.htm\n");
  }
}

// An earlier page keeps its marks at every moment of a save until the move
// that replaces it, so that a run ended at any moment leaves it as
// protected as it was: seen at each move the saver tries, and at each
// pause between the attempts at a page that another program holds open,
// on this system and as a Windows before 10 1809 moves. There the
// read-only mark alone is taken off, for the move that replaces the page
// only, never while another program holds it.
TEST_F(SaveFileTest, AnEarlierPageKeepsItsMarksAtEveryMomentUntilItIsReplaced) {
  const DWORD markings[] = {FILE_ATTRIBUTE_READONLY,
                            FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
  for (const bool asOldWindows : {false, true}) {
    for (const DWORD marks : markings) {
      for (const bool held : {false, true}) {
        SCOPED_TRACE(std::string(asOldWindows ? "as an old Windows, " : "") + "marks " +
                     std::to_string(marks) + (held ? ", held" : ""));
        SetFileAttributesW(L"tm.htm", FILE_ATTRIBUTE_NORMAL);
        Write(L"tm.htm", "old page");
        ASSERT_NE(SetFileAttributesW(L"tm.htm", marks), 0);
        const DWORD kept = GetFileAttributesW(L"tm.htm");
        const HANDLE holder = held ? CreateFileW(L"tm.htm", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                   : INVALID_HANDLE_VALUE;
        ASSERT_EQ(held, holder != INVALID_HANDLE_VALUE);
        SaverCalls calls{.page = L"tm.htm", .asOldWindows = asOldWindows};
        {
          const WatchingSaver watching(calls);
          if (held) {
            EXPECT_LIBRARY_ERROR_STARTING(
                SaveOneLinePage("tm.htm"), "EFCreateError",
                "Cannot create file \"" + pagekit::platform::FullPath("tm.htm") + "\". ");
          } else {
            SaveOneLinePage("tm.htm");
          }
        }
        if (held) CloseHandle(holder);
        ASSERT_FALSE(calls.pageMarksAtMove.empty());
        std::vector<DWORD> expected(calls.pageMarksAtMove.size(), kept);
        if (asOldWindows && !held && (kept & FILE_ATTRIBUTE_READONLY) != 0) {
          expected.back() = kept & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        }
        EXPECT_EQ(calls.pageMarksAtMove, expected);
        if (held) {
          EXPECT_FALSE(calls.pauses.empty()) << "never waited for the page";
          for (const auto& [pageMarks, newFileMarks, deletedOnClose] : calls.pauses) {
            EXPECT_EQ(pageMarks, kept) << "the page lost marks while waited for";
            EXPECT_NE(newFileMarks & FILE_ATTRIBUTE_HIDDEN, 0U) << "a waiting temporary in sight";
            EXPECT_TRUE(deletedOnClose) << "a kill now would leave the new file";
          }
          EXPECT_EQ(Read(L"tm.htm"), "old page");
          EXPECT_EQ(GetFileAttributesW(L"tm.htm"), kept);
        } else {
          EXPECT_EQ(Read(L"tm.htm"), "<HTML>\r\n");
        }
        EXPECT_EQ(Listing(), "tm.htm\n");
      }
    }
  }
}

// Each new file of a batch is the run's alone while it lives (locked whole,
// which a clean-up on another PC sees) and on the disk before it is moved
// over its page: the waiting pages are flushed together, then moved.
TEST_F(SaveFileTest, EachNewFileIsLockedAndOnTheDiskBeforeItIsMoved) {
  Write(L"002.htm", "old slide");
  SaverCalls calls{.page = L"002.htm"};
  {
    const WatchingSaver watching(calls);
    pagekit::PageSaver saver;
    pagekit::PageLines lines;
    for (const char* page : {"001.htm", "002.htm", "003.htm"}) {
      lines.Clear();
      lines.Add(page);
      saver.Save(lines, page);
    }
    saver.Finish();
  }
  EXPECT_EQ(calls.marksAsked.size(), 3U);
  EXPECT_EQ(calls.flushed.size(), 3U);
  EXPECT_EQ(calls.lockedAtFlush, std::vector<bool>(3, true)) << "a new file not locked";
  EXPECT_GE(calls.pageMarksAtMove.size(), 3U);
  EXPECT_EQ(calls.movesUnflushed, 0) << "a new file moved before it was on the disk";
  for (const wchar_t* page : {L"001.htm", L"002.htm", L"003.htm"}) {
    const std::wstring name(page);
    EXPECT_EQ(Read(name), std::string(name.begin(), name.end()) + "\r\n");
  }
  EXPECT_EQ(Listing(), "001.htm\n002.htm\n003.htm\n");
}

// A file that has the name a temporary is to take (another run's, made in
// the moment since this run's clean-up) is left as it is: the run takes a
// name of its own.
TEST_F(SaveFileTest, AFileWithTheNameOfTheTemporaryIsLeftToItsOwner) {
  Write(L"tm.htm", "old page");
  SaverCalls calls{.page = L"tm.htm", .firstTemporarysNameTakenWith = "another run's page"};
  {
    const WatchingSaver watching(calls);
    SaveOneLinePage("tm.htm");
  }
  ASSERT_FALSE(calls.takenName.empty());
  EXPECT_EQ(calls.marksAsked.size(), 2U) << "no second name taken";
  EXPECT_EQ(Read(L"tm.htm"), "<HTML>\r\n");
  EXPECT_EQ(Read(calls.takenName), "another run's page");
  EXPECT_EQ(Listing(), std::string(calls.takenName.begin(), calls.takenName.end()) + "\ntm.htm\n");
}

// A reparse point named as a dead run's temporary (a link, the placeholder
// of a file kept in the cloud) is no run's file: the clean-up leaves it,
// and removes the plain one beside it. Wine makes no file a reparse point,
// so the system is made to show this one as such.
TEST_F(SaveFileTest, TheCleanUpLeavesAReparsePointNamedAsATemporary) {
  Write(L".tm.htm.5-7.tmp", "a file kept in the cloud");
  Write(L".tm.htm.5-8.tmp", "left by a killed run");
  SaverCalls calls{.page = L"tm.htm", .shownAsReparsePoint = L"\\.tm.htm.5-7.tmp"};
  {
    const WatchingSaver watching(calls);
    SaveOneLinePage("tm.htm");
  }
  EXPECT_EQ(Read(L".tm.htm.5-7.tmp"), "a file kept in the cloud");
  EXPECT_EQ(calls.opensThroughReparsePoint, 0) << "opened through, which fetches a cloud file";
  EXPECT_EQ(Listing(), ".tm.htm.5-7.tmp\ntm.htm\n");
}

// Another program (a browser, an editor, a virus scanner) that holds the page
// open without delete sharing: for a moment, it is waited for; for longer,
// the save fails as it must, with the earlier page and its marks as they were.
struct Hold {
  HANDLE file;
  DWORD milliseconds;
};

DWORD WINAPI HoldThenClose(void* parameter) {
  const auto* hold = static_cast<const Hold*>(parameter);
  Sleep(hold->milliseconds);
  CloseHandle(hold->file);
  return 0;
}

// The system's text for a file in use by another program, as a report
// ends with it: without its closing full stop and line end.
std::string InUseText() {
  std::string text = pagekit::platform::SystemErrorText(ERROR_SHARING_VIOLATION);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) {
    text.pop_back();
  }
  EXPECT_FALSE(text.empty()) << "the system has no text for a sharing violation";
  return text;
}

TEST_F(SaveFileTest, APageHeldOpenByAnotherProgramIsWaitedForBriefly) {
  struct Case {
    std::string what;
    DWORD holdMs;
    DWORD sharing;  // the holder's
    bool saved;
  };
  // A holder that shares everything (as some viewers and sync clients open
  // files) is as much in use as one that shares reading alone.
  const DWORD everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const Case cases[] = {{"held for 300 ms", 300, FILE_SHARE_READ, true},
                        {"held for 5 s", 5000, FILE_SHARE_READ, false},
                        {"held for 5 s, sharing everything", 5000, everything, false}};
  const DWORD marks = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  for (const auto& [what, holdMs, sharing, saved] : cases) {
    SCOPED_TRACE(what);
    SetFileAttributesW(L"tm.htm", FILE_ATTRIBUTE_NORMAL);
    Write(L"tm.htm", "old page");
    ASSERT_NE(SetFileAttributesW(L"tm.htm", marks), 0);
    // Wine keeps the hidden mark in an extended attribute, which not every
    // file system takes from every user: the marks the page has are the ones
    // to keep. Read-only is a file mode, kept everywhere.
    const DWORD kept = GetFileAttributesW(L"tm.htm");
    ASSERT_NE(kept & FILE_ATTRIBUTE_READONLY, 0U);
    Hold hold{CreateFileW(L"tm.htm", GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr),
              holdMs};
    ASSERT_NE(hold.file, INVALID_HANDLE_VALUE);
    const HANDLE holder = CreateThread(nullptr, 0, HoldThenClose, &hold, 0, nullptr);
    ASSERT_NE(holder, nullptr);
    const ULONGLONG start = GetTickCount64();
    if (saved) {
      SaveOneLinePage("tm.htm");
      EXPECT_EQ(Read(L"tm.htm"), "<HTML>\r\n");
    } else {
      // The reason is the file's being in use by another program, which
      // Windows and Wine give as access denied to the move itself.
      EXPECT_LIBRARY_ERROR(
          SaveOneLinePage("tm.htm"), "EFCreateError",
          "Cannot create file \"" + pagekit::platform::FullPath("tm.htm") + "\". " + InUseText());
      // Each pause is at least as long as asked, whatever else the builder
      // does: a second in all.
      const ULONGLONG waited = GetTickCount64() - start;
      EXPECT_GE(waited, 950U) << "given up before a second of waiting";
      EXPECT_LT(waited, 3000U) << "waited for as long as it was held";
      EXPECT_EQ(Read(L"tm.htm"), "old page");
      EXPECT_EQ(GetFileAttributesW(L"tm.htm"), kept);
    }
    WaitForSingleObject(holder, INFINITE);
    CloseHandle(holder);
    EXPECT_EQ(Listing(), "tm.htm\n");
  }
}

// A power cut leaves a temporary file that the system could not remove; the
// next run in the folder removes it, and the user's own files stay. One
// named for a live process (this one) goes too where no run holds it: the
// number was a dead run's, used again.
TEST_F(SaveFileTest, RemovesTheTemporaryFilesOfRunsThatNoLongerLive) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION ended{};
  std::wstring command = L"cmd.exe /c exit 0";
  ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &ended),
            0);
  WaitForSingleObject(ended.hProcess, INFINITE);
  CloseHandle(ended.hThread);
  CloseHandle(ended.hProcess);
  const std::wstring gone = std::to_wstring(ended.dwProcessId);
  const std::wstring alive = std::to_wstring(GetCurrentProcessId());
  Write((L".tm.htm." + gone + L"-7.tmp").c_str(), "left by a power cut");
  Write((L".017.htm." + gone + L"-8.tmp").c_str(), "left by a power cut");
  Write((L".tm.htm." + alive + L"-7.tmp").c_str(), "unheld, named for a live process");
  Write(L".notes.tmp", "the user's own");
  SaveOneLinePage("tm.htm");
  const auto exists = [](const std::wstring& name) {
    return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  EXPECT_FALSE(exists(L".tm.htm." + gone + L"-7.tmp"));
  EXPECT_FALSE(exists(L".017.htm." + gone + L"-8.tmp"));
  EXPECT_FALSE(exists(L".tm.htm." + alive + L"-7.tmp"));
  EXPECT_TRUE(exists(L".notes.tmp"));
  EXPECT_EQ(Read(L"tm.htm"), "<HTML>\r\n");
}

// Whether a run lives is the lock's to tell: a temporary that another run
// holds locked stays whatever its number, and an unlocked one goes even
// where a live process has come to have its number (Wine's come back soon;
// another PC's mean nothing here).
TEST_F(SaveFileTest, RemovesAnUnlockedTemporaryAndKeepsALockedOne) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION alive{};
  std::wstring command = L"cmd.exe /c exit 0";
  ASSERT_NE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                           nullptr, nullptr, &startup, &alive),
            0);
  const std::wstring number = std::to_wstring(alive.dwProcessId);
  const std::wstring unlocked = L".tm.htm." + number + L"-7.tmp";
  const std::wstring locked = L".050.htm." + number + L"-8.tmp";
  Write(unlocked, "left by a killed run");
  Write(locked, "a live run's, on another PC");
  const HANDLE holder = CreateFileW(locked.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  OVERLAPPED whole{};
  ASSERT_NE(LockFileEx(holder, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole), 0);
  SaveOneLinePage("tm.htm");
  UnlockFileEx(holder, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(holder);
  TerminateProcess(alive.hProcess, 0);
  CloseHandle(alive.hThread);
  CloseHandle(alive.hProcess);
  EXPECT_EQ(GetFileAttributesW(unlocked.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Read(locked), "a live run's, on another PC");
}

// While a held page is waited for, it keeps its read-only mark and the new
// file stays the system's to delete, so that a kill then leaves both as
// they were; only each attempt itself changes them, for a moment.
TEST_F(SaveFileTest, WhileAHeldPageIsWaitedForItsMarksAndTheDeletionStay) {
  Write(L"tm.htm", "old page");
  ASSERT_NE(SetFileAttributesW(L"tm.htm", FILE_ATTRIBUTE_READONLY), 0);
  Hold hold{CreateFileW(L"tm.htm", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr),
            3000};
  ASSERT_NE(hold.file, INVALID_HANDLE_VALUE);
  // Each attempt clears the read-only mark for the moment of its move, and
  // the attempts come 10 ms to 370 ms apart: a sample may fall in one, but no
  // two samples 50 ms apart may both find the mark gone.
  struct Watch {
    bool wasGone = false;
    int goneTwiceInARow = 0;
    int temporariesOpenable = 0;
  } watch;
  const HANDLE watcher = CreateThread(
      nullptr, 0,
      [](void* parameter) -> DWORD {
        auto* seen = static_cast<Watch*>(parameter);
        for (int i = 0; i < 12; ++i) {
          Sleep(50);
          const bool gone = (GetFileAttributesW(L"tm.htm") & FILE_ATTRIBUTE_READONLY) == 0;
          if (gone && seen->wasGone) ++seen->goneTwiceInARow;
          seen->wasGone = gone;
          WIN32_FIND_DATAW found{};
          const HANDLE search = FindFirstFileW(L".tm.htm.*.tmp", &found);
          if (search == INVALID_HANDLE_VALUE) continue;
          FindClose(search);
          // A file marked for deletion opens for nobody.
          const HANDLE opened = CreateFileW(found.cFileName, GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
          if (opened != INVALID_HANDLE_VALUE) {
            ++seen->temporariesOpenable;
            CloseHandle(opened);
          }
        }
        return 0;
      },
      &watch, 0, nullptr);
  ASSERT_NE(watcher, nullptr);
  EXPECT_LIBRARY_ERROR_STARTING(
      SaveOneLinePage("tm.htm"), "EFCreateError",
      "Cannot create file \"" + pagekit::platform::FullPath("tm.htm") + "\". ");
  WaitForSingleObject(watcher, INFINITE);
  CloseHandle(watcher);
  CloseHandle(hold.file);
  EXPECT_EQ(watch.goneTwiceInARow, 0) << "the page lost its read-only mark while waited for";
  EXPECT_EQ(watch.temporariesOpenable, 0) << "the new file was not marked for deletion";
  EXPECT_EQ(Read(L"tm.htm"), "old page");
}

// Another PC's clean-up taking a run's new temporary in the moment before
// the run locks it, played by taking the place of the system's LockFileEx
// and WriteFile in this program's import table (which the saver, linked in,
// calls through). The clean-up removes the name at once, while the run's
// handle stays open, as a clean-up on another PC does through a shared
// folder: here the name is moved out of the way and deleted (Wine then
// keeps the run's handle at the old name, as a Unix file server does).
struct CleanUpElsewhere {
  enum class Moment : std::uint8_t {
    kRemovedBeforeTheLock,   // locked and removed, and the lock gone with it
    kLockedThenRemovedSoon,  // locked when the run tries to, removed soon after
    kRemovedThenNamedAgain,  // removed before the lock, and the name then taken
                             // by another run's new file (a run on another PC
                             // with the same process and temporary numbers)
  };
  Moment moment = Moment::kRemovedBeforeTheLock;
  HANDLE taken = INVALID_HANDLE_VALUE;  // the run's handle to the file taken
  bool removalDue = false;
  int fired = 0;
};
CleanUpElsewhere* cleanUp = nullptr;

using LockFileExCall = BOOL(WINAPI*)(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED);
using WriteFileCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
LockFileExCall systemLockFileEx = nullptr;
WriteFileCall systemWriteFile = nullptr;

// Moves the name of the file that handle has open away, and deletes it:
// the name it had.
std::wstring RemoveNameOf(HANDLE file) {
  std::wstring name(32768, L'\0');
  name.resize(GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0));
  const std::wstring away = name.substr(0, name.find_last_of(L'\\') + 1) + L"taken-away";
  if (MoveFileExW(name.c_str(), away.c_str(), 0) == 0 || DeleteFileW(away.c_str()) == 0) {
    ADD_FAILURE() << "the clean-up could not take the temporary: " << GetLastError();
  }
  return name;
}

// What the other run's new file holds, and its name once made.
constexpr std::string_view kOtherRunsBytes = "another run's new page";
std::wstring otherRunsFile;

BOOL WINAPI LockFileExAsTaken(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                              LPOVERLAPPED overlapped) {
  if (cleanUp != nullptr && cleanUp->taken == INVALID_HANDLE_VALUE) {
    cleanUp->taken = file;
    ++cleanUp->fired;
    if (cleanUp->moment == CleanUpElsewhere::Moment::kRemovedBeforeTheLock) {
      RemoveNameOf(file);
    } else if (cleanUp->moment == CleanUpElsewhere::Moment::kRemovedThenNamedAgain) {
      otherRunsFile = RemoveNameOf(file);
      testing_support::WriteWholeFile(otherRunsFile, std::string(kOtherRunsBytes));
    } else {
      // The clean-up's own lock, which the run's then meets.
      OVERLAPPED whole{};
      systemLockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole);
      cleanUp->removalDue = true;
    }
  } else if (cleanUp != nullptr) {
    // A new file of the run's, whose handle may be the taken one's again.
    cleanUp->removalDue = false;
  }
  return systemLockFileEx(file, flags, reserved, low, high, overlapped);
}

BOOL WINAPI WriteFileAfterRemoval(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                                  LPOVERLAPPED overlapped) {
  if (cleanUp != nullptr && cleanUp->removalDue && file == cleanUp->taken) {
    cleanUp->removalDue = false;
    RemoveNameOf(file);
  }
  return systemWriteFile(file, bytes, size, written, overlapped);
}

TEST_F(SaveFileTest, ARunWhoseTemporaryAnotherRunsCleanUpTookMakesANewOne) {
  systemLockFileEx = reinterpret_cast<LockFileExCall>(__imp_LockFileEx);
  systemWriteFile = reinterpret_cast<WriteFileCall>(__imp_WriteFile);
  const std::pair<const char*, CleanUpElsewhere::Moment> moments[] = {
      {"removed before the lock", CleanUpElsewhere::Moment::kRemovedBeforeTheLock},
      {"locked by the clean-up, removed soon after",
       CleanUpElsewhere::Moment::kLockedThenRemovedSoon},
      {"removed, then the name another run's", CleanUpElsewhere::Moment::kRemovedThenNamedAgain},
  };
  for (const auto& [what, moment] : moments) {
    SCOPED_TRACE(what);
    otherRunsFile.clear();
    Write(L"tm.htm", "old page");
    CleanUpElsewhere elsewhere{.moment = moment};
    {
      const ImportReplaced lock(__imp_LockFileEx, reinterpret_cast<void*>(&LockFileExAsTaken));
      const ImportReplaced write(__imp_WriteFile, reinterpret_cast<void*>(&WriteFileAfterRemoval));
      cleanUp = &elsewhere;
      try {
        SaveOneLinePage("tm.htm");
      } catch (const pagekit::LibraryError& raised) {
        ADD_FAILURE() << raised.ClassName() << ": " << raised.what();
      }
      cleanUp = nullptr;
    }
    EXPECT_EQ(elsewhere.fired, 1) << "the clean-up never took the temporary";
    EXPECT_EQ(Read(L"tm.htm"), "<HTML>\r\n");
    if (otherRunsFile.empty()) {
      EXPECT_EQ(Listing(), "tm.htm\n");
    } else {
      // The other run's file is its own, to move or remove.
      EXPECT_EQ(testing_support::ReadWholeFile(otherRunsFile), kOtherRunsBytes);
      const std::filesystem::path other(otherRunsFile);
      EXPECT_EQ(Listing(), other.filename().string() + "\ntm.htm\n");
      DeleteFileW(otherRunsFile.c_str());
    }
  }
}

// A page in a folder whose name has a letter beyond ASCII, given in the
// programs' code page as every page name is: the temporary that a killed
// run left there goes, however the folder's name is written. "é" is in the
// ANSI code page of any Latin Windows.
TEST_F(SaveFileTest, RemovesATemporaryLeftInAFolderNamedWithALetterBeyondAscii) {
  ASSERT_NE(CreateDirectoryW(L"caf\u00E9", nullptr), 0);
  Write(L"caf\u00E9\\.tm.htm.5-7.tmp", "left by a killed run");
  Write(L"caf\u00E9\\.050.htm.5-8.tmp", "left by a killed run");
  bool lossy = false;
  const std::string page = pagekit::windows::Narrow(L"caf\u00E9\\tm.htm", CP_ACP, &lossy);
  ASSERT_FALSE(lossy) << "no Latin ANSI code page";
  pagekit::PageLines lines;
  lines.Add("<HTML>");
  pagekit::SavePage(lines, page);
  EXPECT_EQ(Read(L"caf\u00E9\\tm.htm"), "<HTML>\r\n");
  EXPECT_EQ(testing_support::ScratchDir::ListingOf(std::filesystem::current_path() / L"caf\u00E9"),
            "tm.htm\n");
}

// Where paths are held to 260 characters (Windows without the long-path
// setting), a page whose full path is within them could be written, and a
// temporary up to 23 characters longer could not: the saver names both in
// the long-path form, which that limit does not apply to. Folder lengths
// across the limit, on a drive and on a share, for both programs' pages.
TEST(LongPaths, TheTemporaryAndThePageAreNamedInTheLongPathFormAtEveryFolderLength) {
  struct Root {
    std::wstring folder;
    std::wstring longForm;  // the same folder's long-path form
  };
  const Root roots[] = {{L"C:\\", L"\\\\?\\C:\\"},
                        {L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share\\"}};
  for (const auto& [root, longRoot] : roots) {
    for (std::size_t length = 200; length <= 300; ++length) {
      std::wstring names;  // components of 50 letters below the root
      while (root.size() + names.size() < length) names += names.size() % 51 == 50 ? L'\\' : L'a';
      if (names.ends_with(L'\\')) names += L'a';
      for (const std::wstring page : {L"tm.htm", L"050.htm"}) {
        const std::wstring path = root + names + L"\\" + page;
        SCOPED_TRACE(std::to_string(path.size()) + " characters");
        const std::wstring temporary = pagekit::windows::TemporaryPathFor(path);
        EXPECT_TRUE(temporary.starts_with(longRoot + names + L"\\." + page + L"."))
            << std::string(temporary.begin(), temporary.end());
        EXPECT_TRUE(temporary.ends_with(L".tmp"));
        EXPECT_EQ(pagekit::windows::LongPathOf(path), longRoot + names + L"\\" + page);
      }
    }
  }
}

// And a page by its bare name, as the programs give it, in a folder whose
// full path passes 260 characters only with its temporary: saved.
TEST_F(SaveFileTest, SavesWhereOnlyTheTemporarysPathPassesTheLimit) {
  const std::wstring here = std::filesystem::current_path().wstring();
  std::wstring folder;
  while (here.size() + 1 + folder.size() + 1 + 6 < 255)
    folder += folder.size() % 51 == 50 ? L'\\' : L'b';
  if (folder.ends_with(L'\\')) folder += L'b';
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  bool lossy = false;
  pagekit::PageLines lines;
  lines.Add("<HTML>");
  pagekit::SavePage(lines, pagekit::windows::Narrow(folder + L"\\tm.htm", CP_ACP, &lossy));
  EXPECT_EQ(Read(folder + L"\\tm.htm"), "<HTML>\r\n");
  EXPECT_EQ(testing_support::ScratchDir::ListingOf(std::filesystem::current_path() / folder),
            "tm.htm\n");
}

class PolishFolderTest : public InFreshFolder {
 protected:
  PolishFolderTest() : InFreshFolder(L"-\u0141\u00F3d\u017A") {}  // "Łódź"
};

TEST_F(PolishFolderTest, SavesIntoAFolderWithPolishLetters) {
  SaveOneLinePage("tm.htm");
  EXPECT_EQ(Read(L"tm.htm"), "<HTML>\r\n");
  EXPECT_EQ(Listing(), "tm.htm\n");
}

// A month name with a letter that windows-1250 lacks is no name there (the
// English one is used instead), never a near spelling.
TEST(Narrow, TellsOfALetterTheCodePageLacksInsteadOfSpellingItNearly) {
  struct Case {
    std::wstring what;
    std::wstring wide;
    std::string bytes;  // where exact
    bool lossy;
  };
  const Case cases[] = {
      {L"Polish letters", L"pa\u017Adziernik",
       "pa\x9F"
       "dziernik",
       false},
      {L"Czech letters", L"\u010Cerven",
       "\xC8"
       "erven",
       false},
      {L"a Turkish g with breve", L"A\u011Fustos", "", true},
      {L"Greek letters", L"\u039C\u03AC\u03B9\u03BF\u03C2", "", true},
  };
  for (const auto& [what, wide, bytes, lossy] : cases) {
    bool lost = false;
    const std::string narrow = pagekit::windows::Narrow(wide, 1250, &lost);
    EXPECT_EQ(lost, lossy) << std::string(what.begin(), what.end());
    if (!lossy) {
      EXPECT_EQ(narrow, bytes);
    } else {
      EXPECT_NE(narrow, "Agustos") << "spelled nearly";
    }
  }
}

// A report, made in UTF-8, as each code page a console may show writes it:
// UTF-8 (chcp 65001), windows-1250 (chcp 1250), the Polish OEM code page
// 852; a letter that a code page lacks ("Ж") is its default character.
TEST(ReportIn, WritesTheReportInTheCodePageItIsReadIn) {
  const std::string report = "Cannot create file \"C:\\Krak\xC3\xB3w\\\xD0\x96\\tm.htm\". ";
  const std::pair<UINT, std::string> cases[] = {
      {65001, report},
      {1250, "Cannot create file \"C:\\Krak\xF3w\\?\\tm.htm\". "},
      {852, "Cannot create file \"C:\\Krak\xA2w\\?\\tm.htm\". "},
  };
  for (const auto& [codePage, bytes] : cases) {
    EXPECT_EQ(pagekit::windows::ReportIn(report, codePage), bytes) << codePage;
    EXPECT_EQ(pagekit::windows::ReportIn("plain ASCII.\r\n", codePage), "plain ASCII.\r\n");
  }
}

// The system's message ends with a full stop of its own script, which the
// report gives its own in place of: one stop, never two ("。." under a
// Japanese Windows).
TEST(ReasonText, IsTheSystemsMessageWithoutItsClosingStopOfAnyScript) {
  struct Case {
    std::wstring what;
    std::wstring text;
    UINT codePage;
    std::string reason;
  };
  const Case cases[] = {
      {L"Polish", L"Odm\u00F3wiono dost\u0119pu.\r\n", 1250, "Odm\xF3wiono dost\xEApu"},
      {L"English", L"Access denied. \r\n", 1252, "Access denied"},
      // "アクセスが拒否されました" with an ideographic, a full-width and a
      // half-width full stop.
      {L"Japanese",
       L"\u30A2\u30AF\u30BB\u30B9\u304C\u62D2\u5426\u3055\u308C\u307E\u3057\u305F\u3002\r\n", 932,
       "\x83\x41\x83\x4E\x83\x5A\x83\x58\x82\xAA\x8B\x91\x94\xDB\x82\xB3\x82\xEA\x82\xDC\x82\xB5"
       "\x82\xBD"},
      {L"full-width", L"\u62D2\u5426\uFF0E\r\n", 932, "\x8B\x91\x94\xDB"},
      {L"half-width", L"\u62D2\u5426\uFF61", 932, "\x8B\x91\x94\xDB"},
      {L"a stop inside kept", L"a.b.\r\n", 1252, "a.b"},
  };
  for (const auto& [what, text, codePage, reason] : cases) {
    EXPECT_EQ(pagekit::windows::ReasonText(text, codePage), reason)
        << std::string(what.begin(), what.end());
  }
}

// A file or a pipe is read as a console starts: in the OEM code page. (A
// console's own code page is the terminal case's: Wine makes no console for
// a program without a terminal.)
TEST(ReportCodePage, IsTheOemCodePageForAFileOrAPipe) {
  const testing_support::ScratchDir dir;
  const HANDLE file =
      CreateFileW((dir.Path() / L"report").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(pagekit::windows::ReportCodePage(file), GetOEMCP());
  CloseHandle(file);
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_NE(CreatePipe(&readEnd, &writeEnd, nullptr, 0), 0);
  EXPECT_EQ(pagekit::windows::ReportCodePage(writeEnd), GetOEMCP());
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

}  // namespace
