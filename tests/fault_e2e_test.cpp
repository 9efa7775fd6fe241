// SPDX-License-Identifier: MIT
// Failures that the file system reports late or rarely, injected under the
// programs (tests/support/fault_injection.cpp): each gives its exact report
// and exit code, and leaves the earlier page and no temporary file.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include <filesystem>
#include <string>

#include "e2e_support.h"
#include "loop_file_system.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunningAsRoot;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;

using e2e::kEarlier;

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (e2e::OnWindows()) GTEST_SKIP() << "not under Wine: the faults are POSIX calls";
  }

  RunResult RunWithFault(const std::string& fault, const std::string& prefix = "",
                         const std::string& input = "5\n\n",
                         const std::string& program = e2e::kGridpage) {
    dates_ = {};
    fs::remove(FiredLog());
    RunResult result = RunProgram({.command = prefix + e2e::Command(program),
                                   .directory = dir.Path(),
                                   .input = input,
                                   .environment = e2e::FaultEnvironment(fault, FiredLog())});
    dates_.Ended();
    EXPECT_FALSE(result.TimedOut()) << result;
    return result;
  }

  // The faults that fired in the last run, each on a line of its own, in
  // the order they first fired.
  std::string Fired() const {
    std::string fired;
    if (!fs::exists(FiredLog())) return fired;
    std::string all = testing_support::ReadWholeFile(FiredLog());
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\n', at) + 1;
      const std::string line = all.substr(at, end - at);
      if (fired.find(line) == std::string::npos) fired += line;
      at = end;
    }
    return fired;
  }
  fs::path FiredLog() const { return log.Path() / "fired"; }

  // The shell words that run gridpage for range in the background, wait
  // until the fault library holds it (hold.reached), then interrupt it
  // (SIGTERM), let it go on and wait for its end.
  static std::string InterruptedWhenHeld(const std::string& range, const fs::path& hold) {
    return "printf '" + range + "\\n\\n' | " + e2e::Command(e2e::kGridpage) +
           " >/dev/null & pid=$!\n" + e2e::UntilHeld(hold) + "kill -TERM $pid; rm " +
           testing_support::ShellQuote(hold.string()) + "; wait $pid";
  }

  ::testing::AssertionResult IsNewPage() const {
    return dates_.IsTablePage(dir.ReadFile("tm.htm"), 5);
  }

  ScratchDir dir;
  ScratchDir log;  // beside dir, whose listing a case checks
  e2e::RunDates dates_;
};

TEST_F(FaultTest, FailuresWhileSavingKeepTheEarlierPageAndLeaveNothingElse) {
  struct Case {
    std::string fault;
    std::string className;
    std::string message;
    std::string fired;  // where more than the fault itself fires
  };
  const Case cases[] = {
      // A network file system or a quota reports the failed write at close.
      {"close-after-write", "EWriteError", "Stream write error.", ""},
      {"short-write", "EWriteError", "Stream write error.", ""},
      // Named from the start (FAT), the half-written file is removed at once.
      {"no-unnamed-files,short-write", "EWriteError", "Stream write error.",
       "no-unnamed-files\nshort-write\n"},
      // A disk that cannot hold the data is no saved page.
      {"data-flush-eio", "EWriteError", "Stream write error.", ""},
      // Said at once, not taken for a name in use and tried a hundred times.
      {"create-no-space", "EFCreateError",
       "Cannot create file \"" + dir.Path().string() + "/tm.htm\". No space left on device.", ""},
      {"rename-refused", "EFCreateError",
       "Cannot create file \"" + dir.Path().string() + "/tm.htm\". Input/output error.", ""},
  };
  for (const auto& [fault, className, message, fired] : cases) {
    SCOPED_TRACE(fault);
    dir.WriteFile("tm.htm", kEarlier);
    const RunResult result = RunWithFault(fault);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, expected::GridpageUpToPrompt());
    EXPECT_TRUE(e2e::IsReport(result.err, className, e2e::ModuleOf(e2e::kGridpage), message));
    EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
    EXPECT_EQ(Fired(), fired.empty() ? fault + "\n" : fired);
  }
}

