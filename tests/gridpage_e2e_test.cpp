// SPDX-License-Identifier: MIT
// gridpage run whole, as a user runs it: the console dialogue and tm.htm.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "line_count.h"
#include "month_names.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;

// Each test gets a new fixture object, and so its own scratch directory and empty dates. Run fills
// before_ and after_, and IsTablePage reads them with tm.htm, so a page can be judged only after a
// Run, and only against the latest one.
class GridpageTest : public ::testing::Test {
 protected:
  RunResult Run(const std::string& input, std::map<std::string, std::string> environment = {}) {
    // The date is taken on both sides of the run because midnight may pass while the program
    // works. A page carrying either date is then accepted.
    before_ = expected::TodaysDateLine();
    RunResult result = RunProgram({.command = e2e::Command(e2e::kGridpage),
                                   .directory = dir.Path(),
                                   .input = input,
                                   .environment = std::move(environment)});
    after_ = expected::TodaysDateLine();
    // EXPECT rather than ASSERT, since ASSERT's bare return does not compile in a function that
    // returns a value.
    EXPECT_FALSE(result.TimedOut()) << result;
    return result;
  }

  ::testing::AssertionResult IsTablePage(int n) {
    return e2e::IsPageForEitherDate(
        dir.ReadFile("tm.htm"), before_, after_,
        [n](const std::string& date) { return expected::TablePage(n, date); });
  }

  // Runs nothing itself: it takes the result of a Run already made and reads the page which that
  // run left in the directory.
  void ExpectAccepted(const RunResult& result, int n) {
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, expected::GridpageUpToPrompt() + expected::GridpageAfterAccepted());
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(IsTablePage(n)) << "range " << n;
  }

  ScratchDir dir;
  std::string before_;
  std::string after_;
};

TEST_F(GridpageTest, WritesTheWholeDialogueAndPageForARange) {
  // 5 is the lowest range the program accepts; 4 is among the rejected inputs below.
  for (const int n : {5, 10, 12, 7, 23}) {
    const RunResult result = Run(std::to_string(n) + "\n\n");
    ExpectAccepted(result, n);
    const std::string page = dir.ReadFile("tm.htm");
    // 13 opening lines, 4 down to the heading row's start, n headings and its end, n rows of n + 2
    // lines, and 4 closing lines. For n = 5 that is 13 + 4 + 5 + 1 + 35 + 4 = 62.
    EXPECT_EQ(testing_support::LinesIn(page), static_cast<std::size_t>(n * n + 3 * n + 22));
    // The page must be the only file left, so a temporary file that stays behind fails the test.
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
  }
}

TEST_F(GridpageTest, PageForFiveEndsAsDocumented) {
  ExpectAccepted(Run("5\n\n"), 5);
  const std::string page = dir.ReadFile("tm.htm");
  EXPECT_EQ(testing_support::LinesIn(page), 62U);
  EXPECT_TRUE(
      page.ends_with("    <TD>&nbsp;25&nbsp</TD>\r\n</TR>\r\n</TABLE></FONT>\r\n"
                     "</CENTER>\r\n</BODY>\r\n</HTML>\r\n"));
}

TEST_F(GridpageTest, AcceptsEveryFormOfARangeThatTheRulesAllow) {
  // The hexadecimal forms all mean 10. The 9 case needs the s suffix, as a plain literal would end
  // at its NUL and lose the junk. A carriage return inside the number is passed over, so 1, CR, 2
  // reads as 12.
  const std::vector<std::pair<std::string, int>> cases = {
      {"  7  \n", 7},       {"+7\n", 7},   {"07\n", 7},   {"\t8\r\n", 8},
      {"$A\n", 10},         {"x0a\n", 10}, {"0XA\n", 10}, {"9\0junk\n"s, 9},
      {"\x01 6 \x1F\n", 6}, {"6", 6},      {"6\x1A", 6},  {"1\r2\n", 12},
  };
  for (const auto& [input, n] : cases) {
    SCOPED_TRACE("input \"" + input + "\"");
    ExpectAccepted(Run(input), n);
  }
}

