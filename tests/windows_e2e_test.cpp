// SPDX-License-Identifier: MIT
// What only the Windows build shows: a Polish Windows (code pages 1250 and
// 852) under Wine, with its month names and the report in the console's
// code page, in a folder with Polish letters.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "drive_letter.h"
#include "e2e_support.h"
#include "month_names.h"
#include "terminal.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;

// A Polish Windows under Wine needs the system's Polish locale.
#define SKIP_UNLESS_UNDER_POLISH_WINE()                                                        \
  do {                                                                                         \
    if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";           \
    if (!e2e::HasPolishLocale()) {                                                             \
      GTEST_SKIP() << "no pl_PL.UTF-8 locale on this machine (scripts/deps windows makes it)"; \
    }                                                                                          \
  } while (false)

// "Łódź" in UTF-8, a folder's name of Polish letters.
const std::string kLodz =
    "\xC5\x81\xC3\xB3"
    "d\xC5\xBA";

TEST(WindowsUnderPolishWine, ReportsInTheConsoleCodePageAndNamesMonthsInWindows1250) {
  SKIP_UNLESS_UNDER_POLISH_WINE();
  const ScratchDir dir;
  const fs::path folder = dir /
                          "\xC5\x81\xC3\xB3"
                          "d\xC5\xBA";  // "Łódź" in UTF-8
  fs::create_directories(folder / "tm.htm");
  dir.WriteFile(
      "\xC5\x81\xC3\xB3"
      "d\xC5\xBA/tm.htm/inside",
      "kept");
  const auto run = [&] {
    return RunProgram({.command = e2e::Command(e2e::kGridpage),
                       .directory = folder,
                       .input = "5\n\n",
                       .environment = {{"LANG", "pl_PL.UTF-8"}, {"LC_ALL", ""}}});
  };

  // The path and the system's Polish reason in code page 852.
  const RunResult refused = run();
  EXPECT_EQ(refused.exitCode, 1);
  std::string shownFolder = e2e::ShownPath(dir.Path());
  shownFolder +=
      "\\\x9D\xA2"
      "d\xAB";  // "Łódź" in code page 852
  EXPECT_TRUE(e2e::IsReport(
      refused.err, "EFCreateError", "gridpage.exe",
      "Cannot create file \"" + shownFolder + "\\tm.htm\". Odm\xA2wiono dost\xA9pu."));
  EXPECT_EQ(testing_support::ScratchDir::ListingOf(folder), "tm.htm\n");

  // The month by itself, as Windows names it, in windows-1250.
  fs::remove_all(folder / "tm.htm");
  const std::string before = expected::TodaysDateLine();
  const RunResult accepted = run();
  const std::string after = expected::TodaysDateLine();
  EXPECT_EQ(accepted.exitCode, 0);
  EXPECT_EQ(accepted.out, expected::GridpageUpToPrompt() + expected::GridpageAfterAccepted());
  const auto polishDate = testing_support::WithPolishMonth;
  EXPECT_TRUE(e2e::IsPageForEitherDate(
      testing_support::ReadWholeFile(folder / "tm.htm"), polishDate(before), polishDate(after),
      [](const std::string& date) { return expected::TablePage(5, date); }));
  EXPECT_EQ(testing_support::ScratchDir::ListingOf(folder), "tm.htm\n");
}

// What the console shows once gridpage, started by cmd /c in folder after
// setting (a chcp, say), was refused its page there (a directory tm.htm).
std::string ConsoleAfterARefusal(const fs::path& folder, const std::string& setting) {
  testing_support::Terminal terminal(
      "exec " + e2e::Command("cmd") + " /c " +
          testing_support::ShellQuote(setting + e2e::ShownPath(e2e::kGridpage)),
      folder, {{"LANG", "pl_PL.UTF-8"}, {"LC_ALL", ""}});
  if (!terminal.WaitFor("Podaj zakres: ")) {
    ADD_FAILURE() << "no prompt: " << terminal.Screen();
    return "";
  }
  terminal.Settle();
  terminal.Type("5\r");
  EXPECT_EQ(terminal.Wait(), 1) << terminal.Screen();
  std::string shown = terminal.Screen();
  std::erase(shown, '\n');  // the console breaks lines at its width, 80 columns
  return shown;
}

// A page that another program holds open past the wait (a browser, an
// editor, a virus scanner), whatever that program shares: the run says the
// page is in use, in Polish as the system says it, in the OEM code page 852
// in which a pipe is read, and keeps the earlier page.
TEST(WindowsUnderPolishWine, ReportsAPageHeldByAnotherProgramAsInUse) {
  SKIP_UNLESS_UNDER_POLISH_WINE();
  const char* holder = std::getenv("KWADREL_HOLD_OPEN");
  ASSERT_NE(holder, nullptr) << "KWADREL_HOLD_OPEN names no program that holds a file open";
  const std::pair<const char*, const char*> sharings[] = {
      {"sharing nothing", "none"},
      {"sharing reading", "r"},
      {"sharing reading, writing and deletion", "rwd"},
  };
  for (const auto& [what, sharing] : sharings) {
    SCOPED_TRACE(what);
    const ScratchDir dir;
    dir.WriteFile("tm.htm", e2e::kEarlier);
    // Held until the run has ended, past the second that it waits.
    const ScratchDir holding;
    const RunResult result = RunProgram(
        {.command =
             e2e::Command(holder) + " tm.htm " + sharing + " " +
             testing_support::ShellQuote(e2e::ShownPath(holding / "release")) + " >" +
             testing_support::ShellQuote((holding / "held").string()) +
             " & holder=$!\n"
             "until grep -q held " +
             testing_support::ShellQuote((holding / "held").string()) +
             " 2>/dev/null; do\n"
             "  kill -0 $holder 2>/dev/null || { echo 'the page was never held' >&2; exit 99; }\n"
             "  sleep 0.01\n"
             "done\n" +
             e2e::Command(e2e::kGridpage) + "; status=$?\n" + "touch " +
             testing_support::ShellQuote((holding / "release").string()) +
             "; wait $holder; exit $status",
         .directory = dir.Path(),
         .input = "5\n\n",
         .environment = {{"LANG", "pl_PL.UTF-8"}, {"LC_ALL", ""}}});
    EXPECT_EQ(result.exitCode, 1) << result;
    EXPECT_EQ(result.out, expected::GridpageUpToPrompt());
    // "Naruszenie współdzielenia." in code page 852.
    EXPECT_TRUE(e2e::IsReport(result.err, "EFCreateError", "gridpage.exe",
                              "Cannot create file \"" + e2e::ShownPath(dir / "tm.htm") +
                                  "\". Naruszenie wsp\xA2\x88"
                                  "dzielenia."));
    EXPECT_EQ(dir.ReadFile("tm.htm"), e2e::kEarlier);
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
  }
}

// A console whose code page a script or the user set (chcp) shows the
// report in that code page, not in the OEM one that it started with: the
// terminal, which Wine's console writes to in UTF-8, then shows the Polish
// letters of the path and of the reason as they are.
TEST(WindowsUnderPolishWine, ReportsInTheCodePageTheConsoleWasSetTo) {
  SKIP_UNLESS_UNDER_POLISH_WINE();
  const std::string lodz = kLodz;
  for (const std::string setting : {"", "chcp 65001 >nul & ", "chcp 1250 >nul & "}) {
    SCOPED_TRACE(setting.empty() ? "as the console starts (852)" : setting);
    const ScratchDir dir;
    fs::create_directories(dir / lodz / "tm.htm");
    const std::string shown = ConsoleAfterARefusal(dir / lodz, setting);
    const std::string reason = "Cannot create file \"" + e2e::ShownPath(dir / lodz / "tm.htm") +
                               "\". Odm\xC3\xB3wiono dost\xC4\x99pu.";
    EXPECT_NE(shown.find(reason), std::string::npos) << shown;
  }
}

// A folder named in letters that the ANSI code page lacks ("Олена東京"
// under a Polish Windows) is shown in a UTF-8 console (chcp 65001) as it
// is named, not as question marks.
TEST(WindowsUnderPolishWine, ShowsAFolderNamedBeyondTheAnsiCodePageInAUtf8Console) {
  SKIP_UNLESS_UNDER_POLISH_WINE();
  const std::string folder =
      "\xD0\x9E\xD0\xBB\xD0\xB5\xD0\xBD\xD0\xB0\xE6\x9D\xB1\xE4\xBA\xAC";  // "Олена東京"
  const ScratchDir dir;
  fs::create_directories(dir / folder / "tm.htm");
  const std::string shown = ConsoleAfterARefusal(dir / folder, "chcp 65001 >nul & ");
  const std::string reason = "Cannot create file \"" + e2e::ShownPath(dir / folder / "tm.htm") +
                             "\". Odm\xC3\xB3wiono dost\xC4\x99pu.";
  EXPECT_NE(shown.find(reason), std::string::npos) << shown;
  EXPECT_EQ(testing_support::ScratchDir::ListingOf(dir / folder), "tm.htm\n");
}

// Standard error alone says in which code page its report is read, whatever
// standard output is: in a console set to UTF-8 (chcp 65001), a report on
// the console is in UTF-8 though standard output goes to a file, and a
// report that goes to a file is in the OEM code page (852), as a file is
// read, though standard output is the console.
TEST(WindowsUnderPolishWine, ReportsInTheCodePageOfStandardErrorNotOfStandardOutput) {
  SKIP_UNLESS_UNDER_POLISH_WINE();
  const std::string lodz = kLodz;
  for (const bool errorToFile : {false, true}) {
    SCOPED_TRACE(errorToFile ? "standard error to a file" : "standard output to a file");
    const ScratchDir dir;
    fs::create_directories(dir / lodz / "tm.htm");
    dir.WriteFile("in.txt", "5\r\n");
    const std::string redirection = errorToFile ? " 2>..\\err.txt" : " >..\\out.txt";
    testing_support::Terminal terminal(
        "exec " + e2e::Command("cmd") + " /c " +
            testing_support::ShellQuote("chcp 65001 >nul & " + e2e::ShownPath(e2e::kGridpage) +
                                        " <..\\in.txt" + redirection),
        dir / lodz, {{"LANG", "pl_PL.UTF-8"}, {"LC_ALL", ""}});
    EXPECT_EQ(terminal.Wait(), 1) << terminal.Screen();
    std::string shown = terminal.Screen();
    std::erase(shown, '\n');  // the console breaks lines at its width, 80 columns
    if (errorToFile) {
      const std::string path = e2e::ShownPath(dir.Path()) +
                               "\\\x9D\xA2"
                               "d\xAB\\tm.htm";  // "Łódź" in code page 852
      EXPECT_TRUE(e2e::IsReport(dir.ReadFile("err.txt"), "EFCreateError", "gridpage.exe",
                                "Cannot create file \"" + path + "\". Odm\xA2wiono dost\xA9pu."));
      EXPECT_NE(shown.find("Podaj zakres: "), std::string::npos) << terminal.Screen();
    } else {
      const std::string reason = "Cannot create file \"" + e2e::ShownPath(dir / lodz / "tm.htm") +
                                 "\". Odm\xC3\xB3wiono dost\xC4\x99pu.";
      EXPECT_NE(shown.find(reason), std::string::npos) << terminal.Screen();
      EXPECT_EQ(dir.ReadFile("out.txt"), expected::GridpageUpToPrompt());
    }
    EXPECT_EQ(testing_support::ScratchDir::ListingOf(dir / lodz), "tm.htm\n");
  }
}

// What a killed run left in a folder with Polish letters goes with the next
// run there, on an English Windows too, whose ANSI code page has no "Ł":
// the names the clean-up finds and those it removes are one. (Wine names
// the files in UTF-8, as the locale says.)
TEST(WindowsCleanUp, RemovesTheTemporariesLeftInAFolderNamedLodz) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";
  const ScratchDir dir;
  const fs::path folder = dir /
                          "\xC5\x81\xC3\xB3"
                          "d\xC5\xBA";  // "Łódź" in UTF-8
  fs::create_directories(folder);
  for (const std::string name : {".tm.htm.5-7.tmp", ".050.htm.5-8.tmp"}) {
    testing_support::WriteWholeFile(folder / name, "left by a killed run");
  }
  e2e::RunDates dates;
  const RunResult result = RunProgram({.command = e2e::Command(e2e::kGridpage),
                                       .directory = folder,
                                       .input = "5\n\n",
                                       .environment = {{"LC_ALL", "C.UTF-8"}}});
  dates.Ended();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(folder / "tm.htm"), 5));
  EXPECT_EQ(testing_support::ScratchDir::ListingOf(folder), "tm.htm\n");
}

