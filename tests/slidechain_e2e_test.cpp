// SPDX-License-Identifier: MIT
// slidechain run whole: the banner and the 100 chained pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::ShellQuote;

// Runs slidechain in a scratch directory and compares its exit code, console output and the files
// it leaves with what is expected. Tests start it through Run, or call RunProgram themselves when
// the command needs a limit set first or another environment. IsSlide accepts a page dated by
// either clock reading around the run, so both readings must be taken before it is called. The
// failure tests first fill the directory with old pages, which tells a replaced page from an
// untouched one.
std::string PageName(int k) {
  char name[16];
  // Zero padding keeps name order equal to page order, with 009.htm ahead of 010.htm, and the
  // expected listings are built in that order.
  std::snprintf(name, sizeof name, "%03d.htm", k);
  return name;
}

// The names of all 100 pages, a line each, as ScratchDir::Listing shows them.
std::string EveryPageName() {
  std::string names;
  for (int k = 1; k <= 100; ++k) names += PageName(k) + "\n";
  return names;
}

// Each line of text once, where it first comes: the faults that fired, of
// which some fire for every page.
std::string FirstOfEachLine(const std::string& text) {
  std::vector<std::string> seen;
  std::string lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (std::find(seen.begin(), seen.end(), line) == seen.end()) {
      lines += line + "\n";
      seen.push_back(std::move(line));
    }
    at = end + 1;
  }
  return lines;
}

class SlidechainTest : public ::testing::Test {
 protected:
  // suffix: redirections after the program.
  RunResult Run(const std::string& suffix = "",
                const std::map<std::string, std::string>& environment = {}) {
    // The program dates its pages at some moment between this reading and the one after the run,
    // so a run over midnight may rightly show either date.
    before_ = expected::TodaysDateLine();
    RunResult result = RunProgram({.command = e2e::Command(e2e::kSlidechain) + suffix,
                                   .directory = dir.Path(),
                                   .environment = environment});
    after_ = expected::TodaysDateLine();
    EXPECT_FALSE(result.TimedOut()) << result;
    return result;
  }

  ::testing::AssertionResult IsSlide(int k) {
    return e2e::IsPageForEitherDate(
        dir.ReadFile(PageName(k)), before_, after_,
        [k](const std::string& date) { return expected::SlidePage(k, date); });
  }

  ScratchDir dir;
  // Date lines from around the latest run, empty until Run or the test itself sets them; IsSlide
  // depends on both.
  std::string before_;
  std::string after_;
};

TEST_F(SlidechainTest, WritesTheBannerAndAllHundredPagesExactly) {
  // A file that is not a page must survive the run, and its name sorts after the numbered pages in
  // the listing.
  dir.WriteFile("notes.txt", "the user's own file");
  const RunResult result = Run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, expected::SlidechainConsole());
  EXPECT_EQ(result.err, "");
  std::string listing;
  for (int k = 1; k <= 100; ++k) {
    EXPECT_TRUE(IsSlide(k)) << PageName(k);
    listing += PageName(k) + "\n";
  }
  EXPECT_EQ(dir.Listing(), listing + "notes.txt\n");
  EXPECT_EQ(dir.ReadFile("notes.txt"), "the user's own file");
}

// slidechain reads nothing: a closed or missing standard input is no matter,
// and no page takes the place of a closed descriptor.
TEST_F(SlidechainTest, WritesEveryPageWithStandardInputClosed) {
  // The shell closes descriptor 0 here; POSIX gives a newly opened file the lowest free number, so
  // a page could otherwise land on it.
  const RunResult result = Run(" <&-");
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.out, expected::SlidechainConsole());
  EXPECT_EQ(dir.Listing(), EveryPageName());
  EXPECT_TRUE(IsSlide(1));
  EXPECT_TRUE(IsSlide(100));
}

TEST_F(SlidechainTest, ChainsThePagesAndShowsTheirProducts) {
  ASSERT_EQ(Run().exitCode, 0);
  // Including the closing head tag also pins the refresh as the last line of the head.
  const auto refresh = [](const std::string& next) {
    return "<META HTTP-EQUIV=\"refresh\" CONTENT=\"1; URL=" + next + "\">\r\n</HEAD>";
  };
  // The pairs cover the carries from 9 to 10 and from 99 to 100, a plain step, and the wrap from
  // the last page to the first.
  EXPECT_NE(dir.ReadFile("009.htm").find(refresh("010.htm")), std::string::npos);
  EXPECT_NE(dir.ReadFile("023.htm").find(refresh("024.htm")), std::string::npos);
  EXPECT_NE(dir.ReadFile("099.htm").find(refresh("100.htm")), std::string::npos);
  EXPECT_NE(dir.ReadFile("100.htm").find(refresh("001.htm")), std::string::npos);
  // Page k shows (k - 1) / 10 + 1 times (k - 1) % 10 + 1: for page 23 that is 22 / 10 + 1 = 3 and
  // 22 % 10 + 1 = 3, and page 91 starts the last row with 10 * 1.
  EXPECT_NE(dir.ReadFile("001.htm").find("<B>1 * 1 = 1</B>"), std::string::npos);
  EXPECT_NE(dir.ReadFile("023.htm").find("<B>3 * 3 = 9</B></FONT></CENTER>"), std::string::npos);
  EXPECT_NE(dir.ReadFile("091.htm").find("<B>10 * 1 = 10</B>"), std::string::npos);
  EXPECT_NE(dir.ReadFile("100.htm").find("<B>10 * 10 = 100</B>"), std::string::npos);
}