TEST_F(GridpageTest, RejectsRangesBelowFiveAndNonNumbersLeavingTheEarlierPage) {
  // The last byte is outside ASCII and no line end follows it, so even a rewrite that only tidied
  // the text would show in the comparison.
  const std::string earlier = "earlier page\r\n\xBF";
  dir.WriteFile("tm.htm", earlier);
  // 2147483648 is one more than a signed 32-bit integer holds, and $100000000 is 2 to the 32nd.
  // \x1A rejects the input when it comes before the digit, though it may follow one. Two literals
  // are split because a hex escape takes in every hex digit after it: \x1A7 would be a single
  // escape.
  const std::vector<std::string> inputs = {"4\n",
                                           "0\n",
                                           "-3\n",
                                           "\n",
                                           "",
                                           "abc\n",
                                           "2147483648\n",
                                           "$100000000\n",
                                           "1.5\n",
                                           "- 5\n",
                                           "5x\n",
                                           "\xA0"
                                           "5\n",
                                           "$FFFFFFFF\n",
                                           "\x1A"
                                           "7\n",
                                           "-$FFFFFFFF\n",
                                           "4\r\n"};
  for (const auto& input : inputs) {
    SCOPED_TRACE("input \"" + input + "\"");
    const RunResult result = Run(input + "\n");
    // A rejected range also exits with 0, so only the console text and the untouched page tell it
    // from an accepted one.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, expected::GridpageUpToPrompt() + expected::GridpageAfterRejected());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.ReadFile("tm.htm"), earlier);
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
  }
}

TEST_F(GridpageTest, ShowsThePromptBeforeReadingAndWaitsForEnter) {
  // A shell's other child may leave a pipe non-blocking: its input is still
  // waited for. The flag is set with Perl, which every Debian system has, a
  // build chroot too.
  const std::string nonBlocking =
      "exec perl -MFcntl -e 'fcntl(STDIN, F_SETFL, fcntl(STDIN, F_GETFL, 0) | O_NONBLOCK) or die; "
      "exec {$ARGV[0]} @ARGV or die' ";
  for (const bool blocking : {true, false}) {
    if (!blocking && e2e::OnWindows()) continue;  // a POSIX descriptor flag
    SCOPED_TRACE(blocking ? "blocking input" : "non-blocking input");
    // Calls RunProgram directly because Run has no way to hold back the input. The fixture's dates
    // therefore stay empty, and only the console output is checked here, not the page.
    RunResult result =
        RunProgram({.command = (blocking ? "" : nonBlocking) + e2e::Command(e2e::kGridpage),
                    .directory = dir.Path(),
                    .input = "5\n",
                    .inputAfter = "Podaj zakres: "});
    // A prompt never shown is a hang: the input waits for it.
    ASSERT_FALSE(result.TimedOut()) << result;
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_EQ(result.out, expected::GridpageUpToPrompt() + expected::GridpageAfterAccepted());
  }
}

TEST_F(GridpageTest, ReplacesAReadOnlyOrSymlinkedEarlierPage) {
  dir.WriteFile("tm.htm", "read-only earlier page");
  fs::permissions(dir / "tm.htm", fs::perms::owner_read | fs::perms::group_read);
  ExpectAccepted(Run("5\n"), 5);
  // The earlier page had no write permission for its owner, so finding it here shows that the old
  // file's mode was not kept.
  EXPECT_NE(fs::status(dir / "tm.htm").permissions() & fs::perms::owner_write, fs::perms::none);

  // create_symlink fails if the name is taken, so the page from the first half has to go first.
  fs::remove(dir / "tm.htm");
  dir.WriteFile("elsewhere.htm", "not to be written through a link");
  fs::create_symlink("elsewhere.htm", dir / "tm.htm");
  ExpectAccepted(Run("6\n"), 6);
  // ExpectAccepted reads tm.htm through a link as readily as from a plain file, so it would pass
  // even if the page had gone into elsewhere.htm. This check and the next rule that out.
  EXPECT_FALSE(fs::is_symlink(dir / "tm.htm"));
  EXPECT_EQ(dir.ReadFile("elsewhere.htm"), "not to be written through a link");
  EXPECT_EQ(dir.Listing(), "elsewhere.htm\ntm.htm\n");
}