// In a pipe that Windows makes itself (cmd's "|"), the writer's close shows
// as a broken pipe: that is the end of input, here the final ENTER.
TEST(WindowsPipes, APipeWhoseWriterHasClosedIsTheEndOfInput) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";
  const ScratchDir dir;
  e2e::RunDates dates;
  const RunResult result = RunProgram(
      {.command = e2e::Command("cmd") + " /c " +
                  testing_support::ShellQuote("echo 12| " + e2e::ShownPath(e2e::kGridpage)),
       .directory = dir.Path()});
  dates.Ended();
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.out, expected::GridpageUpToPrompt() + expected::GridpageAfterAccepted());
  EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("tm.htm"), 12));
}

}  // namespace

namespace {

// Anyone who may write into a shared folder may plant a link named like a
// dead run's temporary: the clean-up removes the link's name at most, never
// the file it leads to (Wine shows such a link as no reparse point).
TEST(WindowsCleanUp, NeverRemovesAFileThroughALinkNamedAsATemporary) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";
  const ScratchDir dir;
  fs::create_directories(dir / "share");
  fs::create_directories(dir / "private");
  dir.WriteFile("private/notes.txt", "the teacher's notes");
  for (const std::string name : {".tm.htm.5-7.tmp", ".050.htm.5-7.tmp"}) {
    fs::create_symlink("../private/notes.txt", dir / "share" / name);
  }
  const RunResult gridpage = RunProgram(
      {.command = e2e::Command(e2e::kGridpage), .directory = dir / "share", .input = "5\n\n"});
  EXPECT_EQ(gridpage.exitCode, 0) << gridpage;
  const RunResult slidechain =
      RunProgram({.command = e2e::Command(e2e::kSlidechain), .directory = dir / "share"});
  EXPECT_EQ(slidechain.exitCode, 0) << slidechain;
  EXPECT_EQ(dir.ReadFile("private/notes.txt"), "the teacher's notes");
}

