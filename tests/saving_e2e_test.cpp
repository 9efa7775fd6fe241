// SPDX-License-Identifier: MIT
// Pages saved on each file system users keep them on, and what a power cut
// or a kill during a run leaves there.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "emulator.h"
#include "loop_file_system.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FileSystemKind;
using testing_support::KindNamed;
using testing_support::LoopFileSystem;
using testing_support::RunningAsRoot;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::ShellQuote;

// The names in directory a file system did not make itself.
std::string PagesIn(const fs::path& directory) {
  std::string listing = ScratchDir::ListingOf(directory);
  for (const std::string own : {"lost+found\n"}) {
    if (const auto at = listing.find(own); at != std::string::npos) listing.erase(at, own.size());
  }
  return listing;
}

// A case's name as gtest takes it: "ext4_noauto_da_alloc".
std::string TestName(const std::string& what) {
  std::string name;
  for (const char c : what) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  return name;
}

std::string EverySlideName() {
  std::string names;
  for (int k = 1; k <= 100; ++k) names += e2e::SlideName(k) + "\n";
  return names;
}

using e2e::RunIn;

class SavingTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_ON_WINDOWS("file systems of their own are mounted on Linux"); }
  ScratchDir dir;
};

class EveryFileSystemTest : public SavingTest, public ::testing::WithParamInterface<std::string> {};

// Whether a file moved over another in directory takes its place, as POSIX
// rename does. fusefat from 0.3 on (Debian 13 and later) refuses, "File
// exists", where 0.1 replaced.
bool MovesOverAName(const fs::path& directory) {
  const RunResult probe =
      RunIn(directory,
            "echo earlier >probe-a && echo new >probe-b && "
            "{ perl -e 'rename(\"probe-b\", \"probe-a\") or exit 1'; moved=$?; }; "
            "rm -f probe-a probe-b; exit $moved");
  return probe.exitCode == 0;
}

// New pages, then pages over earlier ones, exact on the disk itself (read
// again after a remount) and nothing else beside them. Where the file system
// refuses to move a file over a name, a page is written the first time, and
// a run that would replace it keeps it and says why.
TEST_P(EveryFileSystemTest, SavesEveryPageExactlyAndLeavesNothingElse) {
  LoopFileSystem disk(dir.Path(), KindNamed(GetParam()));
  REQUIRE_MOUNTED(disk);
  const bool replaces = MovesOverAName(disk.Root());
  if (!replaces) std::cout << GetParam() << " here refuses to move a file over a name\n";
  // A run that saves; where it would replace pages the file system cannot,
  // it ends at the first with the report.
  const auto expectSaved = [&](const RunResult& result, bool saved, const std::string& program,
                               const std::string& first) {
    if (saved) {
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(result.err, "");
      return;
    }
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(e2e::IsReport(
        result.err, "EFCreateError", e2e::ModuleOf(program),
        "Cannot create file \"" + e2e::ShownPath(disk.Root() / first) + "\". File exists."));
  };
  e2e::RunDates dates;
  for (const int range : {10, 12}) {
    SCOPED_TRACE(range);
    const RunResult result =
        RunIn(disk.Root(), e2e::Command(e2e::kGridpage), std::to_string(range) + "\n\n");
    expectSaved(result, range == 10 || replaces, e2e::kGridpage, "tm.htm");
  }
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const RunResult result = RunIn(disk.Root(), e2e::Command(e2e::kSlidechain));
    expectSaved(result, run == 0 || replaces, e2e::kSlidechain, e2e::SlideName(1));
  }
  dates.Ended();
  ASSERT_TRUE(disk.Remount()) << disk.Reason();
  EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "tm.htm"),
                                replaces ? 12 : 10));
  for (int k = 1; k <= 100; ++k) {
    EXPECT_TRUE(
        dates.IsSlidePage(testing_support::ReadWholeFile(disk.Root() / e2e::SlideName(k)), k))
        << e2e::SlideName(k);
  }
  EXPECT_EQ(PagesIn(disk.Root()), EverySlideName() + "tm.htm\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryFileSystemTest,
                         ::testing::ValuesIn(testing_support::EveryFileSystemName()),
                         [](const auto& kind) { return TestName(kind.param); });

