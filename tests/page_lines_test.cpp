// SPDX-License-Identifier: MIT
#include "page_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "failure.h"
#include "library_error.h"
#include "memory_limit.h"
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

// Readings of a machine with `available` bytes of physical memory left and
// nothing else limiting, which rise by `rise` bytes after every reading.
struct RisingMemory {
  explicit RisingMemory(std::uint64_t startsAt, std::uint64_t risesBy = 0)
      : readings{[this](const std::string& path) -> std::optional<std::string> {
                   if (path != "/proc/meminfo") return std::nullopt;
                   const std::uint64_t now = this->available;
                   this->available += this->rise;
                   ++reads;
                   return "MemTotal: 99999999 kB\nMemAvailable: " + std::to_string(now / 1024) +
                          " kB\n";
                 },
                 [] { return pagekit::kNoMemoryLimit; }},
        available(startsAt),
        rise(risesBy) {}

  pagekit::MemoryReadings readings;
  std::uint64_t available;
  std::uint64_t rise;
  int reads = 0;
};

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(PageLines, ReserveReadsTheMemoryOnceAndRefusesAPageBeyondIt) {
  // 64 MiB now and far more at every later reading: a second look would let
  // the page through.
  RisingMemory memory(64 * kMiB, std::uint64_t{1} << 40);
  PageLines page(memory.readings);
  page.Add("kept");
  EXPECT_LIBRARY_ERROR(page.Reserve(64 * kMiB), "EOutOfMemory", "Out of memory");
  EXPECT_EQ(memory.reads, 1);
  EXPECT_EQ(page.Bytes(), "kept\r\n");
  EXPECT_LIBRARY_ERROR(page.Reserve(std::numeric_limits<std::uint64_t>::max()), "EOutOfMemory",
                       "Out of memory");
  EXPECT_EQ(page.Bytes(), "kept\r\n");

  // What fits below the reading, less the margin for the rest of the run, is
  // reserved.
  RisingMemory enough(64 * kMiB);
  PageLines fits(enough.readings);
  fits.Reserve(16 * kMiB);
  fits.Add("line");
  EXPECT_EQ(fits.Bytes(), "line\r\n");
}

TEST(PageLines, GrowingPastTheReservationIsCheckedAgainstTheSameLimit) {
  RisingMemory memory(48 * kMiB);
  PageLines page(memory.readings);
  page.Reserve(9 * kMiB);
  const std::string row(kMiB - 2, 'x');
  for (int i = 0; i < 9; ++i) page.Add(row);  // exactly the reservation
  // The doubled buffer would not fit; what is needed still does.
  page.Add(row);
  EXPECT_EQ(page.Count(), 10U);
  // Past what the process may use, growth is refused and the page kept.
  RisingMemory little(40 * kMiB);
  PageLines small(little.readings);
  small.Reserve(8 * kMiB);
  small.AddLinesWritten(1, 8 * kMiB, [](char* at) { return std::fill_n(at, 8 * kMiB, 'y'); });
  EXPECT_LIBRARY_ERROR(small.Add(std::string(kMiB, 'z')), "EOutOfMemory", "Out of memory");
  EXPECT_EQ(small.Bytes().size(), 8 * kMiB);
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