using testing_support::DriveLetter;

// The names of every slide and of the table page, as a listing shows them.
std::string EveryPageName() {
  std::string names;
  for (int k = 1; k <= 100; ++k) names += e2e::SlideName(k) + "\n";
  return names + "tm.htm\n";
}

// What a dead run left goes with the next run however the folder is
// reached: through a link to it, or by a drive letter that maps a folder
// above it, as a mapped network drive or a SUBST drive does, or by a path
// that such a drive letter maps too: the system names the open files
// otherwise than the run names the folder.
TEST(WindowsCleanUp, RemovesTheTemporariesLeftInAFolderReachedByAnotherName) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";
  const ScratchDir dir;
  fs::create_directories(dir / "droot");
  fs::create_directory_symlink("droot/sub", dir / "link");
  const DriveLetter drive(dir / "droot");
  ASSERT_FALSE(drive.Name().empty()) << "no drive letter free in Wine's prefix";
  const std::pair<const char*, std::string> ways[] = {
      {"through a link", e2e::ShownPath(dir / "link")},
      {"by a drive letter", drive.Name() + "\\sub"},
      // Wine names an open file by the drive letter, where one maps it.
      {"by its own path, which a drive letter maps too", e2e::ShownPath(dir / "droot/sub")},
  };
  for (const auto& [how, folder] : ways) {
    SCOPED_TRACE(how);
    fs::remove_all(dir / "droot/sub");
    fs::create_directory(dir / "droot/sub");
    for (const auto& [program, input, listing] :
         {std::tuple{e2e::kGridpage, "5\n\n", std::string("tm.htm\n")},
          std::tuple{e2e::kSlidechain, "", EveryPageName()}}) {
      SCOPED_TRACE(program);
      for (const std::string name : {".tm.htm.5-7.tmp", ".050.htm.5-7.tmp"}) {
        dir.WriteFile("droot/sub/" + name, "left by a killed run");
      }
      const RunResult result =
          RunProgram({.command = e2e::Command("cmd") + " /c " +
                                 testing_support::ShellQuote("cd /d " + folder + " & " +
                                                             e2e::ShownPath(program)),
                      .directory = dir.Path(),
                      .input = input});
      EXPECT_EQ(result.exitCode, 0) << result;
      EXPECT_EQ(testing_support::ScratchDir::ListingOf(dir / "droot/sub"), listing);
    }
  }
}