// A full stick (FAT, exFAT: no unnamed files, so the page's file is named
// from the start) refuses the page: the earlier page is kept and the named
// file is removed by the run that made it, not left for the next. Only on
// images of their own: the disk filled is the image.
TEST_F(SavingTest, AFullStickKeepsTheEarlierPageAndNothingElse) {
  for (const std::string kind : {"FAT32", "exFAT"}) {
    SCOPED_TRACE(kind);
    const ScratchDir work;
    LoopFileSystem disk(work.Path(), KindNamed(kind));
    REQUIRE_MOUNTED(disk);
    ASSERT_FALSE(KindNamed(kind).diskIsDirectory);
    fs::create_directory(disk.Root() / "d");
    testing_support::WriteWholeFile(disk.Root() / "d/tm.htm", e2e::kEarlier);
    // Filled by a file beside the page's directory, to the last byte it takes.
    RunIn(disk.Root(), "cat /dev/zero >filler 2>/dev/null; sync -f .");
    const RunResult result = RunIn(disk.Root() / "d", e2e::Command(e2e::kGridpage), "100\n\n");
    EXPECT_EQ(result.exitCode, 1) << result;
    EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", e2e::ModuleOf(e2e::kGridpage),
                              "Stream write error."));
    EXPECT_EQ(PagesIn(disk.Root() / "d"), "tm.htm\n");
    ASSERT_TRUE(disk.Remount()) << disk.Reason();
    EXPECT_TRUE(testing_support::ReadWholeFile(disk.Root() / "d/tm.htm") == e2e::kEarlier)
        << "the earlier page was replaced";
    EXPECT_EQ(PagesIn(disk.Root() / "d"), "tm.htm\n");
  }
}

// A power cut: the file system is shut down (or, where it cannot be, its
// image is copied) during a run, just after it and a second later, and
// mounted again. Each page is then the earlier one or the new one, whole.
struct PowerCut {
  std::string what;
  // A shell command that cuts the power, run in the file system's root; or,
  // when empty, the image in use is copied as it stands on the disk.
  std::string cut;
};

// Skips a power cut whose tool is missing, unless every tool is meant to be
// there (KWADREL_REQUIRE_ALL_TOOLS), where that fails the test.
#define REQUIRE_CUT()                                                                  \
  do {                                                                                 \
    if (!CanCut()) {                                                                   \
      if (std::getenv("KWADREL_REQUIRE_ALL_TOOLS") != nullptr) {                       \
        FAIL() << "xfs_io is not installed (xfsprogs), which cuts the power here";     \
      }                                                                                \
      GTEST_SKIP() << "xfs_io is not installed (xfsprogs), which cuts the power here"; \
    }                                                                                  \
  } while (false)

class PowerCutTest : public SavingTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // The cuts that the kind takes: btrfs has no shutdown, and qemu-user
  // passes no file system's shutdown call (nor XFS's others) to the kernel.
  std::vector<PowerCut> Cuts() const {
    if (GetParam() == "btrfs" || !testing_support::Emulator().empty()) {
      return {{"image copied", ""}};
    }
    const PowerCut logLost = {"shut down, log lost", "xfs_io -x -c shutdown ."};
    // ext4 marks itself shut down before it flushes the log, so that the
    // data a commit orders first is refused while the commit goes through:
    // no power cut does that, and with its own ordering ext4 then shows
    // renamed pages whose blocks were never written.
    if (GetParam() == "ext4") return {logLost};
    return {{"shut down, log flushed", "xfs_io -x -c 'shutdown -f' ."}, logLost};
  }

  // Whether the tool that cuts the power is there: xfs_io (xfsprogs) shuts
  // down ext4 as well as XFS, and a packager's build as root has only its
  // Build-Depends.
  bool CanCut() const {
    for (const auto& cut : Cuts()) {
      if (cut.cut.starts_with("xfs_io ") && RunIn(dir.Path(), "command -v xfs_io").exitCode != 0) {
        return false;
      }
    }
    return true;
  }

  // Runs command in the background and cuts the power at moment (a shell
  // command, with $pid the run's), then mounts what is left: the image
  // again, or the copy (the one of two not in use).
  void RunAndCut(LoopFileSystem& disk, const std::string& command, const std::string& moment,
                 const PowerCut& cut) {
    // The earlier pages are on the disk, as a day-old page would be.
    ASSERT_EQ(RunIn(disk.Root(), "sync -f .").exitCode, 0);
    fs::path copy;
    std::string cutting = cut.cut;
    if (cutting.empty()) {
      copy = dir / (disk.MountedImage() == dir / "cut-a.img" ? "cut-b.img" : "cut-a.img");
      cutting = "cp --sparse=always " + ShellQuote(disk.MountedImage().string()) + " " +
                ShellQuote(copy.string());
    }
    // The cut must be made: a shutdown that the system refuses is no cut.
    const RunResult result =
        RunIn(disk.Root(), command + " >/dev/null 2>&1 & pid=$!\n" + moment + "\n" + cutting +
                               " || { echo 'the power was not cut' >&2; exit 97; }\n"
                               "wait $pid; exit 0");
    ASSERT_EQ(result.exitCode, 0) << result;
    ASSERT_TRUE(disk.Remount(copy)) << disk.Reason();
  }
};

const std::vector<std::pair<std::string, std::string>> kMoments = {
    {"during the run", "sleep 0.02"},
    {"just after it", "wait $pid"},
    {"a second after it", "wait $pid; sleep 1"},
};

