// SPDX-License-Identifier: MIT
// The Windows clean-up: the temporaries of runs that no longer live removed,
// a live run's, a user's file and a reparse point left.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "page_lines.h"
#include "page_saver.h"
#include "saver_calls.h"
#include "scratch_dir.h"
#include "text.h"

namespace windows_tests {
namespace {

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

}  // namespace
}  // namespace windows_tests
