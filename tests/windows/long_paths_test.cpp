// SPDX-License-Identifier: MIT
// The Windows saver's paths: the long-path form at every folder length, and
// folders named beyond ASCII.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "long_paths.h"
#include "page_lines.h"
#include "page_saver.h"
#include "saver_calls.h"
#include "scratch_dir.h"
#include "text.h"

namespace windows_tests {
namespace {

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

}  // namespace
}  // namespace windows_tests