// A page that cannot fit (past the file size limit, the free space, any
// disk at all) is refused before a byte of it is written, at once however
// large, with the full disk's report: the write that hold-write watches for
// never comes (without a hold file it only says that it fired).
TEST_F(FaultTest, APageThatCannotFitIsRefusedBeforeAnyOfItIsWritten) {
  struct Case {
    std::string what;
    std::string prefix;
    std::string range;
    fs::path site;
  };
  std::vector<Case> cases = {
      {"the file size limit", "ulimit -f 64; ", "100", dir.Path()},  // 64 KiB, a 300 KB page
      {"a page no disk holds", "", "100000000", dir.Path()},
  };
  // A disk of 64 KiB, a tmpfs, whose size the free space shows.
  const ScratchDir disk;
  const fs::path& small = disk.Path();
  const bool mounted =
      RunningAsRoot() && mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") == 0;
  struct Unmount {
    const fs::path& where;
    bool mounted;
    ~Unmount() {
      if (mounted) umount(where.c_str());
    }
  } unmount{small, mounted};
  if (mounted) {
    cases.push_back({"the free space", "cd " + testing_support::ShellQuote(small.string()) + " && ",
                     "100", small});
  }
  for (const auto& [what, prefix, range, site] : cases) {
    SCOPED_TRACE(what);
    testing_support::WriteWholeFile(site / "tm.htm", kEarlier);
    const RunResult result = RunWithFault("hold-write", prefix, range + "\n\n");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, expected::GridpageUpToPrompt());
    EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", e2e::ModuleOf(e2e::kGridpage),
                              "Stream write error."));
    EXPECT_EQ(testing_support::ReadWholeFile(site / "tm.htm"), kEarlier);
    EXPECT_EQ(ScratchDir::ListingOf(site), "tm.htm\n");
    EXPECT_EQ(Fired(), "") << "a byte of the page was written";
  }
  if (!mounted) GTEST_SKIP() << "a small tmpfs needs root; the other cases passed";
}

// Without /proc a page cannot be written unnamed: under its temporary name
// a close that fails late is reported the same way.
TEST_F(FaultTest, ACloseThatFailsLateWithoutProcIsReported) {
#if defined(KWADREL_SANITIZE)
  GTEST_SKIP() << "the sanitizers' runtime needs /proc";
#endif
  if (!RunningAsRoot()) GTEST_SKIP() << "hiding /proc needs root";
  dir.WriteFile("tm.htm", kEarlier);
  const RunResult result = RunWithFault("close-after-write",
                                        "exec unshare --mount --propagation private bash -c 'mount "
                                        "-t tmpfs none /proc && exec \"$0\" \"$@\"' ");
  if (result.err.starts_with("unshare:")) GTEST_SKIP() << "no mount namespace here: " << result.err;
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", "gridpage", "Stream write error."));
  EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
}

// A system that cannot populate a large buffer at once: one that does not
// know how (older kernels) builds the page all the same, one that has not
// the memory reports it.
TEST_F(FaultTest, MemoryThatCannotBePopulatedAtOnceIsTheReportOnlyWhenItIsShort) {
  dir.WriteFile("tm.htm", kEarlier);
  e2e::RunDates dates;
  const RunResult unknown = RunWithFault("populate-einval", "", "1000\n\n");  // a 32 MB buffer
  dates.Ended();
  EXPECT_EQ(unknown.exitCode, 0) << unknown;
  EXPECT_EQ(Fired(), "populate-einval\n");
  EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("tm.htm"), 1000));

  dir.WriteFile("tm.htm", kEarlier);
  const RunResult shortOfMemory = RunWithFault("populate-enomem", "", "1000\n\n");
  EXPECT_EQ(shortOfMemory.exitCode, 1);
  EXPECT_EQ(Fired(), "populate-enomem\n");
  EXPECT_TRUE(e2e::IsReport(shortOfMemory.err, "EOutOfMemory", "gridpage", "Out of memory."));
  EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
}