// A link named as a dead run's temporary that leads to a file beside it
// whose name differs in case alone (a case-sensitive file system): the
// clean-up removes the link's name at most, never that file.
TEST(WindowsCleanUp, NeverRemovesAFileThroughALinkThatDiffersInCaseAlone) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";
  const ScratchDir dir;
  for (const std::string name : {".tm.htm.5-9.tmp", ".050.htm.5-9.tmp"}) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    dir.WriteFile(upper, "the user's own " + upper);
    fs::create_symlink(upper, dir / name);
  }
  const RunResult gridpage = RunProgram(
      {.command = e2e::Command(e2e::kGridpage), .directory = dir.Path(), .input = "5\n\n"});
  EXPECT_EQ(gridpage.exitCode, 0) << gridpage;
  const RunResult slidechain =
      RunProgram({.command = e2e::Command(e2e::kSlidechain), .directory = dir.Path()});
  EXPECT_EQ(slidechain.exitCode, 0) << slidechain;
  EXPECT_EQ(dir.ReadFile(".TM.HTM.5-9.TMP"), "the user's own .TM.HTM.5-9.TMP");
  EXPECT_EQ(dir.ReadFile(".050.HTM.5-9.TMP"), "the user's own .050.HTM.5-9.TMP");
}

}  // namespace