TEST_P(PowerCutTest, LeavesTheEarlierTablePageOrTheNewOneWhole) {
  LoopFileSystem disk(dir.Path(), KindNamed(GetParam()));
  REQUIRE_MOUNTED(disk);
  REQUIRE_CUT();
  for (const auto& cut : Cuts()) {
    for (const auto& [when, moment] : kMoments) {
      SCOPED_TRACE(cut.what + ", " + when);
      ASSERT_EQ(RunIn(disk.Root(), e2e::Command(e2e::kGridpage), "10\n\n").exitCode, 0);
      const std::string earlier = testing_support::ReadWholeFile(disk.Root() / "tm.htm");
      e2e::RunDates dates;
      RunAndCut(disk, "printf '1000\\n\\n' | " + e2e::Command(e2e::kGridpage), moment, cut);
      dates.Ended();
      const std::string page = testing_support::ReadWholeFile(disk.Root() / "tm.htm");
      if (page != earlier) {
        EXPECT_TRUE(dates.IsTablePage(page, 1000));
      }
    }
  }
}

TEST_P(PowerCutTest, LeavesEachEarlierSlideOrTheNewOneWhole) {
  LoopFileSystem disk(dir.Path(), KindNamed(GetParam()));
  REQUIRE_MOUNTED(disk);
  REQUIRE_CUT();
  for (const auto& cut : Cuts()) {
    for (const auto& [when, moment] : kMoments) {
      SCOPED_TRACE(cut.what + ", " + when);
      for (int k = 1; k <= 100; ++k) {
        testing_support::WriteWholeFile(disk.Root() / e2e::SlideName(k),
                                        "earlier " + std::to_string(k));
      }
      e2e::RunDates dates;
      RunAndCut(disk, e2e::Command(e2e::kSlidechain), moment, cut);
      dates.Ended();
      for (int k = 1; k <= 100; ++k) {
        const std::string page = testing_support::ReadWholeFile(disk.Root() / e2e::SlideName(k));
        if (page != "earlier " + std::to_string(k)) {
          EXPECT_TRUE(dates.IsSlidePage(page, k)) << e2e::SlideName(k);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PowerCutTest,
                         ::testing::Values("ext4", "ext4 noauto_da_alloc", "XFS", "btrfs"),
                         [](const auto& kind) { return TestName(kind.param); });

// Cuts the power at once, run in the file system's root: the image as it
// stands on the disk is copied into copy. (A shutdown is no such cut where
// the file system keeps no journal: ext2 still writes its metadata buffers
// to the disk as it is unmounted.) Says that it did.
std::string CutPowerNow(const LoopFileSystem& disk, const fs::path& copy) {
  return "cp -a --sparse=always " + ShellQuote(disk.MountedImage().string()) + " " +
         ShellQuote(copy.string()) + " && echo copied";
}

// Mounts what a cut by CutPowerNow left, which it said in said.
::testing::AssertionResult MountAfterCut(LoopFileSystem& disk, const std::string& said,
                                         const fs::path& copy) {
  if (said.find("copied") == std::string::npos) {
    return ::testing::AssertionFailure() << "the power was not cut: " << said;
  }
  if (!disk.Remount(copy)) return ::testing::AssertionFailure() << disk.Reason();
  return ::testing::AssertionSuccess();
}

void PlantEarlierSlides(const fs::path& directory) {
  for (int k = 1; k <= 100; ++k) {
    testing_support::WriteWholeFile(directory / e2e::SlideName(k), "earlier " + std::to_string(k));
  }
}

// A run that has ended with exit code 0 has said that its pages are saved:
// a power cut right after it shows them, on every file system.
TEST_P(EveryFileSystemTest, APowerCutJustAfterARunShowsItsNewPages) {
  // This machine's kernel has no FAT driver; the FUSE one that stands in
  // writes its directories to the device only when it is unmounted, after
  // a global sync too, so nothing a program does reaches that image.
  if (GetParam() == "FAT32") GTEST_SKIP() << "fusefat keeps its directories until unmounted";
  LoopFileSystem disk(dir.Path(), KindNamed(GetParam()));
  REQUIRE_MOUNTED(disk);
  ASSERT_EQ(RunIn(disk.Root(), e2e::Command(e2e::kGridpage), "10\n\n").exitCode, 0);
  PlantEarlierSlides(disk.Root());
  ASSERT_EQ(RunIn(disk.Root(), "sync -f .").exitCode, 0);
  const fs::path copy = dir / "cut.img";
  e2e::RunDates dates;
  const RunResult cut = RunIn(disk.Root(), "printf '12\\n\\n' | " + e2e::Command(e2e::kGridpage) +
                                               " >/dev/null && " + e2e::Command(e2e::kSlidechain) +
                                               " >/dev/null && " + CutPowerNow(disk, copy));
  dates.Ended();
  ASSERT_EQ(cut.exitCode, 0) << cut;
  ASSERT_TRUE(MountAfterCut(disk, cut.out, copy));
  EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "tm.htm"), 12));
  for (int k = 1; k <= 100; ++k) {
    EXPECT_TRUE(
        dates.IsSlidePage(testing_support::ReadWholeFile(disk.Root() / e2e::SlideName(k)), k))
        << e2e::SlideName(k);
  }
}

// A page rewritten in place (an append-only directory takes no new file
// over it), or new there, is on the disk by the time the run ends with exit
// code 0.
TEST_F(SavingTest, APowerCutJustAfterARewriteInPlaceShowsTheNewPage) {
  std::string skipped;
  for (const std::string kind : {"ext4", "XFS", "btrfs"}) {
    for (const bool earlier : {true, false}) {
      SCOPED_TRACE(kind + (earlier ? " over an earlier page" : " as a new page"));
      const ScratchDir work;
      LoopFileSystem disk(work.Path(), KindNamed(kind));
      REQUIRE_MOUNTED(disk);
      // Rewritten in place on btrfs only where its quota can be read.
      if (kind == "btrfs") {
        if (const std::string refused = testing_support::BtrfsCallsRefused(disk.Root());
            !refused.empty()) {
          skipped = refused;
          continue;
        }
      }
      fs::create_directory(disk.Root() / "d");
      if (earlier) {
        ASSERT_EQ(RunIn(disk.Root() / "d", e2e::Command(e2e::kGridpage), "200\n\n").exitCode, 0);
      }
      ASSERT_EQ(RunIn(disk.Root(), "sync -f . && chattr +a d").exitCode, 0);
      const fs::path copy = work / "cut.img";
      e2e::RunDates dates;
      const RunResult cut =
          RunIn(disk.Root(), "printf '210\\n\\n' | (cd d && exec " + e2e::Command(e2e::kGridpage) +
                                 ") >/dev/null && " + CutPowerNow(disk, copy));
      dates.Ended();
      ASSERT_EQ(cut.exitCode, 0) << cut;
      ASSERT_TRUE(MountAfterCut(disk, cut.out, copy));
      RunIn(disk.Root(), "chattr -a d");
      EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "d/tm.htm"), 210));
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Where no journal keeps the file system whole (ext2, ext4 without one), a
// power cut right after a run that ended with exit code 0 finds everything
// it wrote marked as taken: the file system checks clean (e2fsck -n), so
// that no later write takes the pages' blocks, and shows the new pages. A
// new page and slides moved over earlier ones, and a page rewritten in
// place (an append-only directory) that grew into new blocks.
TEST_F(SavingTest, APowerCutJustAfterARunLeavesAFileSystemWithoutAJournalWhole) {
  for (const std::string kind : {"ext2", "ext4 without a journal"}) {
    SCOPED_TRACE(kind);
    const ScratchDir work;
    LoopFileSystem disk(work.Path(), KindNamed(kind));
    REQUIRE_MOUNTED(disk);
    fs::create_directory(disk.Root() / "d");
    ASSERT_EQ(RunIn(disk.Root() / "d", e2e::Command(e2e::kGridpage), "10\n\n").exitCode, 0);
    PlantEarlierSlides(disk.Root());
    ASSERT_EQ(RunIn(disk.Root(), "sync -f . && chattr +a d").exitCode, 0);
    const struct {
      std::string what;
      std::string run;
    } runs[] = {
        {"new files moved", "printf '100\\n\\n' | " + e2e::Command(e2e::kGridpage) +
                                " >/dev/null && " + e2e::Command(e2e::kSlidechain) + " >/dev/null"},
        {"a page rewritten in place",
         "printf '150\\n\\n' | (cd d && exec " + e2e::Command(e2e::kGridpage) + ") >/dev/null"},
    };
    int cuts = 0;
    for (const auto& [what, run] : runs) {
      SCOPED_TRACE(what);
      const fs::path copy = work / ("cut-" + std::to_string(++cuts) + ".img");
      e2e::RunDates dates;
      const RunResult cut = RunIn(disk.Root(), run + " && " + CutPowerNow(disk, copy));
      dates.Ended();
      ASSERT_EQ(cut.exitCode, 0) << cut;
      const RunResult checked = RunIn(work.Path(), "e2fsck -fn " + ShellQuote(copy.string()));
      EXPECT_EQ(checked.exitCode, 0) << checked;
      ASSERT_TRUE(MountAfterCut(disk, cut.out, copy));
      if (cuts == 1) {
        EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "tm.htm"), 100));
        for (int k = 1; k <= 100; ++k) {
          EXPECT_TRUE(
              dates.IsSlidePage(testing_support::ReadWholeFile(disk.Root() / e2e::SlideName(k)), k))
              << e2e::SlideName(k);
        }
      } else {
        EXPECT_TRUE(
            dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "d/tm.htm"), 150));
      }
    }
    RunIn(disk.Root(), "chattr -a d");
  }
}