// Faults that a run takes in its stride: the page is saved all the same,
// and the fault is seen to have fired.
TEST_F(FaultTest, FaultsThatTheSaveGetsPastLeaveTheNewPageAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"write-interrupted", "write-interrupted\n"},
      // A file system with nothing to flush says so; that is no failure.
      {"data-flush-einval", "data-flush-einval\n"},
      // Another run's clean-up took the temporary before it was locked: it
      // is made again.
      {"no-unnamed-files,temporary-taken", "no-unnamed-files\ntemporary-taken\n"},
  };
  for (const auto& [fault, fired] : cases) {
    SCOPED_TRACE(fault);
    dir.WriteFile("tm.htm", kEarlier);
    const RunResult result = RunWithFault(fault);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(IsNewPage());
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
    EXPECT_EQ(Fired(), fired);
  }
}

// The pages are moved over their names, but those names could not be put
// on the disk (a stick pulled out as the run ends): the run says so, since
// a power cut may yet bring the earlier pages back.
TEST_F(FaultTest, ADirectoryFlushThatFailsIsAWriteError) {
  for (const std::string& program : {e2e::kGridpage, e2e::kSlidechain}) {
    SCOPED_TRACE(program);
    const RunResult result = RunWithFault("directory-flush-eio", "", "5\n\n", program);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(
        e2e::IsReport(result.err, "EWriteError", e2e::ModuleOf(program), "Stream write error."));
    EXPECT_EQ(Fired(), "directory-flush-eio\n");
  }
  EXPECT_TRUE(IsNewPage());
}

// A batch of slides whose flush fails keeps every earlier slide, whole, and
// leaves nothing else.
TEST_F(FaultTest, ABatchWhoseFlushFailsKeepsEveryEarlierSlide) {
  for (int k = 1; k <= 100; ++k) dir.WriteFile(e2e::SlideName(k), "earlier " + std::to_string(k));
  const std::string listing = dir.Listing();
  const RunResult result = RunWithFault("batch-flush-eio", "", "", e2e::kSlidechain);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", e2e::ModuleOf(e2e::kSlidechain),
                            "Stream write error."));
  EXPECT_EQ(Fired(), "batch-flush-eio\n");
  for (int k = 1; k <= 100; ++k) {
    EXPECT_EQ(dir.ReadFile(e2e::SlideName(k)), "earlier " + std::to_string(k)) << k;
  }
  EXPECT_EQ(dir.Listing(), listing);
}