namespace {

// A page that is a link to a protected master copy: the master keeps its
// read-only mark (which Wine keeps as the file's permissions) and its
// bytes. Wine 8, as Windows, replaces the link with the new page; Wine 10
// refuses to move a file over a link to a read-only file, which the run
// then reports, as it does any refused move.
TEST(WindowsMarks, APageThatIsALinkLeavesTheMarksOfWhatItLeadsTo) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";
  const ScratchDir dir;
  fs::create_directories(dir / "pages");
  fs::create_directories(dir / "master");
  dir.WriteFile("master/tm.htm", "the teacher's master page");
  fs::permissions(dir / "master/tm.htm",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_symlink("../master/tm.htm", dir / "pages/tm.htm");
  e2e::RunDates dates;
  const RunResult result = RunProgram(
      {.command = e2e::Command(e2e::kGridpage), .directory = dir / "pages", .input = "5\n\n"});
  dates.Ended();
  if (result.exitCode == 0) {
    EXPECT_FALSE(fs::is_symlink(dir / "pages/tm.htm"));
    EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("pages/tm.htm"), 5));
  } else {
    EXPECT_TRUE(e2e::IsReport(
        result.err, "EFCreateError", e2e::ModuleOf(e2e::kGridpage),
        "Cannot create file \"" + e2e::ShownPath(dir / "pages/tm.htm") + "\". Access denied."));
    EXPECT_TRUE(fs::is_symlink(dir / "pages/tm.htm"));
    EXPECT_EQ(dir.Listing(), "master\npages\n");
    EXPECT_EQ(testing_support::ScratchDir::ListingOf(dir / "pages"), "tm.htm\n");
  }
  EXPECT_EQ(dir.ReadFile("master/tm.htm"), "the teacher's master page");
  EXPECT_EQ(fs::status(dir / "master/tm.htm").permissions() & fs::perms::owner_write,
            fs::perms::none)
      << "the master copy lost its read-only mark";
}

}  // namespace

