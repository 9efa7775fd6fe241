#include "page_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "failure.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using pagekit::PageLines;
using testing_support::ScratchDir;
using testing_support::WorkingDirectory;

PageLines LinesOf(std::initializer_list<std::string_view> lines) {
  PageLines page;
  for (const auto line : lines) page.Add(line);
  return page;
}

TEST(PageLines, HoldsEachLineWithCrLfInOrderKeepingEmptyAndEqualLines) {
  EXPECT_EQ(LinesOf({"<HTML>", ""}).Bytes(), "<HTML>\r\n\r\n");
  const PageLines page = LinesOf({"a", "a", "", "b"});
  EXPECT_EQ(page.Bytes(), "a\r\na\r\n\r\nb\r\n");
  EXPECT_EQ(page.Count(), 4U);
}

TEST(PageLines, ClearEmptiesTheListForTheNextPage) {
  PageLines page = LinesOf({"one", "two"});
  page.Clear();
  EXPECT_EQ(page.Count(), 0U);
  EXPECT_EQ(page.Bytes(), "");
  page.Add("three");
  EXPECT_EQ(page.Bytes(), "three\r\n");
}

TEST(PageLines, ReserveRefusesAPageBeyondAvailableMemoryAndKeepsTheLines) {
  PageLines page = LinesOf({"kept"});
  page.Reserve(4096);
  try {
    page.Reserve(pagekit::AvailableMemory() + 1);
    FAIL() << "no error";
  } catch (const pagekit::LibraryError& error) {
    EXPECT_EQ(error.ClassName(), "EOutOfMemory");
  }
  EXPECT_THROW(page.Reserve(std::numeric_limits<std::uint64_t>::max()), pagekit::LibraryError);
  EXPECT_EQ(page.Bytes(), "kept\r\n");
}

TEST(PageLines, GrowsFromSmallToMappedBuffersKeepingEveryLine) {
  PageLines page;
  const std::string line(30, 'x');
  constexpr std::size_t kLines = 400000;  // 12.8 MB, past the mapped size
  for (std::size_t i = 0; i < kLines; ++i) page.Add(i % 1000 == 0 ? std::to_string(i) : line);
  EXPECT_EQ(page.Count(), kLines);
  const std::string_view bytes = page.Bytes();
  EXPECT_TRUE(bytes.starts_with("0\r\n" + line + "\r\n"));
  EXPECT_TRUE(bytes.ends_with(line + "\r\n"));
  EXPECT_NE(bytes.find("\r\n399000\r\n"), std::string_view::npos);

  PageLines moved = std::move(page);
  EXPECT_EQ(moved.Count(), kLines);
  moved.Clear();
  moved.Reserve(std::uint64_t{20} << 20);
  moved.AddLinesWritten(2, 12, [](char* at) { return std::copy_n("one\r\nthree\r\n", 12, at); });
  EXPECT_EQ(moved.Bytes(), "one\r\nthree\r\n");
  EXPECT_EQ(moved.Count(), 2U);
}

class SavePageTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  WorkingDirectory cwd{dir.Path()};
  PageLines page = LinesOf({"<HTML>", "", "</HTML>"});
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

TEST_F(SavePageTest, ReplacesAReadOnlyPageWithANewFileOfTheUsualMode) {
  dir.WriteFile("tm.htm", "old page");
  fs::permissions(dir / "tm.htm", fs::perms::owner_read);
  const mode_t mask = umask(022);
  pagekit::SavePage(page, "tm.htm");
  umask(mask);
  EXPECT_EQ(dir.ReadFile("tm.htm"), kBytes);
  struct stat info {};
  ASSERT_EQ(stat("tm.htm", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644U);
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
  EXPECT_EQ(dir.ReadFile("target.htm"), "target");
  EXPECT_EQ(dir.ReadFile("001.htm"), kBytes);
  EXPECT_EQ(dir.ReadFile("other.htm"), "other");
}

TEST_F(SavePageTest, ADirectoryInTheWayIsACreateErrorThatLeavesNothingBehind) {
  fs::create_directory(dir / "tm.htm");
  try {
    pagekit::SavePage(page, "tm.htm");
    FAIL() << "no error";
  } catch (const pagekit::LibraryError& error) {
    EXPECT_EQ(error.ClassName(), "EFCreateError");
    EXPECT_EQ(std::string(error.what()),
              "Cannot create file \"" + dir.Path().string() + "/tm.htm\". Is a directory");
  }
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
  EXPECT_TRUE(fs::is_empty(dir / "tm.htm"));
}

TEST_F(SavePageTest, AMissingDirectoryIsACreateError) {
  try {
    pagekit::SavePage(page, "missing/tm.htm");
    FAIL() << "no error";
  } catch (const pagekit::LibraryError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create file \"" + dir.Path().string() +
                                             "/missing/tm.htm\". No such file or directory");
  }
}

}  // namespace
