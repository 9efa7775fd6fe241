// SPDX-License-Identifier: MIT
// The Windows saver's new files: each the run's alone (locked, its name its
// own, never another run's) and on the disk before it is moved.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library_error.h"
#include "page_lines.h"
#include "page_saver.h"
#include "saver_calls.h"

namespace windows_tests {
namespace {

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
  EXPECT_EQ(NewFileCreates(calls).size(), 3U);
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
  EXPECT_EQ(NewFileCreates(calls).size(), 2U) << "no second name taken";
  EXPECT_EQ(Read(L"tm.htm"), "<HTML>\r\n");
  EXPECT_EQ(Read(calls.takenName), "another run's page");
  EXPECT_EQ(Listing(), std::string(calls.takenName.begin(), calls.takenName.end()) + "\ntm.htm\n");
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

}  // namespace
}  // namespace windows_tests