// A power cut on a slow stick, after the file system's commit interval,
// with the new pages' data still on its way: each page is the earlier one
// or the new one, whole, never the new size full of zeros.
class SlowDevicePowerCutTest : public SavingTest,
                               public ::testing::WithParamInterface<std::string> {
 protected:
  // Where the pages go: on btrfs a subvolume beside another, whose snapshot
  // makes the file system commit, as its own commit interval (30 s) would.
  fs::path PagesFolder(const LoopFileSystem& disk) const {
    if (GetParam() != "btrfs") return disk.Root();
    return disk.Root() / "A";
  }

  void MakeFolders(const LoopFileSystem& disk) {
    if (GetParam() != "btrfs") return;
    const RunResult made =
        RunIn(disk.Root(), "btrfs -q subvolume create A && btrfs -q subvolume create B");
    ASSERT_EQ(made.exitCode, 0) << made;
  }

  // Runs command on the throttled device, cuts the power seven seconds in
  // (past ext4's five-second commit), lifts the throttle, and mounts what
  // the cut left.
  void RunAndCutLate(LoopFileSystem& disk, const std::string& command, std::uint64_t bytes,
                     std::uint64_t operations) {
    ASSERT_EQ(RunIn(disk.Root(), "sync -f .").exitCode, 0);
    if (!disk.Throttle(bytes, operations)) GTEST_SKIP() << disk.Reason();
    const fs::path copy = dir / "cut.img";
    const std::string commit =
        GetParam() == "btrfs" ? "btrfs -q subvolume snapshot -r ../B ../B.s >/dev/null\n" : "";
    const RunResult cut = RunIn(
        PagesFolder(disk), command + " >/dev/null 2>&1 & pid=$!\nsleep 7\n" + commit + "cd " +
                               ShellQuote(disk.Root().string()) + "\n" + CutPowerNow(disk, copy) +
                               "\n" + disk.UnthrottleCommand() + "\nwait $pid; exit 0");
    ASSERT_EQ(cut.exitCode, 0) << cut;
    ASSERT_TRUE(MountAfterCut(disk, cut.out, copy));
  }
};

