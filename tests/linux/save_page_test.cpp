// SPDX-License-Identifier: MIT
// SavePage on POSIX: the bytes, the new file's mode, links, and failures.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "library_error.h"
#include "page_lines.h"
#include "page_saver.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using pagekit::PageLines;
using testing_support::ScratchDir;
using testing_support::WorkingDirectory;

// Saves pages under relative names in a scratch directory and looks at what is on disk afterwards:
// bytes, mode, links and leftovers. The fixture makes the directory, enters it and holds a
// three-line page; the tests then put something in the way of the name, call SavePage and read
// back through the directory's full path. Failures must raise EFCreateError with the full path in
// the message, though a relative one was passed.
PageLines LinesOf(std::initializer_list<std::string_view> lines) {
  PageLines page;
  for (const auto line : lines) page.Add(line);
  return page;
}

class SavePageTest : public ::testing::Test {
 protected:
  // Must stay declared before cwd, which is built from its path; members are destroyed in reverse,
  // so cwd also goes first.
  ScratchDir dir;
  WorkingDirectory cwd{dir.Path()};
  PageLines page = LinesOf({"<HTML>", "", "</HTML>"});
  // Every line ends in CR LF, the last included, and the empty one is a bare CR LF: 8 + 2 + 9 = 19
  // bytes.
  static constexpr std::string_view kBytes = "<HTML>\r\n\r\n</HTML>\r\n";
};

TEST_F(SavePageTest, WritesExactlyTheLinesWithNothingAfterTheLast) {
  pagekit::SavePage(page, "tm.htm");
  EXPECT_EQ(dir.ReadFile("tm.htm"), kBytes);
  EXPECT_EQ(dir.Listing(), "tm.htm\n");  // no temporary file left
}

TEST_F(SavePageTest, APageWithoutLinesIsAnEmptyFile) {
  pagekit::SavePage(PageLines(), "tm.htm");
  EXPECT_EQ(dir.ReadFile("tm.htm"), "");
}

// The mode of any new file: 0666 less the umask, whatever the earlier had.
TEST_F(SavePageTest, ReplacesAReadOnlyPageWithANewFileOfTheUsualMode) {
  // The mask's bits are cleared from 0666: 022 gives 0644, and 0 leaves 0666 whole.
  for (const auto& [mask, mode] :
       {std::pair<mode_t, mode_t>{022, 0644}, {002, 0664}, {077, 0600}, {0, 0666}}) {
    SCOPED_TRACE(mask);
    dir.WriteFile("tm.htm", "old page");
    // Mode 0400 is none of the expected ones, so a mode carried over from the old page would show.
    fs::permissions(dir / "tm.htm", fs::perms::owner_read);
    const mode_t previous = umask(mask);
    pagekit::SavePage(page, "tm.htm");
    // The umask belongs to the whole process, so it is put back before the checks, of which the
    // ASSERT can leave the test early.
    umask(previous);
    EXPECT_EQ(dir.ReadFile("tm.htm"), kBytes);
    struct stat info = {};
    ASSERT_EQ(stat("tm.htm", &info), 0);
    // Drops the file type bits, keeping the permissions with setuid, setgid and sticky.
    EXPECT_EQ(info.st_mode & 07777, mode);
  }
}

TEST_F(SavePageTest, ReplacesASymlinkAndAHardLinkWithoutWritingThroughThem) {
  dir.WriteFile("target.htm", "target");
  fs::create_symlink("target.htm", dir / "tm.htm");
  dir.WriteFile("other.htm", "other");
  fs::create_hard_link(dir / "other.htm", dir / "001.htm");
  pagekit::SavePage(page, "tm.htm");
  pagekit::SavePage(page, "001.htm");
  EXPECT_FALSE(fs::is_symlink(dir / "tm.htm"));
  EXPECT_EQ(dir.ReadFile("tm.htm"), kBytes);
  // Had the page been written through either link, target.htm or other.htm would now hold it.
  EXPECT_EQ(dir.ReadFile("target.htm"), "target");
  EXPECT_EQ(dir.ReadFile("001.htm"), kBytes);
  EXPECT_EQ(dir.ReadFile("other.htm"), "other");
}

TEST_F(SavePageTest, ADirectoryInTheWayIsACreateErrorThatLeavesNothingBehind) {
  fs::create_directory(dir / "tm.htm");
  EXPECT_LIBRARY_ERROR(pagekit::SavePage(page, "tm.htm"), "EFCreateError",
                       "Cannot create file \"" + dir.Path().string() + "/tm.htm\". Is a directory");
  // Only the directory itself is listed, so a temporary file left by the failed save would show
  // here.
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
  EXPECT_TRUE(fs::is_empty(dir / "tm.htm"));
}

TEST_F(SavePageTest, AMissingDirectoryIsACreateError) {
  EXPECT_LIBRARY_ERROR(pagekit::SavePage(page, "missing/tm.htm"), "EFCreateError",
                       "Cannot create file \"" + dir.Path().string() +
                           "/missing/tm.htm\". No such file or directory");
}

}  // namespace