// A new page in an append-only directory, whose write fails: no page where
// it was written unnamed, an empty one where it had its name from the start
// (no name can be removed there); never a part of one.
TEST_F(FaultTest, AFailedNewPageInAnAppendOnlyDirectoryIsNoneOrEmpty) {
  if (!RunningAsRoot()) GTEST_SKIP() << "chattr +a needs root";
  const std::pair<std::string, std::string> cases[] = {
      {"short-write", ""}, {"short-write,no-unnamed-files", "tm.htm\n"}};
  for (const auto& [fault, listing] : cases) {
    SCOPED_TRACE(fault);
    const ScratchDir site;
    const std::string quoted = testing_support::ShellQuote(site.Path().string());
    if (RunProgram({.command = "chattr +a " + quoted, .directory = site.Path()}).exitCode != 0) {
      GTEST_SKIP() << "no append-only directories here";
    }
    fs::remove(FiredLog());
    const RunResult result = RunProgram({.command = e2e::Command(e2e::kGridpage),
                                         .directory = site.Path(),
                                         .input = "5\n\n",
                                         .environment = e2e::FaultEnvironment(fault, FiredLog())});
    RunProgram({.command = "chattr -a " + quoted, .directory = site.Path()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", "gridpage", "Stream write error."));
    EXPECT_EQ(site.Listing(), listing);
    if (!listing.empty()) {
      EXPECT_EQ(site.ReadFile("tm.htm"), "");
    }
    EXPECT_NE(Fired().find("short-write\n"), std::string::npos);
  }
}

// A new page in an append-only directory, with one handle to spare beside
// the pages' directory, which the run holds open (ulimit -n 5: the page's own
// file takes it): the directory is still flushed once the page has its
// name, as a failure of that flush shows, and a flush that could not be made
// would be no flush. With none to spare, the page cannot be made, and the
// run says so, leaving nothing.
TEST_F(FaultTest, ANewPageInAnAppendOnlyDirectoryIsFlushedWithOneHandleToSpare) {
#if defined(KWADREL_SANITIZE)
  GTEST_SKIP() << "the sanitizers' runtime needs handles of its own";
#endif
  if (!RunningAsRoot()) GTEST_SKIP() << "chattr +a needs root";
  // The shell closes what it inherited past the standard handles (a test
  // runner's own), so that the limit leaves the program exactly one.
  const std::string kOnlyTheStandardHandles =
      "for fd in /proc/$$/fd/*; do fd=${fd##*/}; "
      "[ \"$fd\" -gt 2 ] && [ -h /proc/$$/fd/$fd ] && eval \"exec $fd>&-\"; done; ";
  struct Case {
    int handles;
    std::string fault;
    int exitCode;
  };
  const Case cases[] = {{5, "", 0}, {5, "directory-flush-eio", 1}, {4, "", 1}};
  for (const auto& [handles, fault, exitCode] : cases) {
    SCOPED_TRACE(std::to_string(handles) + " handles " + fault);
    const ScratchDir site;
    const std::string quoted = testing_support::ShellQuote(site.Path().string());
    if (RunProgram({.command = "chattr +a " + quoted, .directory = site.Path()}).exitCode != 0) {
      GTEST_SKIP() << "no append-only directories here";
    }
    e2e::RunDates dates;
    const RunResult result =
        RunProgram({.command = kOnlyTheStandardHandles + "ulimit -n " + std::to_string(handles) +
                               "; " + e2e::Command(e2e::kGridpage),
                    .directory = site.Path(),
                    .input = "5\n\n",
                    .environment = e2e::FaultEnvironment(fault)});
    dates.Ended();
    RunProgram({.command = "chattr -a " + quoted, .directory = site.Path()});
    EXPECT_EQ(result.exitCode, exitCode) << result;
    if (handles == 4) {
      EXPECT_TRUE(e2e::IsReport(
          result.err, "EFCreateError", "gridpage",
          "Cannot create file \"" + (site.Path() / "tm.htm").string() + "\". Too many open files."))
          << result;
      EXPECT_EQ(site.Listing(), "");
      continue;
    }
    if (exitCode == 0) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", "gridpage", "Stream write error."));
    }
    EXPECT_EQ(site.Listing(), "tm.htm\n");
    EXPECT_TRUE(dates.IsTablePage(site.ReadFile("tm.htm"), 5));
  }
}

// An interrupt while a new page takes its own name in an append-only
// directory (no unnamed files) waits for the page to be whole: held by the
// fault library the moment the name exists, the run is interrupted there.
TEST_F(FaultTest, AnInterruptWhileANewPageTakesItsNameInAnAppendOnlyDirectoryWaitsForItWhole) {
  if (!RunningAsRoot()) GTEST_SKIP() << "chattr +a needs root";
  const ScratchDir site;
  const std::string quoted = testing_support::ShellQuote(site.Path().string());
  if (RunProgram({.command = "chattr +a " + quoted, .directory = site.Path()}).exitCode != 0) {
    GTEST_SKIP() << "no append-only directories here";
  }
  const fs::path hold = log / "hold";
  log.WriteFile("hold", "");
  auto environment = e2e::FaultEnvironment("no-unnamed-files,hold-new-page", FiredLog());
  environment["KWADREL_FAULT_HOLD"] = hold.string();
  e2e::RunDates dates;
  const RunResult result = RunProgram({.command = InterruptedWhenHeld("300", hold),
                                       .directory = site.Path(),
                                       .environment = environment});
  dates.Ended();
  RunProgram({.command = "chattr -a " + quoted, .directory = site.Path()});
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result;
  EXPECT_EQ(site.Listing(), "tm.htm\n");
  EXPECT_TRUE(dates.IsTablePage(site.ReadFile("tm.htm"), 300));
  EXPECT_EQ(Fired(), "no-unnamed-files\nhold-new-page\n");
}

// An interrupt in the moment a temporary takes its name waits until the
// name is recorded, so that the run removes it as it ends: created under
// it, the page is then the earlier one; an unnamed file linked to it is
// moved over the page first, as the move and the naming are one step, and
// where that move fails, the name it was given is removed all the same.
// Held there by the fault library.
TEST_F(FaultTest, AnInterruptAsATemporaryTakesItsNameLeavesNoTemporary) {
  struct Case {
    std::string fault;
    std::string fired;
    bool moved;
  };
  const Case cases[] = {
      {"no-unnamed-files,hold-new-temporary", "no-unnamed-files\nhold-new-temporary\n", false},
      {"hold-link", "hold-link\n", true},
      {"hold-rename,rename-refused", "hold-rename\nrename-refused\n", false}};
  const fs::path hold = log / "hold";
  for (const auto& [fault, fired, moved] : cases) {
    SCOPED_TRACE(fault);
    dir.WriteFile("tm.htm", kEarlier);
    log.WriteFile("hold", "");
    fs::remove(log / "hold.reached");
    fs::remove(FiredLog());
    auto environment = e2e::FaultEnvironment(fault, FiredLog());
    environment["KWADREL_FAULT_HOLD"] = hold.string();
    const RunResult result = RunProgram({.command = InterruptedWhenHeld("5", hold),
                                         .directory = dir.Path(),
                                         .environment = environment});
    EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result;
    if (moved) {
      EXPECT_TRUE(IsNewPage());
    } else {
      EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
    }
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
    EXPECT_EQ(Fired(), fired);
  }
}

// A batch that stops at a page it cannot save still puts the names of the
// pages moved before it on the disk.
TEST_F(FaultTest, ASlideThatCannotBeSavedStillFlushesTheNamesOfThoseBeforeIt) {
  fs::create_directory(dir / "050.htm");
  const RunResult result = RunWithFault("directory-flushed", "", "", e2e::kSlidechain);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(fs::exists(dir / "049.htm"));
  EXPECT_EQ(Fired(), "directory-flushed\n");
}

// Rewritten in place (no new file may be made in the directory), the page is
// all there by the time close reports the failure: the report still says so.
TEST_F(FaultTest, ACloseThatFailsAfterWritingInPlaceIsReported) {
  if (!RunningAsRoot()) GTEST_SKIP() << "another user's directory needs the tests to run as root";
  fs::create_directory(dir / "site");
  dir.WriteFile("site/tm.htm", kEarlier);
  fs::permissions(dir / "site/tm.htm", fs::perms::all);
  fs::permissions(dir / "site",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // The other user runs copies that it can reach wherever the build is.
  fs::create_directory(dir / "bin");
  fs::copy_file(e2e::kGridpage, dir / "bin/gridpage");
  fs::copy_file(FAULT_INJECTION_PATH, dir / "bin/fault_injection.so");
  auto environment = e2e::FaultEnvironment("close-after-write");
  environment["LD_PRELOAD"] = (dir / "bin/fault_injection.so").string();
  e2e::RunDates dates;
  const RunResult result = RunProgram({.command = e2e::AsUser((dir / "bin/gridpage").string()),
                                       .directory = dir / "site",
                                       .input = "5\n\n",
                                       .environment = environment});
  dates.Ended();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", "gridpage", "Stream write error."));
  EXPECT_EQ(testing_support::ScratchDir::ListingOf(dir / "site"), "tm.htm\n");
  EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(dir / "site/tm.htm"), 5));
}