// The month is named by the locale for dates (LC_ALL, else LC_TIME, else
// LANG), in windows-1250 whatever the locale's code set and LC_CTYPE are.
TEST_F(GridpageTest, NamesTheMonthAsTheLocaleForDatesDoesInWindows1250) {
  SKIP_ON_WINDOWS("Wine takes its locale from the system, not from LOCPATH");
  const auto polishDate = testing_support::WithPolishMonth;
  const auto englishDate = [](std::string line) { return line; };
  struct Case {
    std::map<std::string, std::string> environment;
    std::function<std::string(std::string)> dateOf;
  };
  // An empty locale variable counts as unset, so LC_ALL="" lets LC_TIME or LANG decide. The
  // ISO-8859-2 cases expect the same bytes as the UTF-8 ones: the letter ź, for one, is 0xBC in
  // ISO-8859-2 but 0x9F in windows-1250.
  const Case cases[] = {
      {{{"LANG", "pl_PL.UTF-8"}, {"LC_ALL", ""}}, polishDate},
      {{{"LANG", "C"}, {"LC_TIME", "pl_PL.UTF-8"}, {"LC_ALL", ""}}, polishDate},
      {{{"LC_CTYPE", "pl_PL.ISO-8859-2"}, {"LC_TIME", "pl_PL.UTF-8"}, {"LC_ALL", ""}}, polishDate},
      {{{"LC_CTYPE", "C"}, {"LC_TIME", "pl_PL.ISO-8859-2"}, {"LC_ALL", ""}}, polishDate},
      {{{"LANG", "C"}, {"LC_TIME", ""}, {"LC_ALL", "pl_PL.UTF-8"}}, polishDate},
      {{{"LANG", "pl_PL.UTF-8"}, {"LC_TIME", "C"}, {"LC_ALL", ""}}, englishDate},
      {{{"LANG", "pl_PL.UTF-8"}, {"LC_TIME", "C"}, {"LC_ALL", "C"}}, englishDate},
  };
  // Taken by value because the cases are const and LOCPATH is added to the environment below,
  // after the description is built.
  for (auto [environment, dateOf] : cases) {
    std::string described;
    for (const auto& [name, value] : environment) described += name + "=" + value + " ";
    SCOPED_TRACE(described);
    environment["LOCPATH"] = TEST_LOCPATH;
    const RunResult result = Run("5\n", environment);
    EXPECT_EQ(result.exitCode, 0);
    // IsTablePage would compare with the unconverted dates, so the check is spelled out with both
    // dates passed through dateOf.
    EXPECT_TRUE(e2e::IsPageForEitherDate(
        dir.ReadFile("tm.htm"), dateOf(before_), dateOf(after_),
        [](const std::string& date) { return expected::TablePage(5, date); }));
  }
}

