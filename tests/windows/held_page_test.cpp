// SPDX-License-Identifier: MIT
// The Windows saver and a page that another program holds open: waited for
// briefly, its marks and the new file's deletion kept while it is.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "library_error.h"
#include "platform.h"
#include "saver_calls.h"

namespace windows_tests {
namespace {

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

}  // namespace
}  // namespace windows_tests