// A drop-box folder (write and search, no read: mode 0733, another user's)
// takes new pages and replaces them; its names cannot be put on the disk by
// this user, which is no failure of the disk. Append-only as well, it is
// known to be so without being read: each page takes its name whole and is
// then rewritten in place, with no temporary left that no one may remove.
TEST_F(FaultTest, ADropBoxFolderTakesAndReplacesItsPage) {
  if (!RunningAsRoot()) GTEST_SKIP() << "another user's directory needs the tests to run as root";
  fs::create_directory(dir / "bin");
  fs::copy_file(e2e::kGridpage, dir / "bin/gridpage");
  // Whether it is append-only, and whether it holds the user's earlier page.
  for (const auto& [appendOnly, earlier] :
       {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
    SCOPED_TRACE(std::string(appendOnly ? "append-only" : "") +
                 (earlier ? ", an earlier page" : ""));
    const ScratchDir site;
    if (earlier) {
      site.WriteFile("tm.htm", kEarlier);
      ASSERT_EQ(
          RunProgram({.command = "chown 65534:65534 tm.htm", .directory = site.Path()}).exitCode,
          0);
    }
    fs::permissions(site.Path(), fs::perms::owner_all | fs::perms::group_write |
                                     fs::perms::group_exec | fs::perms::others_write |
                                     fs::perms::others_exec);
    const std::string quoted = testing_support::ShellQuote(site.Path().string());
    if (appendOnly &&
        RunProgram({.command = "chattr +a " + quoted, .directory = site.Path()}).exitCode != 0) {
      GTEST_SKIP() << "no append-only directories here";
    }
    // Removable again however the case ends.
    struct Unmark {
      const std::string& quoted;
      const fs::path& where;
      ~Unmark() { RunProgram({.command = "chattr -a " + quoted, .directory = where}); }
    } unmark{quoted, site.Path()};
    for (const int range : {5, 6, 7}) {
      SCOPED_TRACE(range);
      e2e::RunDates dates;
      const RunResult result = RunProgram({.command = e2e::AsUser((dir / "bin/gridpage").string()),
                                           .directory = site.Path(),
                                           .input = std::to_string(range) + "\n\n"});
      dates.Ended();
      EXPECT_EQ(result.exitCode, 0) << result;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(site.Listing(), "tm.htm\n");
      if (fs::exists(site.Path() / "tm.htm")) {
        EXPECT_TRUE(dates.IsTablePage(site.ReadFile("tm.htm"), range));
      }
    }
  }
}

// Where the flush of a directory would not put a new name's file on the
// disk (ext2, ext4 without a journal), the file itself is flushed once it
// has its name: a failure there is a write error, with the earlier page
// kept and nothing left. Where the journal cannot be seen (sysfs hidden),
// it is taken to be missing; where it is seen, no such flush is made.
TEST_F(FaultTest, ANewNameIsFlushedWhereNoJournalIsKnown) {
  struct Case {
    std::string what;
    std::string kind;
    std::string fault;
    std::string prefix;
    int exitCode;
    std::string fired;
  };
  const std::string hidden =
      "exec unshare --mount --propagation private bash -c 'mount -t tmpfs none /sys/dev/block && "
      "exec \"$0\" \"$@\"' ";
  const Case cases[] = {
      {"no journal, its flush failing", "ext4 without a journal", "file-flush-eio", "", 1,
       "file-flush-eio\n"},
      {"ext2, its flush failing", "ext2", "file-flush-eio", "", 1, "file-flush-eio\n"},
      {"a journal that cannot be seen", "ext4", "file-flushed", hidden, 0, "file-flushed\n"},
      {"a journal that is seen", "ext4", "file-flushed", "", 0, ""},
  };
  for (const auto& [what, kind, fault, prefix, exitCode, fired] : cases) {
    SCOPED_TRACE(what);
    // A root without sysfs (a build root) shows no journal to see.
    if (prefix.empty() && fault == "file-flushed" && !fs::exists("/sys/fs/ext4")) continue;
    const ScratchDir work;
    testing_support::LoopFileSystem disk(work.Path(), testing_support::KindNamed(kind));
    REQUIRE_MOUNTED(disk);
    fs::remove_all(disk.Root() / "lost+found");
    testing_support::WriteWholeFile(disk.Root() / "tm.htm", kEarlier);
    fs::remove(FiredLog());
    e2e::RunDates dates;
    const RunResult result = RunProgram({.command = prefix + e2e::Command(e2e::kGridpage),
                                         .directory = disk.Root(),
                                         .input = "5\n\n",
                                         .environment = e2e::FaultEnvironment(fault, FiredLog())});
    dates.Ended();
    if (result.err.starts_with("unshare:") || result.err.starts_with("mount:")) {
      GTEST_SKIP() << "no mount namespace here: " << result.err;
    }
    EXPECT_EQ(result.exitCode, exitCode) << result;
    EXPECT_EQ(ScratchDir::ListingOf(disk.Root()), "tm.htm\n");
    if (exitCode == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "tm.htm"), 5));
    } else {
      EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", "gridpage", "Stream write error."));
      EXPECT_EQ(testing_support::ReadWholeFile(disk.Root() / "tm.htm"), kEarlier);
    }
    EXPECT_EQ(Fired(), fired);
  }
}

}  // namespace