// Past 2 GiB a page needs more than one write; every byte must still be there.
TEST_F(GridpageTest, WritesAPageLargerThanTwoGibibytesWhole) {
#if defined(KWADREL_SANITIZE)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  // 8100 squared is 65,610,000 cells, each of 26 bytes plus one to eight digits, which takes the
  // page past 2 to the 31st bytes.
  constexpr int kRange = 8100;
  // A 32-bit program (a Pi's armhf) too: the page is never held whole.
  const RunResult result = Run(std::to_string(kRange) + "\n");
  ASSERT_EQ(result.exitCode, 0) << result;
  std::ifstream page(dir / "tm.htm", std::ios::binary);

  // Compares the next expected.size() bytes of the page with expected.
  std::uint64_t offset = 0;
  std::string got;
  // Reads on from where the stream stands, so calls must follow the order of the page. A failure
  // reports the offset and not the text, as one row is over 200 kB.
  const auto matches = [&](const std::string& expected) {
    got.resize(expected.size());
    page.read(got.data(), static_cast<std::streamsize>(got.size()));
    if (got != expected) {
      ADD_FAILURE() << "page differs within the " << expected.size() << " bytes at " << offset;
      return false;
    }
    offset += expected.size();
    return true;
  };

  // The opening's 13 lines carry the date of either side of the run.
  std::string opening;
  // getline drops the line feed, which is put back; the carriage return stays, as the stream is
  // binary. This leaves the stream at the first byte after the opening, where matches takes over.
  for (int line = 0; line < 13 && std::getline(page, got); ++line) opening += got + "\n";
  EXPECT_TRUE(opening == expected::Join(expected::Opening(before_)) ||
              opening == expected::Join(expected::Opening(after_)))
      << opening;
  offset = opening.size();
  std::string head =
      "<CENTER>\r\n<FONT NAME=\"Verdana\" SIZE=\"3\">\r\n"
      "<TABLE BORDER=\"1\" BGCOLOR=\"#FFFFFF\" STYLE=\"border-collapse: "
      "collapse\" bordercolor=\"#000000\">\r\n"
      "<TR WIDTH=\"20\" BGCOLOR=\"#99CCFF\" ALIGN=\"right\"><TD>&nbsp;</TD>\r\n";
  for (int j = 1; j <= kRange; ++j) {
    head += "    <TD>&nbsp;<B>" + std::to_string(j) + "</B>&nbsp;</TD>\r\n";
  }
  ASSERT_TRUE(matches(head + "</TR>\r\n"));
  char cell[64];
  // Builds and compares one row at a time, so the test never holds the whole page either.
  for (long long i = 1; i <= kRange; ++i) {
    std::string row =
        "<TR WIDTH=\"20\" BGCOLOR=\"white\" ALIGN=\"right\"><TD BGCOLOR=\"#99CCFF\">"
        "&nbsp;<B>" +
        std::to_string(i) + "</B>&nbsp</TD>\r\n";
    for (long long j = 1; j <= kRange; ++j) {
      // The longest cell is 26 + 8 = 34 characters, well within the buffer. snprintf's result
      // leaves out the terminating NUL, so exactly the cell's text is appended.
      const int length =
          std::snprintf(cell, sizeof cell, "    <TD>&nbsp;%lld&nbsp</TD>\r\n", i * j);
      row.append(cell, static_cast<std::size_t>(length));
    }
    // Stops at the first bad row, since a missing or extra byte would shift every later row and
    // make it fail too.
    ASSERT_TRUE(matches(row + "</TR>\r\n")) << "row " << i;
  }
  ASSERT_TRUE(matches("</TABLE></FONT>\r\n</CENTER>\r\n</BODY>\r\n</HTML>\r\n"));
  // Guards the test itself: if the range or the cell text shrank, the page might no longer cross
  // the 2 GiB mark.
  EXPECT_GT(offset, std::uint64_t{1} << 31);
  EXPECT_EQ(page.peek(), std::char_traits<char>::eof()) << "bytes after the page";
}

// The page goes to its file as it is made: a run takes the same memory
// for a page of 294 MB as for one of 7 KB, within a few MiB.
TEST_F(GridpageTest, TakesNoMoreMemoryForALargePageThanForASmallOne) {
#if defined(KWADREL_SANITIZE)
  GTEST_SKIP() << "the sanitizers' shadow memory grows with what the run touches";
#endif
  // The measuring program is this build's, and runs where its programs do:
  // under the emulator's launcher where there is one (not Wine's).
#ifdef KWADREL_EMULATOR_RUN
  const std::string measure = e2e::Command(PEAK_MEMORY_PATH);
#else
  const std::string measure = testing_support::ShellQuote(PEAK_MEMORY_PATH);
#endif
  // Kept apart from dir, so the measurements do not land in the directory where the program writes
  // its page.
  const ScratchDir peaks;
  // Runs the program under the measuring tool, which gets the path for its result first and then
  // the command to run. The result is read back as a number of KiB.
  const auto peakOf = [&](int range) -> std::uint64_t {
    const fs::path peak = peaks.Path() / std::to_string(range);
    const RunResult result =
        RunProgram({.command = measure + " " + testing_support::ShellQuote(peak.string()) + " " +
                               e2e::Command(e2e::kGridpage),
                    .directory = dir.Path(),
                    .input = std::to_string(range) + "\n\n"});
    EXPECT_EQ(result.exitCode, 0) << result;
    return std::stoull(testing_support::ReadWholeFile(peak));
  };
  const std::uint64_t small = peakOf(10);
  const std::uint64_t large = peakOf(3000);
  // The allowance is 8 × 1024 KiB, that is 8 MiB, far below the size of the larger page.
  EXPECT_LE(large, small + std::uint64_t{8} * 1024)
      << "KiB at N = 3000 against " << small << " at N = 10";
}

}  // namespace
