// SPDX-License-Identifier: MIT
// The programs at a real terminal: what has reached the screen after each
// step, before the next one; the screen as a person reads it; Ctrl-D and
// Ctrl-C at each prompt.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>

#include "e2e_support.h"
#include "terminal.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;
using testing_support::Terminal;

using e2e::kEarlier;

// The terminal turns each line feed the program writes into CR LF (ONLCR),
// so the program's CR LF arrives as CR CR LF.
std::string AsShown(const std::string& written) {
  std::string shown;
  for (const char c : written) {
    if (c == '\n') shown += '\r';
    shown += c;
  }
  return shown;
}

// The screen up to the range prompt, as a person reads it.
const std::string kScreenUpToPrompt =
    "--== Kwadrel (2012-10-11) ==--\n"
    "Autorzy: zespol Kwadrel\n"
    "\n"
    "\n"
    "     1   2   3   4   5\n"
    " 1   1   2   3   4   5\n"
    " 2   2   4   6   8  10\n"
    " 3   3   6   9  12  15\n"
    " 4   4   8  12  16  20\n"
    " 5   5  10  15  20  25\n"
    "\n"
    "\n"
    "Podaj zakres: ";

// Under Wine the program has a Windows console on the terminal, which draws
// its lines with control sequences of its own: the screen is compared there.
TEST(GridpageAtATerminal, ShowsEachStepBeforeWaitingForTheNextKey) {
  const ScratchDir dir;
  Terminal terminal("exec " + e2e::Command(e2e::kGridpage), dir.Path());

  // Banner, preview and prompt are all on the screen before the range is read.
  ASSERT_TRUE(terminal.WaitFor("Podaj zakres: ")) << terminal.Output();
  terminal.Settle();
  EXPECT_EQ(terminal.Screen(), kScreenUpToPrompt + "\n");
  if (!e2e::OnWindows()) {
    EXPECT_EQ(terminal.Output(), AsShown(expected::GridpageUpToPrompt()));
  }
  EXPECT_EQ(dir.Listing(), "");

  // The page is written before the final prompt shows.
  terminal.Type("12\r");
  ASSERT_TRUE(terminal.WaitFor("Nacisnij klawisz ENTER...")) << terminal.Output();
  e2e::RunDates dates;
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
  terminal.Type("\r");
  EXPECT_EQ(terminal.Wait(), 0);
  dates.Ended();
  EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("tm.htm"), 12));

  EXPECT_EQ(terminal.Screen(), kScreenUpToPrompt + "12\n\n\nNacisnij klawisz ENTER...\n\n");
}

TEST(GridpageAtATerminal, CtrlDAndCtrlCAtEachPromptEndTheRunCleanly) {
  // Seen under Wine 8: Ctrl-C ends the run with exit code 0 rather than
  // Windows' own, and after Ctrl-Z ENTER the run does not end.
  SKIP_ON_WINDOWS("its console's Ctrl-C and Ctrl-Z differ from Windows'");
  struct Case {
    std::string what;
    std::string beforeTheKey;  // typed first, and the prompt then waited for
    std::string key;
    int exitCode;
    bool pageWritten;
    std::string screenEnd;  // the last lines the screen shows
  };
  const Case cases[] = {
      // Ctrl-D is the end of input: no range, so the rejection, and the
      // final wait returns at once.
      {"Ctrl-D at the range prompt", "", "\x04", 0, false,
       "Podaj zakres: \nBLAD -?Podana wartosc jest za mala!\n"
       "       Nalezy podac wartosc minimum 5.\n\n\nNacisnij klawisz ENTER...\n"},
      {"Ctrl-C at the range prompt", "", "\x03", 128 + SIGINT, false, "Podaj zakres: ^C\n"},
      {"Ctrl-D at the final prompt", "12\r", "\x04", 0, true,
       "Podaj zakres: 12\n\n\nNacisnij klawisz ENTER...\n"},
      {"Ctrl-C at the final prompt", "12\r", "\x03", 128 + SIGINT, true,
       "Podaj zakres: 12\n\n\nNacisnij klawisz ENTER...^C\n"},
  };
  for (const auto& [what, beforeTheKey, key, exitCode, pageWritten, screenEnd] : cases) {
    SCOPED_TRACE(what);
    const ScratchDir dir;
    dir.WriteFile("tm.htm", kEarlier);
    Terminal terminal("exec " + e2e::Command(e2e::kGridpage), dir.Path());
    ASSERT_TRUE(terminal.WaitFor("Podaj zakres: "));
    if (!beforeTheKey.empty()) {
      terminal.Type(beforeTheKey);
      ASSERT_TRUE(terminal.WaitFor("Nacisnij klawisz ENTER..."));
    }
    terminal.Type(key);
    EXPECT_EQ(terminal.Wait(), exitCode);
    EXPECT_TRUE(terminal.Screen().ends_with(screenEnd)) << terminal.Screen();
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
    if (pageWritten) {
      EXPECT_NE(dir.ReadFile("tm.htm"), kEarlier);
    } else {
      EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
    }
  }
}

