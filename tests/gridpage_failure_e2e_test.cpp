// SPDX-License-Identifier: MIT
// gridpage runs that end in failure: the report on standard error, exit code
// 1, no final prompt, and the user's earlier page kept as it was. The page
// rewritten in place has its own file, in_place_e2e_test.cpp.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "emulator.h"
#include "gridpage_failure.h"
#include "memory_cgroup.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunningAsRoot;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::ShellQuote;
using testing_support::StandardOutput;

using e2e::kEarlier;
using gridpage_failure::GridpageFailureTest;
using gridpage_failure::SmallFileSystem;

TEST_F(GridpageFailureTest, ADirectoryNamedTmHtmCannotBeCreated) {
  fs::create_directory(dir / "tm.htm");
  dir.WriteFile("tm.htm/inside", "kept");
  const RunResult result = Run({.input = "5\n\n"});
  ExpectFailedAfterPrompt(result, "EFCreateError",
                          "Cannot create file \"" + e2e::ShownPath(dir / "tm.htm") + "\". " +
                              (e2e::OnWindows() ? "Access denied." : "Is a directory."));
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
  EXPECT_EQ(dir.ReadFile("tm.htm/inside"), "kept");
}

TEST_F(GridpageFailureTest, AFileSizeLimitMakesAShortWriteThatKeepsTheEarlierPage) {
  SKIP_ON_WINDOWS("Wine itself is ended by SIGXFSZ at a POSIX file size limit");
  dir.WriteFile("tm.htm", kEarlier);
  const RunResult result = Run({.input = "5\n\n", .prefix = "ulimit -f 1; "});
  ExpectFailedAfterPrompt(result, "EWriteError", "Stream write error.");
  EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
}

TEST_F(GridpageFailureTest, AFullDiskKeepsTheEarlierPageAndLeavesNoTemporaryFile) {
  if (!RunningAsRoot()) GTEST_SKIP() << "mounting a small file system needs root";
  const SmallFileSystem small(dir / "small");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount here: " << std::strerror(small.Error());
  dir.WriteFile("small/tm.htm", kEarlier);
  const RunResult result =
      Run({.input = "100\n\n", .directory = dir / "small"});  // a page of about 300 KiB
  ExpectFailedAfterPrompt(result, "EWriteError", "Stream write error.");
  EXPECT_EQ(dir.ReadFile("small/tm.htm"), kEarlier);
  EXPECT_EQ(ScratchDir::ListingOf(dir / "small"), "tm.htm\n");
}