TEST_P(SlowDevicePowerCutTest, LeavesTheEarlierTablePageOrTheNewOneWhole) {
  LoopFileSystem disk(dir.Path(), KindNamed(GetParam()));
  REQUIRE_MOUNTED(disk);
  MakeFolders(disk);
  const fs::path pages = PagesFolder(disk);
  ASSERT_EQ(RunIn(pages, e2e::Command(e2e::kGridpage), "10\n\n").exitCode, 0);
  const std::string earlier = testing_support::ReadWholeFile(pages / "tm.htm");
  e2e::RunDates dates;
  // 31.7 MB at 2 MiB/s: about 15 s on the way.
  RunAndCutLate(disk, "printf '1000\\n\\n' | " + e2e::Command(e2e::kGridpage), 2U << 20, 0);
  if (IsSkipped() || HasFatalFailure()) return;
  dates.Ended();
  const std::string page = testing_support::ReadWholeFile(pages / "tm.htm");
  if (page != earlier) {
    EXPECT_TRUE(dates.IsTablePage(page, 1000));
  }
}

TEST_P(SlowDevicePowerCutTest, LeavesEachEarlierSlideOrTheNewOneWhole) {
  LoopFileSystem disk(dir.Path(), KindNamed(GetParam()));
  REQUIRE_MOUNTED(disk);
  MakeFolders(disk);
  const fs::path pages = PagesFolder(disk);
  PlantEarlierSlides(pages);
  e2e::RunDates dates;
  // A hundred small files at ten writes a second: about ten seconds.
  RunAndCutLate(disk, e2e::Command(e2e::kSlidechain), 0, 10);
  if (IsSkipped() || HasFatalFailure()) return;
  dates.Ended();
  for (int k = 1; k <= 100; ++k) {
    const std::string page = testing_support::ReadWholeFile(pages / e2e::SlideName(k));
    if (page != "earlier " + std::to_string(k)) {
      EXPECT_TRUE(dates.IsSlidePage(page, k)) << e2e::SlideName(k);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SlowDevicePowerCutTest,
                         ::testing::Values("ext4", "ext4 writeback journal",
                                           "ext4 noauto_da_alloc in the superblock", "XFS",
                                           "btrfs"),
                         [](const auto& kind) { return TestName(kind.param); });

// Where a page is written under a temporary name (no unnamed files: FAT,
// exFAT), a kill leaves that file; the next run in the directory removes it.
TEST_F(SavingTest, ATemporaryFileThatAKilledRunLeftIsRemovedByTheNextRun) {
  FileSystemKind exfat = KindNamed("exFAT");
  exfat.sizeBytes = 128U << 20;
  LoopFileSystem disk(dir.Path(), exfat);
  REQUIRE_MOUNTED(disk);
  // Killed where the fault library holds it, once its temporary is made.
  const ScratchDir holding;
  const fs::path hold = holding / "hold";
  holding.WriteFile("hold", "");
  auto environment = e2e::FaultEnvironment("hold-new-temporary", holding / "fired");
  environment["KWADREL_FAULT_HOLD"] = hold.string();
  const RunResult killed =
      RunIn(disk.Root(),
            "printf '1000\\n\\n' | " + e2e::Command(e2e::kGridpage) + " >/dev/null & pid=$!\n" +
                e2e::UntilHeld(hold) + "kill -KILL $pid; wait $pid",
            "", environment);
  EXPECT_EQ(testing_support::ReadWholeFile(holding / "fired"), "hold-new-temporary\n");
  ASSERT_EQ(killed.exitCode, 128 + 9) << killed;
  ASSERT_NE(PagesIn(disk.Root()), "") << "the kill left no temporary file to remove";

  e2e::RunDates dates;
  const RunResult next = RunIn(disk.Root(), e2e::Command(e2e::kGridpage), "5\n\n");
  dates.Ended();
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "tm.htm"), 5));
  EXPECT_EQ(PagesIn(disk.Root()), "tm.htm\n");
}