// A Windows console's Ctrl-C goes to the program's handler, which removes a
// temporary file and lets the system end the run (with exit code 0 under
// Wine 8, which has no Ctrl-C exit code of its own).
TEST(GridpageAtATerminal, CtrlCEndsTheRunInAWindowsConsole) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "a Windows console under Wine; Linux is the case above";
  const ScratchDir dir;
  dir.WriteFile("tm.htm", kEarlier);
  Terminal terminal("exec " + e2e::Command(e2e::kGridpage), dir.Path());
  ASSERT_TRUE(terminal.WaitFor("Podaj zakres: "));
  terminal.Type("\x03");
  EXPECT_NE(terminal.Wait(), Terminal::kStillRunning) << "Ctrl-C did not end the run";
  EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
}

// Started by a double click, a program is the only one on its console, whose
// window closes the moment the run ends: slidechain's last lines and any
// failure report then stay until ENTER. Started from a command prompt (here
// cmd /c), which keeps its window, nothing waits. Under Wine a program
// started at a terminal is the only one on its console, as Explorer's is.
TEST(WindowsConsoleWindow, StaysOpenUntilEnterOnlyWhereItIsTheProgramsOwn) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "a Windows console under Wine; Linux never waits";
  struct Case {
    std::string what;
    bool ownWindow;
    std::string program;
    std::string input;  // typed once the program asks
    bool fails;
  };
  const Case cases[] = {
      {"slidechain in a window of its own", true, e2e::kSlidechain, "", false},
      {"slidechain from a command prompt", false, e2e::kSlidechain, "", false},
      {"a failure in a window of its own", true, e2e::kGridpage, "5\r", true},
      {"a failure from a command prompt", false, e2e::kGridpage, "5\r", true},
  };
  for (const auto& [what, ownWindow, program, input, fails] : cases) {
    SCOPED_TRACE(what);
    const ScratchDir dir;
    if (fails) fs::create_directory(dir / "tm.htm");
    const std::string command =
        ownWindow
            ? e2e::Command(program)
            : e2e::Command("cmd") + " /c " + testing_support::ShellQuote(e2e::ShownPath(program));
    Terminal terminal("exec " + command, dir.Path());
    if (!input.empty()) {
      ASSERT_TRUE(terminal.WaitFor("Podaj zakres: "));
      // Until the console reads, the terminal is not yet in its raw mode.
      terminal.Settle();
      terminal.Type(input);
    }
    if (ownWindow) {
      ASSERT_TRUE(terminal.WaitFor("Nacisnij klawisz ENTER...")) << terminal.Screen();
      terminal.Settle();
      EXPECT_FALSE(terminal.Ended()) << "the window would have closed";
      terminal.Type("\r");
    }
    EXPECT_EQ(terminal.Wait(), fails ? 1 : 0) << terminal.Screen();
    if (fails) {
      EXPECT_NE(terminal.Screen().find("Exception EFCreateError"), std::string::npos)
          << terminal.Screen();
    } else {
      EXPECT_TRUE(fs::exists(dir / "100.htm"));
    }
    if (!ownWindow) {
      EXPECT_EQ(terminal.Screen().find("Nacisnij"), std::string::npos) << terminal.Screen();
    }
  }
}

// The banner is on the screen while the first page is still being saved,
// not held back until all 100 pages are written.
// The fault environment that holds each page back while hold exists.
std::map<std::string, std::string> HoldingTheFirstPage(const fs::path& hold) {
  auto environment = e2e::FaultEnvironment("hold-rename");
  environment["KWADREL_FAULT_HOLD"] = hold.string();
  return environment;
}

TEST(SlidechainAtATerminal, ShowsTheBannerBeforeWritingThePages) {
  SKIP_ON_WINDOWS("holding the first page back takes a preloaded POSIX library");
  const ScratchDir dir;
  dir.WriteFile("hold", "");
  Terminal terminal("exec " + e2e::Command(e2e::kSlidechain), dir.Path(),
                    HoldingTheFirstPage(dir / "hold"));
  EXPECT_TRUE(terminal.WaitFor("--== Kwadrel (2012-11-08) ==--\nAutorzy: zespol Kwadrel\n\n"))
      << terminal.Output();
  EXPECT_FALSE(fs::exists(dir / "001.htm"));  // the first page's rename is held
  fs::remove(dir / "hold");
  EXPECT_EQ(terminal.Wait(), 0);
  EXPECT_EQ(terminal.Output(), AsShown(expected::SlidechainConsole()));
  EXPECT_TRUE(fs::exists(dir / "100.htm"));
}

}  // namespace