TEST_F(SlidechainTest, ReplacesAReadOnlyEarlierPage) {
  dir.WriteFile("050.htm", "old slide");
  // An ordinary user cannot open this file for writing, so writing straight into the old page
  // would fail.
  fs::permissions(dir / "050.htm", fs::perms::owner_read);
  ASSERT_EQ(Run().exitCode, 0);
  EXPECT_TRUE(IsSlide(50));
}

TEST_F(SlidechainTest, AFailureMidChainKeepsWhatCameBeforeAndAfter) {
  for (int k = 1; k <= 100; ++k) dir.WriteFile(PageName(k), "old " + PageName(k));
  // A directory under the page's name makes creating that one page fail, while its neighbours can
  // still be written.
  fs::remove(dir / "050.htm");
  fs::create_directory(dir / "050.htm");
  const RunResult result = Run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, expected::SlidechainConsole());
  EXPECT_TRUE(e2e::IsReport(result.err, "EFCreateError", e2e::ModuleOf(e2e::kSlidechain),
                            "Cannot create file \"" + e2e::ShownPath(dir / "050.htm") + "\". " +
                                (e2e::OnWindows() ? "Access denied." : "Is a directory.")));
  // Pages 1 to 49 must be new and 51 to 100 old: the run stops at the first failure but keeps the
  // pages finished before it.
  for (int k = 1; k < 50; ++k) EXPECT_TRUE(IsSlide(k)) << PageName(k);
  EXPECT_TRUE(fs::is_directory(dir / "050.htm"));
  for (int k = 51; k <= 100; ++k) EXPECT_EQ(dir.ReadFile(PageName(k)), "old " + PageName(k));
  EXPECT_EQ(dir.Listing(), EveryPageName());  // no temporary file left
}

// An interrupt while the waiting pages are moved into place takes effect
// between two moves: the pages moved so far are new, the rest keep what they
// had, and no temporary file is left, named (no unnamed files, as on FAT) or
// not. The fault library holds the run in a move, where the signal comes.
TEST_F(SlidechainTest, AnInterruptWhileThePagesAreMovedKeepsTheMovedOnesNewAndTheRestEarlier) {
  SKIP_ON_WINDOWS("POSIX signals; Windows console events need a console, which Wine gives no pipe");
  const ScratchDir holding;
  const fs::path hold = holding / "hold";
  const fs::path fired = holding / "fired";
  const struct {
    std::string fault;
    std::string fired;
    int movedBefore;  // the moves made before the one held
  } cases[] = {
      {"hold-rename", "hold-rename\n", 0},
      {"hold-rename", "hold-rename\n", 49},
      {"hold-rename,no-unnamed-files", "no-unnamed-files\nhold-rename\n", 0},
      {"hold-rename,no-unnamed-files", "no-unnamed-files\nhold-rename\n", 49},
  };
  for (const auto& [fault, firedThere, movedBefore] : cases) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(fault + " after " + std::to_string(movedBefore) + " moves, signal " +
                   std::to_string(signalNumber));
      for (int k = 1; k <= 100; ++k) dir.WriteFile(PageName(k), "old " + PageName(k));
      holding.WriteFile("hold", "");
      fs::remove(holding / "hold.reached");
      fs::remove(fired);
      auto environment = e2e::FaultEnvironment(fault, fired);
      environment["KWADREL_FAULT_HOLD"] = hold.string();
      environment["KWADREL_FAULT_RENAMES_FIRST"] = std::to_string(movedBefore);
      // The shell's background jobs ignore SIGINT; a user's program at a
      // terminal does not.
      const std::string command = "env --default-signal=INT " + e2e::Command(e2e::kSlidechain) +
                                  " >/dev/null & pid=$!\n" + e2e::UntilHeld(hold) + "kill -" +
                                  std::to_string(signalNumber) + " $pid; rm " +
                                  ShellQuote(hold.string()) + "; wait $pid";
      before_ = expected::TodaysDateLine();
      const RunResult result =
          RunProgram({.command = command, .directory = dir.Path(), .environment = environment});
      after_ = expected::TodaysDateLine();
      EXPECT_FALSE(result.TimedOut()) << result;
      EXPECT_EQ(result.exitCode, 128 + signalNumber) << result;
      // The move held was under way: it is made before the signal is taken.
      const int moved = movedBefore + 1;
      for (int k = 1; k <= moved; ++k) EXPECT_TRUE(IsSlide(k)) << PageName(k);
      for (int k = moved + 1; k <= 100; ++k) {
        EXPECT_EQ(dir.ReadFile(PageName(k)), "old " + PageName(k));
      }
      EXPECT_EQ(dir.Listing(), EveryPageName());
      EXPECT_EQ(FirstOfEachLine(testing_support::ReadWholeFile(fired)), firedThere);
    }
  }
}