TEST_F(GridpageFailureTest, ConsoleFailuresEndTheRunWithTheirReport) {
  struct Case {
    std::string what;
    std::string suffix;
    StandardOutput output;
    std::string message;
    // The system's own numbers differ; Wine shows a closed or unreadable
    // standard input as the handle refusing the read (1).
    std::string messageUnderWine;
  };
  const Case cases[] = {
      {"standard output closed", " >&-", StandardOutput::kCaptured, "I/O error 105.",
       "I/O error 105."},
      {"standard output read-only", " 1</dev/null", StandardOutput::kCaptured, "I/O error 105.",
       "I/O error 105."},
      {"standard output full", " >/dev/full", StandardOutput::kCaptured, "Disk full.",
       "Disk full."},
      {"reader gone", "", StandardOutput::kBrokenPipe, "I/O error 32.", "I/O error 233."},
      {"standard input closed", " <&-", StandardOutput::kCaptured, "I/O error 104.",
       "I/O error 1."},
      {"standard input a directory", " </", StandardOutput::kCaptured, "I/O error 21.",
       "I/O error 1."},
  };
  dir.WriteFile("tm.htm", kEarlier);
  std::string skipped;
  for (const auto& [what, suffix, output, posixMessage, messageUnderWine] : cases) {
    SCOPED_TRACE(what);
    if (suffix == " <&-" && !e2e::OnWindows()) {
      // Under qemu-user through binfmt_misc's O flag, the kernel opens the
      // program's own file for the emulator on the lowest free descriptor:
      // a standard input closed for the program is that file.
      const RunResult found = RunProgram({.command = e2e::Command(START_PROBE_PATH) + " <&-",
                                          .directory = dir.Path(),
                                          .environment = e2e::NothingPreloaded()});
      ASSERT_EQ(found.exitCode, 0) << found;
      if (found.out != "closed\n") {
        ASSERT_NE(testing_support::Emulator(), "") << "a closed standard input is " << found.out;
        skipped = "under " + testing_support::Emulator() +
                  ", a program started with its standard input closed finds it " + found.out;
        continue;
      }
    }
    const std::string& message = e2e::OnWindows() ? messageUnderWine : posixMessage;
    const RunResult result = Run({.input = "5\n\n",
                                  .suffix = suffix,
                                  .output = output,
                                  .environment = suffix.find("&-") != std::string::npos
                                                     ? e2e::NothingPreloaded()
                                                     : std::map<std::string, std::string>{}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(e2e::IsReport(result.err, "EInOutError", e2e::ModuleOf(e2e::kGridpage), message));
    EXPECT_EQ(result.out.find("Nacisnij"), std::string::npos);
    EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A page larger than any disk (N = 10^8 is some 350 PB) is refused at once,
// as a full disk is, not after filling one.
TEST_F(GridpageFailureTest, ARangeTooLargeForAnyDiskEndsAtOnceTouchingNoFile) {
  dir.WriteFile("tm.htm", kEarlier);
  for (const std::string range : {"100000000", "2147483647", "$7FFFFFFF"}) {
    SCOPED_TRACE(range);
    const RunResult result = Run({.input = range + "\n\n"});
    ExpectFailedAfterPrompt(result, "EWriteError", "Stream write error.");
    EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
  }
}

// The page is written as it is made, never held: one far larger than the
// process's address space is written whole under the limit.
TEST_F(GridpageFailureTest, APageLargerThanTheAddressSpaceLimitIsWrittenWhole) {
  SKIP_ON_WINDOWS("an address-space limit is a POSIX limit");
#if defined(KWADREL_SANITIZE)
  GTEST_SKIP() << "sanitizer builds cannot start under an address-space limit";
#endif
  const std::string limited = "ulimit -v 200000; ";
  // The limit as the kernel holds it for a process the shell starts: qemu-user
  // keeps an emulated shell's setrlimit of the address space to itself (it
  // would bind the emulator), so under binfmt_misc no limit is set at all.
  const RunResult shown =
      RunProgram({.command = limited + "exec grep '^Max address space' /proc/self/limits",
                  .directory = dir.Path()});
  if (shown.out.find(" 204800000 ") == std::string::npos) {
    ASSERT_NE(testing_support::Emulator(), "") << "the limit did not take effect: " << shown;
    GTEST_SKIP() << "under " << testing_support::Emulator()
                 << " the limit does not take effect: " << shown.out << shown.err;
  }
  dir.WriteFile("tm.htm", kEarlier);
  e2e::RunDates dates;
  const RunResult result = Run({.input = "3000\n\n", .prefix = limited});  // 294 MB
  dates.Ended();
  // qemu-arm reserves the guest's whole address space as it starts.
  if (result.err.starts_with("qemu-")) GTEST_SKIP() << "the emulator cannot start: " << result.err;
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("tm.htm"), 3000));
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
}

// A memory cgroup's limit (a container, a systemd unit with MemoryMax, a
// Raspberry Pi's memory) does not bound the page: one of 294 MB is written
// whole in a group of 64 MiB.
TEST_F(GridpageFailureTest, APageFarLargerThanAMemoryCgroupIsWrittenWhole) {
  SKIP_ON_WINDOWS("Wine reports the machine's memory, not a cgroup's");
  const testing_support::MemoryCgroup group(64U << 20);
  if (!group.Made()) GTEST_SKIP() << group.Reason();
  dir.WriteFile("tm.htm", kEarlier);
  e2e::RunDates dates;
  const RunResult result = Run({.input = "3000\n\n", .prefix = group.EnterCommand() + " && exec "});
  dates.Ended();
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("tm.htm"), 3000));
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
}

// An endless line is met with the report, never with the kernel's kill:
// the range line grows under the same check as the page, and the final
// line is not kept at all.
TEST_F(GridpageFailureTest, AnEndlessLineInAMemoryCgroupIsTheReportNotAKill) {
  SKIP_ON_WINDOWS("Wine reports the machine's memory, not a cgroup's");
  const testing_support::MemoryCgroup group(256U << 20);
  if (!group.Made()) GTEST_SKIP() << group.Reason();
  dir.WriteFile("tm.htm", kEarlier);
  const std::string inGroup = group.EnterCommand() + " && exec ";
  const RunResult endless =
      // Reading on far past what the group holds is the hang this guards against.
      Run({.prefix = inGroup, .suffix = " </dev/zero", .readLimit = 4ULL << 30});
  ExpectFailedAfterPrompt(endless, "EOutOfMemory", "Out of memory.");
  EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);

  // 400 MB before the final ENTER, more than the group holds.
  e2e::RunDates dates;
  const RunResult longFinal =
      RunProgram({.command = "{ printf '5\\n'; head -c 400M /dev/zero; printf '\\n'; } | { " +
                             inGroup + e2e::Command(e2e::kGridpage) + "; }",
                  .directory = dir.Path()});
  dates.Ended();
  EXPECT_FALSE(longFinal.TimedOut()) << longFinal;
  EXPECT_EQ(longFinal.exitCode, 0) << longFinal;
  EXPECT_EQ(longFinal.out, expected::GridpageUpToPrompt() + expected::GridpageAfterAccepted());
  EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("tm.htm"), 5));
}