namespace {

// A flush of the new pages that the system refuses (a stick pulled out, a
// share gone) is a write error: the earlier pages stay as they were, and
// nothing else is left. Wine flushes a file with fsync() in the process
// that runs the program, where the fault library refuses it.
TEST(WindowsFaults, AFlushThatTheSystemRefusesKeepsTheEarlierPages) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";
  struct Case {
    std::string program;
    std::string input;
    std::string out;
  };
  const Case cases[] = {{e2e::kGridpage, "5\n\n", expected::GridpageUpToPrompt()},
                        {e2e::kSlidechain, "", expected::SlidechainConsole()}};
  for (const auto& [program, input, out] : cases) {
    SCOPED_TRACE(program);
    const ScratchDir dir;
    const ScratchDir log;
    dir.WriteFile("tm.htm", e2e::kEarlier);
    for (int k = 1; k <= 100; ++k) dir.WriteFile(e2e::SlideName(k), "earlier " + std::to_string(k));
    const std::string listing = dir.Listing();
    const RunResult result =
        RunProgram({.command = e2e::Command(program),
                    .directory = dir.Path(),
                    .input = input,
                    .environment = e2e::FaultEnvironment("file-flush-eio", log / "fired")});
    EXPECT_EQ(result.exitCode, 1) << result;
    EXPECT_EQ(result.out, out);
    EXPECT_TRUE(
        e2e::IsReport(result.err, "EWriteError", e2e::ModuleOf(program), "Stream write error."));
    ASSERT_TRUE(fs::exists(log / "fired")) << "no flush refused";
    EXPECT_TRUE(log.ReadFile("fired").starts_with("file-flush-eio\n"));
    EXPECT_EQ(dir.ReadFile("tm.htm"), e2e::kEarlier);
    for (int k = 1; k <= 100; ++k) {
      EXPECT_EQ(dir.ReadFile(e2e::SlideName(k)), "earlier " + std::to_string(k)) << k;
    }
    EXPECT_EQ(dir.Listing(), listing);
  }
}

}  // namespace