// A stick mounted for every user (exFAT through exfat-fuse, allow_other)
// shows every file as root's: a temporary that a killed run of another user
// left is still that user's to remove, by its name and its lock, whoever
// the owner shown.
TEST_F(SavingTest, AKilledRunsTemporaryOnAStickForEveryUserIsRemovedByTheNextRun) {
  if (!RunningAsRoot()) GTEST_SKIP() << "the runs of another user need root";
  FileSystemKind exfat = KindNamed("exFAT");
  exfat.fuse += " -o allow_other,umask=0";
  exfat.sizeBytes = 128U << 20;
  LoopFileSystem disk(dir.Path(), exfat);
  REQUIRE_MOUNTED(disk);
  const ScratchDir holding;
  fs::permissions(holding.Path(), fs::perms::all);
  const fs::path hold = holding / "hold";
  holding.WriteFile("hold", "");
  // The other user runs copies that it can reach wherever the build is.
  fs::copy_file(e2e::kGridpage, holding / "gridpage");
  fs::copy_file(FAULT_INJECTION_PATH, holding / "fault_injection.so");
  const std::string gridpage = e2e::AsUser((holding / "gridpage").string());
  auto environment = e2e::FaultEnvironment("hold-new-temporary", holding / "fired");
  environment["LD_PRELOAD"] = (holding / "fault_injection.so").string();
  environment["KWADREL_FAULT_HOLD"] = hold.string();
  const RunResult killed = RunIn(disk.Root(),
                                 "printf '1000\\n\\n' | " + gridpage + " >/dev/null & pid=$!\n" +
                                     e2e::UntilHeld(hold) + "kill -KILL $pid; wait $pid",
                                 "", environment);
  EXPECT_EQ(testing_support::ReadWholeFile(holding / "fired"), "hold-new-temporary\n");
  ASSERT_EQ(killed.exitCode, 128 + 9) << killed;
  const RunResult owners = RunIn(disk.Root(), "stat -c %u .tm.htm.*.tmp");
  ASSERT_EQ(owners.out, "0\n") << "the stick shows the file as its owner's, not root's";

  e2e::RunDates dates;
  const RunResult next = RunIn(disk.Root(), gridpage, "5\n\n");
  dates.Ended();
  EXPECT_EQ(next.exitCode, 0) << next;
  EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "tm.htm"), 5));
  EXPECT_EQ(PagesIn(disk.Root()), "tm.htm\n");
}

// On Windows the temporary file is the system's to delete until it is
// complete: a run ended by TerminateProcess (or a kill of Wine's process)
// leaves the earlier page and nothing else. POSIX kills are in the
// interrupted-save cases.
TEST(KilledRunTest, AKilledWindowsRunLeavesTheEarlierPageAndNothingElse) {
  if (!e2e::OnWindows()) GTEST_SKIP() << "a Windows delete disposition, under Wine";
  const ScratchDir dir;
  // A name of its own, so that the kill finds this run alone.
  const std::string program = "killed-" + dir.Path().filename().string() + ".exe";
  fs::copy_file(e2e::kGridpage, dir / program);
  dir.WriteFile("tm.htm", "the user's earlier page");
  const RunResult killed =
      RunIn(dir.Path(),
            "printf '3000\\n\\n' | " + e2e::Command("./" + program) +
                " >/dev/null & pid=$!\n"
                "until ls -a | grep -q '^[.]tm[.]htm[.][0-9]*-[0-9]*[.]tmp$'; do\n"
                "  kill -0 $pid 2>/dev/null || { echo 'the save was never seen' >&2; exit 99; }\n"
                "done\n"
                "for p in $(pgrep -f " +
                ShellQuote(program) +
                "); do\n"
                "  [ $p = $$ ] || kill -KILL $p\n"  // this shell's own words name it too
                "done\n"
                "wait $pid\n"
                // The Wine server closes the dead run's handles a moment later.
                "for i in $(seq 100); do ls -a | grep -q '[.]tmp$' || exit 0; sleep 0.05; done");
  EXPECT_EQ(killed.exitCode, 0) << killed;
  EXPECT_EQ(dir.ReadFile("tm.htm"), "the user's earlier page");
  EXPECT_EQ(dir.Listing(), program + "\ntm.htm\n");
}