// On tmpfs a page's file takes memory, in the same cgroup: a page that the
// memory left cannot hold is refused before any of it is written, as a full
// disk is; one that it can is written, the page held nowhere else.
TEST_F(GridpageFailureTest, APageSavedToMemoryIsCountedAgainstAMemoryCgroup) {
  SKIP_ON_WINDOWS("Wine reports the machine's memory, not a cgroup's");
  if (!RunningAsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const testing_support::MemoryCgroup group(512U << 20);
  if (!group.Made()) GTEST_SKIP() << group.Reason();
  const fs::path ram = dir / "ram";
  fs::create_directory(ram);
  ASSERT_EQ(mount("tmpfs", ram.c_str(), "tmpfs", 0, "size=2g"), 0) << std::strerror(errno);
  struct Unmount {
    const fs::path& where;
    ~Unmount() { umount(where.c_str()); }
  } unmount{ram};
  testing_support::WriteWholeFile(ram / "tm.htm", kEarlier);
  const std::string inGroup = group.EnterCommand() + " && exec ";
  const RunResult tooLarge = Run({.input = "5000\n\n", .prefix = inGroup, .directory = ram});
  ExpectFailedAfterPrompt(tooLarge, "EWriteError", "Stream write error.");  // 825 MB
  EXPECT_EQ(testing_support::ReadWholeFile(ram / "tm.htm"), kEarlier);
  EXPECT_EQ(ScratchDir::ListingOf(ram), "tm.htm\n");

  // 294 MB, which took its size twice while the page was held as well.
  e2e::RunDates dates;
  const RunResult fits = Run({.input = "3000\n\n", .prefix = inGroup, .directory = ram});
  dates.Ended();
  EXPECT_EQ(fits.exitCode, 0) << fits;
  EXPECT_EQ(fits.err, "");
  EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(ram / "tm.htm"), 3000));
}

// Interrupted while the new page is being written, the run ends by the
// signal as usual and leaves the earlier page and nothing else.
TEST_F(GridpageFailureTest, AnInterruptedSaveLeavesTheEarlierPageAndNothingElse) {
  SKIP_ON_WINDOWS("POSIX signals; Windows console events need a console, which Wine gives no pipe");
  // Held by the fault library once the page's first bytes are written (the
  // file open unnamed, or under a temporary name where there are no unnamed
  // files); the signal comes there.
  const ScratchDir holding;
  const fs::path hold = holding / "hold";
  const fs::path fired = holding / "fired";
  // A kill of a run whose page has a name leaves it for the next run (a
  // case of its own), so the named page is only interrupted.
  const struct {
    std::string fault;
    std::string fired;
    std::vector<int> signals;
  } cases[] = {
      {"hold-write", "hold-write\n", {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}},
      {"hold-write,no-unnamed-files",
       "no-unnamed-files\nhold-write\n",
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT}},
  };
  for (const auto& [fault, firedThere, signals] : cases) {
    for (const int signalNumber : signals) {
      SCOPED_TRACE(fault + ", signal " + std::to_string(signalNumber));
      dir.WriteFile("tm.htm", kEarlier);
      holding.WriteFile("hold", "");
      fs::remove(holding / "hold.reached");
      fs::remove(fired);
      auto environment = e2e::FaultEnvironment(fault, fired);
      environment["KWADREL_FAULT_HOLD"] = hold.string();
      // The shell's background jobs ignore SIGINT and SIGQUIT; a user's
      // program at a terminal does not.
      const std::string command = "printf '300\\n\\n' | env --default-signal=INT,QUIT " +
                                  e2e::Command(e2e::kGridpage) + " >/dev/null & pid=$!\n" +
                                  e2e::UntilHeld(hold) + "kill -" + std::to_string(signalNumber) +
                                  " $pid; rm " + ShellQuote(hold.string()) + "; wait $pid";
      const RunResult result =
          RunProgram({.command = command, .directory = dir.Path(), .environment = environment});
      EXPECT_FALSE(result.TimedOut()) << result;
      EXPECT_EQ(result.exitCode, 128 + signalNumber) << result;
      EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
      EXPECT_EQ(dir.Listing(), "tm.htm\n");
      EXPECT_EQ(testing_support::ReadWholeFile(fired), firedThere);
    }
  }
}

// Without /proc the executable's own name is unknown: the report names the
// program as it was started, without the directory.
TEST_F(GridpageFailureTest, WithoutProcTheReportNamesTheProgramAsStarted) {
  SKIP_ON_WINDOWS("Windows has no /proc to lose");
#if defined(KWADREL_SANITIZE)
  GTEST_SKIP() << "the sanitizers' runtime needs /proc";
#endif
  if (!RunningAsRoot()) GTEST_SKIP() << "hiding /proc needs root";
  if (!testing_support::Emulator().empty()) {
    GTEST_SKIP() << testing_support::Emulator()
                 << " answers /proc/self/exe itself, whether /proc is there or not";
  }
  dir.WriteFile("tm.htm", kEarlier);
  const RunResult result = RunProgram(
      {.command = "exec unshare --mount --propagation private bash -c 'mount -t tmpfs none /proc "
                  "&& " +
                  e2e::CommandStartedAs(e2e::kGridpage, "/elsewhere/started-as") + "'",
       .directory = dir.Path(),
       .input = "100000000\n\n"});
  // unshare's own complaint (a chroot, no namespaces): the program never ran.
  if (result.err.starts_with("unshare:")) {
    GTEST_SKIP() << "cannot make a mount namespace here: " << result.err;
  }
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, expected::GridpageUpToPrompt());
  EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", "started-as", "Stream write error."));
  EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
}

}  // namespace