namespace {

// The version of the Wine that runs the Windows build, as it says it
// ("wine-8.0 (Debian 8.0~repack-4)").
std::string WineVersion() {
  const RunResult version =
      RunProgram({.command = e2e::Command("--version"), .directory = fs::temp_directory_path()});
  return version.out.substr(0, version.out.find('\n'));
}

// Whether Wine keeps the hidden mark on the file at path (as Windows keeps
// it on NTFS): in its user.DOSATTRIB attribute, a number of the marks.
bool IsMarkedHidden(const fs::path& path) {
  char value[64] = {};
  const ssize_t size = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  if (size <= 0) return false;
  constexpr unsigned long kHidden = 0x2;
  return (std::strtoul(value, nullptr, 0) & kHidden) != 0;
}

// What a kill leaves beside the page: nothing; the new file hidden and
// empty; the new file hidden and whole; or the new page, hidden.
enum class Left : std::uint8_t { kNothing, kHiddenEmptyFile, kHiddenWholeFile, kHiddenNewPage };

// A run killed at each step of its save (Task Manager's End task, a kill of
// Wine's process), where the fault library holds it in the process that
// makes the step, leaves the earlier page or the new one whole, and beside
// it exactly what the README says: a temporary only where the system had
// no moment to delete it, always hidden, and the next run there removes
// it. Wine 10 takes off the deletion that a file is made with (as Windows
// 10 1809 and later do), and so deletes a new file from its first moment;
// Wine 8 does not, and a new file is first made with it, found so, and made
// again without it.
TEST(WindowsKill, AKillAtEachStepOfASaveLeavesWhatTheReadmeSays) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";
  const std::string wine = WineVersion();
  SCOPED_TRACE("under " + wine);
  ASSERT_TRUE(wine.starts_with("wine-")) << "no version from Wine: " << wine;
  const bool deletedFromCreation = std::atoi(wine.c_str() + 5) >= 10;
  // The marks change as the new file is made hidden (the first made, and
  // where it is made again, the second), as they are asked again once its
  // deletion is taken off for the move, and as the page in place takes
  // those of any new page.
  const int made = deletedFromCreation ? 1 : 2;
  struct Step {
    std::string what;
    std::string fault;
    int nth;
    Left left;
  };
  std::vector<Step> steps = {
      {"made, hidden", "hold-marks", made, Left::kNothing},
      {"written", "hold-write", 1, Left::kNothing},
      {"on the disk", "hold-flush", 1, Left::kNothing},
      {"its deletion taken off for the move", "hold-marks", made + 1, Left::kHiddenWholeFile},
      {"moved over the page, not yet in sight", "hold-before-marks", made + 2,
       Left::kHiddenNewPage},
      {"in place, in sight", "hold-marks", made + 2, Left::kNothing},
  };
  if (!deletedFromCreation) {
    // Made again without the deletion, the new file is the system's to
    // delete only once it is claimed.
    steps[0].left = Left::kHiddenEmptyFile;
    steps.insert(steps.begin(), {"made with a deletion that this system cannot take off",
                                 "hold-marks", 1, Left::kNothing});
  }
  for (const auto& [what, fault, nth, left] : steps) {
    SCOPED_TRACE(what);
    const ScratchDir dir;
    // A name of its own, so that the kill finds this run alone.
    const std::string program = "killed-" + dir.Path().filename().string() + ".exe";
    fs::copy_file(e2e::kGridpage, dir / program);
    dir.WriteFile("tm.htm", e2e::kEarlier);
    const ScratchDir holding;
    const fs::path hold = holding / "hold";
    holding.WriteFile("hold", "");
    auto environment = e2e::FaultEnvironment(fault, holding / "fired");
    environment["KWADREL_FAULT_HOLD"] = hold.string();
    environment["KWADREL_FAULT_NTH"] = std::to_string(nth);
    e2e::RunDates dates;
    const RunResult killed = RunProgram(
        {.command = "printf '5\\n\\n' | " + e2e::Command("./" + program) +
                    " >/dev/null & pid=$!\n" + e2e::UntilHeld(hold) + "for p in $(pgrep -f " +
                    testing_support::ShellQuote(program) +
                    "); do\n"
                    "  [ $p = $$ ] || kill -KILL $p\n"  // this shell's own words name it too
                    "done\n"
                    "wait $pid\n"
                    // Until the Wine server has closed the dead run's files.
                    "for i in $(seq 200); do\n"
                    "  [ -z \"$(find /proc/[0-9]*/fd -lname \"$PWD/*\" 2>/dev/null)\" ] && exit 0\n"
                    "  sleep 0.05\n"
                    "done\n"
                    "echo 'the dead run still has files open' >&2; exit 98",
         .directory = dir.Path(),
         .environment = environment});
    dates.Ended();
    ASSERT_EQ(killed.exitCode, 0) << killed;
    EXPECT_EQ(holding.ReadFile("fired"), fault + "\n");

    std::vector<std::string> temporaries;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".tm.htm.") && name.ends_with(".tmp")) temporaries.push_back(name);
    }
    const std::string page = dir.ReadFile("tm.htm");
    const bool moved = left == Left::kHiddenNewPage || what == "in place, in sight";
    if (moved) {
      EXPECT_TRUE(dates.IsTablePage(page, 5));
      EXPECT_EQ(IsMarkedHidden(dir / "tm.htm"), left == Left::kHiddenNewPage);
    } else {
      EXPECT_EQ(page, e2e::kEarlier);
      EXPECT_FALSE(IsMarkedHidden(dir / "tm.htm"));
    }
    if (left == Left::kHiddenEmptyFile || left == Left::kHiddenWholeFile) {
      ASSERT_EQ(temporaries.size(), 1U) << dir.Listing();
      EXPECT_TRUE(IsMarkedHidden(dir / temporaries[0])) << "a temporary left in sight";
      const std::string bytes = dir.ReadFile(temporaries[0]);
      if (left == Left::kHiddenEmptyFile) {
        EXPECT_EQ(bytes, "");
      } else {
        EXPECT_TRUE(dates.IsTablePage(bytes, 5));
      }
    } else {
      EXPECT_EQ(dir.Listing(), program + "\ntm.htm\n");
    }

    // The next run there removes what was left, and its page is in sight.
    e2e::RunDates next;
    const RunResult again = RunProgram(
        {.command = e2e::Command("./" + program), .directory = dir.Path(), .input = "5\n\n"});
    next.Ended();
    EXPECT_EQ(again.exitCode, 0) << again;
    EXPECT_TRUE(next.IsTablePage(dir.ReadFile("tm.htm"), 5));
    EXPECT_FALSE(IsMarkedHidden(dir / "tm.htm"));
    EXPECT_EQ(dir.Listing(), program + "\ntm.htm\n");
  }
}

