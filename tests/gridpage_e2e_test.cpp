// gridpage run whole, as a user runs it: the console dialogue and tm.htm.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "month_names.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::ShellQuote;

class GridpageTest : public ::testing::Test {
 protected:
  RunResult Run(const std::string& input, std::map<std::string, std::string> environment = {}) {
    before_ = expected::TodaysDateLine();
    RunResult result = RunProgram({.command = ShellQuote(e2e::kGridpage),
                                   .directory = dir.Path(),
                                   .input = input,
                                   .environment = std::move(environment)});
    after_ = expected::TodaysDateLine();
    EXPECT_FALSE(result.timedOut);
    return result;
  }

  ::testing::AssertionResult IsTablePage(int n) {
    return e2e::IsPageForEitherDate(
        dir.ReadFile("tm.htm"), before_, after_,
        [n](const std::string& date) { return expected::TablePage(n, date); });
  }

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

std::size_t LineCount(const std::string& page) {
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = page.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  return lines;
}

TEST_F(GridpageTest, WritesTheWholeDialogueAndPageForARange) {
  for (const int n : {5, 10, 12, 7, 23}) {
    const RunResult result = Run(std::to_string(n) + "\n\n");
    ExpectAccepted(result, n);
    const std::string page = dir.ReadFile("tm.htm");
    EXPECT_EQ(LineCount(page), static_cast<std::size_t>(n * n + 3 * n + 22));
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
  }
}

TEST_F(GridpageTest, PageForFiveEndsAsDocumented) {
  ExpectAccepted(Run("5\n\n"), 5);
  const std::string page = dir.ReadFile("tm.htm");
  EXPECT_EQ(LineCount(page), 62U);
  EXPECT_TRUE(
      page.ends_with("    <TD>&nbsp;25&nbsp</TD>\r\n</TR>\r\n</TABLE></FONT>\r\n"
                     "</CENTER>\r\n</BODY>\r\n</HTML>\r\n"));
}

TEST_F(GridpageTest, AcceptsEveryFormOfARangeThatTheRulesAllow) {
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
  const std::string earlier = "earlier page\r\n\xBF";
  dir.WriteFile("tm.htm", earlier);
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
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, expected::GridpageUpToPrompt() + expected::GridpageAfterRejected());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.ReadFile("tm.htm"), earlier);
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
  }
}

TEST_F(GridpageTest, ShowsThePromptBeforeReadingAndWaitsForEnter) {
  RunResult result = RunProgram({.command = ShellQuote(e2e::kGridpage),
                                 .directory = dir.Path(),
                                 .input = "5\n",
                                 .inputAfter = "Podaj zakres: "});
  ASSERT_FALSE(result.timedOut) << "the prompt never showed before input was read";
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, expected::GridpageUpToPrompt() + expected::GridpageAfterAccepted());
}

TEST_F(GridpageTest, ReplacesAReadOnlyOrSymlinkedEarlierPage) {
  dir.WriteFile("tm.htm", "read-only earlier page");
  fs::permissions(dir / "tm.htm", fs::perms::owner_read | fs::perms::group_read);
  ExpectAccepted(Run("5\n"), 5);
  EXPECT_NE(fs::status(dir / "tm.htm").permissions() & fs::perms::owner_write, fs::perms::none);

  fs::remove(dir / "tm.htm");
  dir.WriteFile("elsewhere.htm", "not to be written through a link");
  fs::create_symlink("elsewhere.htm", dir / "tm.htm");
  ExpectAccepted(Run("6\n"), 6);
  EXPECT_FALSE(fs::is_symlink(dir / "tm.htm"));
  EXPECT_EQ(dir.ReadFile("elsewhere.htm"), "not to be written through a link");
  EXPECT_EQ(dir.Listing(), "elsewhere.htm\ntm.htm\n");
}

TEST_F(GridpageTest, NamesTheMonthAsThePolishLocaleDoesInWindows1250) {
  const auto& polish = testing_support::kPolishMonths;
  const auto& english = testing_support::kEnglishMonths;
  const RunResult result =
      Run("5\n", {{"LOCPATH", POLISH_LOCPATH}, {"LANG", "pl_PL.UTF-8"}, {"LC_ALL", ""}});
  EXPECT_EQ(result.exitCode, 0);
  // Today's line with the English name swapped for the Polish one.
  const auto polishDate = [&](std::string line) {
    for (std::size_t m = 0; m < english.size(); ++m) {
      const auto at = line.find(" " + english[m] + " ");
      if (at != std::string::npos) return line.replace(at + 1, english[m].size(), polish[m]);
    }
    return line;
  };
  EXPECT_TRUE(e2e::IsPageForEitherDate(
      dir.ReadFile("tm.htm"), polishDate(before_), polishDate(after_),
      [](const std::string& date) { return expected::TablePage(5, date); }));
}

}  // namespace