std::string PidMax() {
  std::string text = testing_support::ReadWholeFile("/proc/sys/kernel/pid_max");
  return text.substr(0, text.find('\n'));
}

// What a run removes before it saves: only what a run of this user that no
// longer holds it left under the temporary naming. A process number says
// nothing: one of a live process (init, or this test) was a dead run's in
// another PID namespace, or is used again.
TEST_F(SavingTest, RemovesOnlyTheTemporaryFilesOfRunsThatNoLongerLive) {
  // A process that has ended, whose number is free.
  const RunResult ended = RunIn(dir.Path(), "sh -c 'echo $$'");
  const std::string gone = ended.out.substr(0, ended.out.find('\n'));
  const std::string alive = std::to_string(getpid());
  struct Case {
    std::string what;
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a page's, of a run that has ended", ".tm.htm." + gone + "-12.tmp", true},
      {"another page's, of a run that has ended", ".017.htm." + gone + "-999999.tmp", true},
      {"unheld, named for a live process", ".tm.htm." + alive + "-12.tmp", true},
      {"unheld, named for init", ".tm.htm.1-12.tmp", true},
      {"not hidden", "tm.htm." + gone + "-12.tmp", false},
      {"without a number", ".tm.htm." + gone + "-.tmp", false},
      {"without a process", ".tm.htm.-12.tmp", false},
      {"another ending", ".tm.htm." + gone + "-12.tmp~", false},
      {"the user's own", ".notes.txt", false},
      {"a user's backup", ".backup.20240115-093000.tmp", false},
      {"a user's notes", ".notes.2024-01.tmp", false},
      {"a user's photos", ".photos.1999-12.tmp", false},
      {"a user's notes without a dash", ".notes.2024.1.tmp", false},
      {"a page no program writes", ".index.htm." + gone + "-12.tmp", false},
      {"a number past any process", ".tm.htm.99999999-12.tmp", false},
      // pid_max is one past the largest number a process is given.
      {"pid_max itself", ".tm.htm." + PidMax() + "-12.tmp", false},
      {"one below pid_max", ".tm.htm." + std::to_string(std::stoull(PidMax()) - 1) + "-12.tmp",
       true},
  };
  for (const auto& planted : cases) dir.WriteFile(planted.name, planted.what);
  fs::create_directory(dir / (".tm.htm." + gone + "-13.tmp"));
  // Nor is a pipe a user made there, which only a file's open would find.
  ASSERT_EQ(mkfifo((dir / (".tm.htm." + gone + "-16.tmp")).c_str(), 0600), 0);
  // A link named as a temporary is no file of a run's: neither it nor what
  // it points at is removed.
  dir.WriteFile("notes.txt", "the user's notes");
  fs::create_symlink("notes.txt", dir / (".tm.htm." + gone + "-15.tmp"));
  std::vector<std::string> othersFiles;
  if (RunningAsRoot()) {
    const std::string name = ".tm.htm." + gone + "-14.tmp";
    dir.WriteFile(name, "another user's");
    ASSERT_EQ(chown((dir / name).c_str(), 65534, 65534), 0);
    othersFiles.push_back(name);
  }

  ASSERT_EQ(RunIn(dir.Path(), e2e::Command(e2e::kGridpage), "5\n\n").exitCode, 0);
  for (const auto& planted : cases) {
    EXPECT_EQ(fs::exists(dir / planted.name), !planted.removed) << planted.what;
  }
  EXPECT_TRUE(fs::is_directory(dir / (".tm.htm." + gone + "-13.tmp")));
  EXPECT_TRUE(fs::is_symlink(dir / (".tm.htm." + gone + "-15.tmp")));
  EXPECT_TRUE(fs::is_fifo(dir / (".tm.htm." + gone + "-16.tmp")));
  EXPECT_EQ(dir.ReadFile("notes.txt"), "the user's notes");
  for (const auto& name : othersFiles) EXPECT_TRUE(fs::exists(dir / name)) << "another user's";
}