TEST_F(SlidechainTest, AShortWriteKeepsTheEarlierPageAndTouchesNoLaterOne) {
  SKIP_ON_WINDOWS("Wine itself is ended by SIGXFSZ at a POSIX file size limit");
  for (int k = 1; k <= 100; ++k) dir.WriteFile(PageName(k), "old " + PageName(k));
  // No file may grow at all under this limit.
  const RunResult result = RunProgram(
      {.command = "ulimit -f 0; " + e2e::Command(e2e::kSlidechain), .directory = dir.Path()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", e2e::ModuleOf(e2e::kSlidechain),
                            "Stream write error."));
  // Even the first page must hold its old text, so a failed write may not have emptied or cut the
  // existing file.
  for (int k = 1; k <= 100; ++k) EXPECT_EQ(dir.ReadFile(PageName(k)), "old " + PageName(k));
  EXPECT_EQ(dir.Listing(), EveryPageName());
}

// The pages wait open until they are put on the disk together; where the
// process may hold few files, a batch is as many as it can, every page new.
TEST_F(SlidechainTest, FewFileHandlesStillMakeEveryPage) {
  SKIP_ON_WINDOWS("a POSIX limit on open files");
#ifdef KWADREL_EMULATOR_RUN
  GTEST_SKIP() << "the limit binds the emulator too, whose own files it cannot know";
#endif
#if defined(KWADREL_SANITIZE)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (a pipe to check memory)";
#endif
  const ScratchDir log;
  const fs::path fired = log / "fired";
  // The standard three, the pages' directory, a page, its move and one
  // spare; and more.
  for (const int handles : {7, 10, 20, 104}) {
    for (const std::string fault : {"", "no-unnamed-files"}) {
      fs::remove(fired);
      SCOPED_TRACE(std::to_string(handles) + " handles " + fault);
      for (int k = 1; k <= 100; ++k) dir.WriteFile(PageName(k), "old " + PageName(k));
      const std::string limit = std::to_string(handles);
      before_ = expected::TodaysDateLine();
      const RunResult result =
          RunProgram({.command = "ulimit -n " + limit + " && [ \"$(ulimit -n)\" = " + limit +
                                 " ] || exit 97; " + e2e::Command(e2e::kSlidechain),
                      .directory = dir.Path(),
                      .environment = fault.empty() ? std::map<std::string, std::string>{}
                                                   : e2e::FaultEnvironment(fault, fired)});
      after_ = expected::TodaysDateLine();
      EXPECT_EQ(result.exitCode, 0) << result;
      if (!fault.empty()) {
        EXPECT_TRUE(fs::exists(fired) && testing_support::ReadWholeFile(fired).starts_with(fault))
            << "the fault never fired";
      }
      for (int k = 1; k <= 100; ++k) EXPECT_TRUE(IsSlide(k)) << PageName(k);
      EXPECT_EQ(dir.Listing(), EveryPageName());
    }
  }
}

TEST_F(SlidechainTest, AClosedStandardOutputEndsTheRunBeforeAnyPage) {
  const RunResult result = RunProgram({.command = e2e::Command(e2e::kSlidechain) + " >&-",
                                       .directory = dir.Path(),
                                       .environment = e2e::NothingPreloaded()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(
      e2e::IsReport(result.err, "EInOutError", e2e::ModuleOf(e2e::kSlidechain), "I/O error 105."));
  // Wine hands a closed descriptor over as a handle that looks open until it
  // is written to, at the end of the run; Linux and Windows see it at once.
  if (!e2e::OnWindows()) {
    // An empty listing shows that the run ended before it created even the first page.
    EXPECT_EQ(dir.Listing(), "");
  }
}

}  // namespace