// A run of slidechain killed as one slide of a batch takes its place: the
// slides before it new and in sight, that one new and hidden (until a run
// saves it again), the rest earlier, and no temporary of the batch's left:
// each waiting file is the system's to delete.
TEST(WindowsKill, AKillAsASlideTakesItsPlaceLeavesNoTemporaryOfTheBatch) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";
  const ScratchDir dir;
  const std::string program = "killed-" + dir.Path().filename().string() + ".exe";
  fs::copy_file(e2e::kSlidechain, dir / program);
  for (int k = 1; k <= 100; ++k) dir.WriteFile(e2e::SlideName(k), "earlier " + std::to_string(k));
  const ScratchDir holding;
  const fs::path hold = holding / "hold";
  holding.WriteFile("hold", "");
  auto environment = e2e::FaultEnvironment("hold-before-unmarking", holding / "fired");
  environment["KWADREL_FAULT_HOLD"] = hold.string();
  environment["KWADREL_FAULT_NTH"] = "50";
  e2e::RunDates dates;
  const RunResult killed = RunProgram(
      {.command = e2e::Command("./" + program) + " >/dev/null </dev/null & pid=$!\n" +
                  e2e::UntilHeld(hold) + "for p in $(pgrep -f " +
                  testing_support::ShellQuote(program) +
                  "); do\n"
                  "  [ $p = $$ ] || kill -KILL $p\n"
                  "done\n"
                  "wait $pid\n"
                  "for i in $(seq 200); do\n"
                  "  [ -z \"$(find /proc/[0-9]*/fd -lname \"$PWD/*\" 2>/dev/null)\" ] && exit 0\n"
                  "  sleep 0.05\n"
                  "done\n"
                  "echo 'the dead run still has files open' >&2; exit 98",
       .directory = dir.Path(),
       .environment = environment});
  dates.Ended();
  ASSERT_EQ(killed.exitCode, 0) << killed;
  EXPECT_EQ(holding.ReadFile("fired"), "hold-before-unmarking\n");
  for (int k = 1; k <= 100; ++k) {
    const std::string slide = e2e::SlideName(k);
    SCOPED_TRACE(slide);
    if (k <= 50) {
      EXPECT_TRUE(dates.IsSlidePage(dir.ReadFile(slide), k));
      EXPECT_EQ(IsMarkedHidden(dir / slide), k == 50);
    } else {
      EXPECT_EQ(dir.ReadFile(slide), "earlier " + std::to_string(k));
      EXPECT_FALSE(IsMarkedHidden(dir / slide));
    }
  }
  std::string names;
  for (int k = 1; k <= 100; ++k) names += e2e::SlideName(k) + "\n";
  EXPECT_EQ(dir.Listing(), names + program + "\n") << "a temporary of the batch left";
}

}  // namespace