// A temporary file whose process looks dead but that a live run holds (one
// in another PID namespace, which cannot be seen) stays.
TEST_F(SavingTest, ATemporaryFileHeldByALiveRunSurvivesTheCleanUp) {
  const RunResult ended = RunIn(dir.Path(), "sh -c 'echo $$'");
  const std::string held = ".tm.htm." + ended.out.substr(0, ended.out.find('\n')) + "-5.tmp";
  dir.WriteFile(held, "a live run's page, half written");
  const RunResult result =
      RunIn(dir.Path(), "exec 9<" + ShellQuote(held) + " && flock -n 9 && printf '5\\n\\n' | " +
                            e2e::Command(e2e::kGridpage) + " >/dev/null");
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(dir.ReadFile(held), "a live run's page, half written");
}

// Two runs on one folder that cannot see each other's processes (two
// containers, or two machines on a share): the second's clean-up leaves the
// first's temporary alone at the moment it is about to be moved over the
// page, and both runs save their pages. Held there by the fault library.
TEST_F(SavingTest, ARunInAnotherPidNamespaceLeavesALiveRunsTemporaryAlone) {
  if (!RunningAsRoot()) GTEST_SKIP() << "a PID namespace of its own needs root";
  const ScratchDir holding;
  const fs::path hold = holding / "hold";
  const std::pair<std::string, std::string> cases[] = {
      {"hold-rename", "hold-rename\n"},
      {"hold-rename,no-unnamed-files", "no-unnamed-files\nhold-rename\n"}};
  for (const auto& [fault, fired] : cases) {
    SCOPED_TRACE(fault);
    dir.WriteFile("tm.htm", e2e::kEarlier);
    holding.WriteFile("hold", "");
    fs::remove(holding / "hold.reached");
    fs::remove(holding / "fired");
    std::string environment;
    for (const auto& [name, value] : e2e::FaultEnvironment(fault, holding / "fired")) {
      environment += name + "=" + ShellQuote(value) + " ";
    }
    e2e::RunDates dates;
    const RunResult result = RunIn(
        dir.Path(), "printf '7\\n\\n' | env KWADREL_FAULT_HOLD=" + ShellQuote(hold.string()) + " " +
                        environment + e2e::Command(e2e::kGridpage) + " >/dev/null & first=$!\n" +
                        e2e::UntilHeld(hold, "first") + "printf '5\\n\\n' | unshare --pid --fork " +
                        e2e::Command(e2e::kGridpage) +
                        " >/dev/null || { echo \"the second run: $?\" >&2; rm " +
                        ShellQuote(hold.string()) +
                        "; exit 98; }\n"
                        "rm " +
                        ShellQuote(hold.string()) + "; wait $first");
    dates.Ended();
    if (result.err.starts_with("unshare:")) GTEST_SKIP() << "no PID namespace here: " << result.err;
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("tm.htm"), 7));
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
    EXPECT_EQ(testing_support::ReadWholeFile(holding / "fired"), fired);
  }
}

// A kill at any moment of a save, where the file system has unnamed files,
// leaves the earlier page or the new one, whole, and at most the new one's
// temporary name, taken a moment before the move (Linux has no call that
// names an unnamed file over another): which the next run removes.
TEST_F(SavingTest, AKillAtAnyMomentLeavesOnlyThePageOnceTheNextRunHasBeen) {
  LoopFileSystem disk(dir.Path(), KindNamed("ext4"));
  REQUIRE_MOUNTED(disk);
  ASSERT_EQ(RunIn(disk.Root(), e2e::Command(e2e::kGridpage), "10\n\n").exitCode, 0);
  const std::string earlier = testing_support::ReadWholeFile(disk.Root() / "tm.htm");
  e2e::RunDates dates;
  // Kills spread over the first few milliseconds of the save.
  const RunResult killed = RunIn(
      disk.Root(),
      "for i in $(seq 30); do\n"
      "  printf '300\\n\\n' | " +
          e2e::Command(e2e::kGridpage) +
          " >/dev/null 2>&1 & pid=$!\n"
          "  sleep 0.00$((i % 10))$((i / 10)); kill -KILL $pid; wait $pid\n"
          "  ls -A | grep -v -x -e tm.htm -e lost+found -e '[.]tm[.]htm[.][0-9]*-[0-9]*[.]tmp'"
          " && exit 1\n"
          "  [ $(ls -A | grep -c -v -x -e tm.htm -e lost+found) -le 1 ] || exit 2\n"
          "done; exit 0");
  EXPECT_EQ(killed.exitCode, 0) << "left beside the page: " << killed.out;
  const std::string page = testing_support::ReadWholeFile(disk.Root() / "tm.htm");
  if (page != earlier) {
    EXPECT_TRUE(dates.IsTablePage(page, 300));
  }
  ASSERT_EQ(RunIn(disk.Root(), e2e::Command(e2e::kGridpage), "5\n\n").exitCode, 0);
  EXPECT_EQ(PagesIn(disk.Root()), "tm.htm\n");
}

}  // namespace
