// SPDX-License-Identifier: MIT
// The Windows saver and marks: a read-only page replaced as it stands, a
// temporary hidden while it lives, an earlier page's marks kept until then.
#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library_error.h"
#include "platform.h"
#include "saver_calls.h"

namespace windows_tests {
namespace {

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
    const std::vector<DWORD> creates = NewFileCreates(calls);
    ASSERT_EQ(creates.size(), 1U);
    EXPECT_EQ(creates[0] & temporaryMarks, temporaryMarks);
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

}  // namespace
}  // namespace windows_tests
