// SPDX-License-Identifier: MIT
// gridpage where the directory keeps the page from being replaced (no write
// permission, sticky, append-only): the page rewritten in place once it is
// known to fit, or refused with the earlier page kept; and a new page in an
// append-only directory.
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
#include "loop_file_system.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunningAsRoot;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::ShellQuote;

using e2e::kEarlier;
using gridpage_failure::GridpageFailureTest;
using gridpage_failure::SmallFileSystem;

// Root may write anywhere, so the permission cases run as an ordinary user.
class UnwritableDirectoryTest : public GridpageFailureTest {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS("Wine cannot run as another user");
    fs::create_directory(dir / "bin");
    fs::copy_file(e2e::kGridpage, dir / "bin/gridpage");
    fs::create_directory(site);
  }

  // The shell words that run the copy in bin/ as nobody when the tests run
  // as root, or as the user and group given.
  std::string AsUser(int user = 65534, int group = 65534) const {
    return e2e::AsUser((dir / "bin/gridpage").string(), user, group);
  }

  // Runs the copy in bin/ in where (the site unless told), as nobody when
  // the tests run as root.
  RunResult RunInSite(const std::string& input, const fs::path& where = {},
                      const std::string& command = {},
                      const std::map<std::string, std::string>& environment = {}) {
    RunResult result = RunProgram({.command = command.empty() ? AsUser() : command,
                                   .directory = where.empty() ? site : where,
                                   .input = input,
                                   .environment = environment});
    EXPECT_FALSE(result.TimedOut()) << result;
    return result;
  }

  fs::path site = dir / "site";
};

TEST_F(UnwritableDirectoryTest, AReadOnlyPageThereCannotBeReplaced) {
  dir.WriteFile("site/tm.htm", kEarlier);
  fs::permissions(site / "tm.htm", fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(site, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  const RunResult result = RunInSite("5\n\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, expected::GridpageUpToPrompt());
  EXPECT_TRUE(
      e2e::IsReport(result.err, "EFCreateError", e2e::ModuleOf(e2e::kGridpage),
                    "Cannot create file \"" + site.string() + "/tm.htm\". Permission denied."));
  EXPECT_EQ(dir.ReadFile("site/tm.htm"), kEarlier);
}

TEST_F(UnwritableDirectoryTest, AWritablePageThereIsRewrittenInPlace) {
  dir.WriteFile("site/tm.htm", kEarlier);
  fs::permissions(site / "tm.htm", fs::perms::all);
  fs::permissions(site, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  e2e::RunDates dates;
  const RunResult result = RunInSite("5\n\n");
  dates.Ended();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("site/tm.htm"), 5));
}

const fs::perms kReadAndSearch =
    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec;

// A site whose directory refuses new files, holding a writable earlier page
// that does not fit the disk: refused before any byte is overwritten.
TEST_F(UnwritableDirectoryTest, APageThatDoesNotFitIsRefusedInPlaceKeepingTheEarlierPage) {
  if (!RunningAsRoot()) GTEST_SKIP() << "mounting a small file system needs root";
  const SmallFileSystem small(dir / "small");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount here: " << std::strerror(small.Error());
  dir.WriteFile("small/tm.htm", kEarlier);
  fs::permissions(dir / "small/tm.htm", fs::perms::all);
  fs::permissions(dir / "small", kReadAndSearch);
  const RunResult result = RunInSite("100\n\n", dir / "small");  // about 300 KiB
  ExpectFailedAfterPrompt(result, "EWriteError", "Stream write error.");
  EXPECT_EQ(dir.ReadFile("small/tm.htm"), kEarlier);
  EXPECT_EQ(ScratchDir::ListingOf(dir / "small"), "tm.htm\n");
}

// A disk with no room for the page, where the space cannot be reserved
// (ext2), a reservation is refused part way (ext4) or does not hold for an
// overwrite (btrfs copies every block it writes): refused before any byte
// is overwritten, and with the free space as it was.
TEST_F(UnwritableDirectoryTest, APageThatDoesNotFitIsRefusedWhereNoReservationHolds) {
  // On ext2 and ext4 the page needs blocks past the earlier one's (whose own
  // blocks would take its start); on btrfs even a page that its earlier
  // one's blocks would hold needs new ones.
  struct Case {
    std::string kind;
    std::string earlier;
    std::string fill;  // leaves 1 MiB that the user may take, or none
    std::string range;
    std::string make = "";  // where not the kind's own
  };
  const std::string toAvailable =
      "head -c $(( $(stat -f -c '%a * %S' .) - (1 << 20) )) /dev/zero >filler";
  const Case cases[] = {
      {"ext2", std::string(64U << 10, 'e'), toAvailable, "300"},  // 2.8 MB
      {"ext4", std::string(64U << 10, 'e'), toAvailable, "300"},
      // btrfs says less than it has: filled whole, then given 1 MiB back.
      {"btrfs", std::string(3U << 20, 'e'),
       "dd if=/dev/zero of=filler bs=64k 2>/dev/null; truncate -s -1M filler", "300"},
      // 65,682 bytes, a block past the earlier page's sixteen, on a disk
      // with none left to give.
      {"ext4", std::string(64U << 10, 'e'),
       "head -c $(( $(stat -f -c '%a * %S' .) )) /dev/zero >filler", "45"},
      // Room for the page's data past the earlier page's 4 KiB (2,794,939
      // bytes), block for block, but not for the indirect blocks that
      // ext2 needs to reach them: the file system's own records count too.
      // Filled a block at a time; where the last file's directory entry took
      // a block as well, files are taken back (each gives one) until the
      // room is exactly the data's (2 of 24 runs beside 7 others fell one
      // short without that).
      {"ext2", std::string(4U << 10, 'e'),
       "bs=$(stat -f -c %S .) && data=$(( (2794939 - 4096 + bs - 1) / bs )) && "
       "head -c $(( ($(stat -f -c %a .) - data - 600) * bs )) /dev/zero >filler && i=0 && "
       "while [ $(stat -f -c %a .) -gt $data ]; do head -c $bs /dev/zero >f$i; i=$((i + 1)); done "
       "&& while [ $(stat -f -c %a .) -lt $data ] && [ $i -gt 0 ]; do i=$((i - 1)); rm f$i; done "
       "&& [ $(stat -f -c %a .) -eq $data ] || { echo \"free $(stat -f -c %a .), data $data\" >&2; "
       "exit 1; }",
       "300"},
      // 60 blocks free (fewer than the page's 74 past the earlier one's
      // two), none beside another and none kept back for root: a
      // reservation would take each as an extent of its own, more than the
      // file's inode holds, and ext4 would keep the extent block it then
      // adds, however the file is cut back.
      {"ext4", std::string(8U << 10, 'e'),
       "bs=$(stat -f -c %S .) && fallocate -l $(( ($(stat -f -c %a .) - 120) * bs )) filler && "
       "i=0 && while [ $(stat -f -c %a .) -gt 0 ] && head -c $bs /dev/zero >f$i; do "
       "i=$((i + 1)); done && for j in $(seq 0 2 $i); do rm -f f$j; done",
       "100", "mkfs.ext4 -q -F -b 4096 -m 0"}};
  for (const auto& [kind, earlier, fill, range, make] : cases) {
    SCOPED_TRACE(kind + ", range " + range + (make.empty() ? "" : ", " + make));
    const ScratchDir work;
    testing_support::FileSystemKind made = testing_support::KindNamed(kind);
    if (!make.empty()) made.make = make;
    testing_support::LoopFileSystem disk(work.Path(), made);
    REQUIRE_MOUNTED(disk);
    testing_support::WriteWholeFile(disk.Root() / "tm.htm", earlier);
    fs::permissions(disk.Root() / "tm.htm", fs::perms::all);
    // The free blocks and the page's own, as the disk has them.
    const std::string blocks = "sync -f . && stat -f -c %f . && stat -c %b tm.htm";
    const RunResult filled = RunProgram(
        {.command = fill + " && sync -f . && chmod 555 . && " + blocks, .directory = disk.Root()});
    ASSERT_EQ(filled.exitCode, 0) << filled;
    const RunResult result = RunInSite(range + "\n\n", disk.Root());
    ExpectFailedAfterPrompt(result, "EWriteError", "Stream write error.");
    EXPECT_TRUE(testing_support::ReadWholeFile(disk.Root() / "tm.htm") == earlier)
        << "the earlier page was changed";
    EXPECT_EQ(RunProgram({.command = blocks, .directory = disk.Root()}).out, filled.out)
        << "the refused rewrite kept blocks of the disk";
  }
}

// An earlier page written sparse, a hole of 1.5 MiB below 1.5 MiB of data:
// its blocks lie past the hole, so a rewrite needs blocks for the hole as
// well. Where fewer are free, it is refused with the earlier page kept;
// where they are, the page is rewritten.
TEST_F(UnwritableDirectoryTest, AnEarlierPageWithAHoleBelowItsDataIsRewrittenOnlyWhereTheHoleFits) {
  struct Case {
    std::string kind;
    int freeKiB;  // left to the user
    bool rewritten;
    std::string fault = "";
  };
  const Case cases[] = {{"ext4", 512, false},
                        {"XFS", 512, false},
                        {"ext4", 8192, true},
                        {"XFS", 8192, true},
                        // A reservation refused after it took part of the hole (a quota that
                        // could not be read, the file system's own records): what it took
                        // is given back.
                        {"ext4", 8192, false, "reservation-partial"},
                        {"XFS", 8192, false, "reservation-partial"}};
  // The free blocks and the page's own, as the disk has them.
  const std::string blocks = "sync -f . && stat -f -c %f . && stat -c %b tm.htm";
  fs::copy_file(FAULT_INJECTION_PATH, dir / "bin/libfault_injection.so");
  for (const auto& [kind, freeKiB, rewritten, fault] : cases) {
    SCOPED_TRACE(kind + ", " + std::to_string(freeKiB) + " KiB free " + fault);
    const ScratchDir work;
    testing_support::LoopFileSystem disk(work.Path(), testing_support::KindNamed(kind));
    REQUIRE_MOUNTED(disk);
    const RunResult made = RunProgram(
        {.command = "head -c 1572864 /dev/zero | tr '\\0' e | dd of=tm.htm bs=512K seek=3 "
                    "status=none && chmod 666 tm.htm && sync -f . && "
                    "fallocate -l $(( $(stat -f -c '%a * %S' .) - (" +
                    std::to_string(freeKiB) + " << 10) )) filler && sync -f . && chmod 555 . && " +
                    blocks,
         .directory = disk.Root()});
    ASSERT_EQ(made.exitCode, 0) << made;
    const std::string earlier = testing_support::ReadWholeFile(disk.Root() / "tm.htm");
    ASSERT_EQ(earlier.size(), 3U << 20);
    std::map<std::string, std::string> environment;
    if (!fault.empty()) {
      environment = e2e::FaultEnvironment(fault);
      environment["LD_PRELOAD"] = (dir / "bin/libfault_injection.so").string();
    }
    e2e::RunDates dates;
    const RunResult result = RunInSite("300\n\n", disk.Root(), {}, environment);  // 2,794,939 bytes
    dates.Ended();
    if (rewritten) {
      EXPECT_EQ(result.exitCode, 0) << result;
      EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "tm.htm"), 300));
    } else {
      ExpectFailedAfterPrompt(result, "EWriteError", "Stream write error.");
      EXPECT_TRUE(testing_support::ReadWholeFile(disk.Root() / "tm.htm") == earlier)
          << "the earlier page was changed";
      EXPECT_EQ(RunProgram({.command = blocks, .directory = disk.Root()}).out, made.out)
          << "the refused rewrite kept blocks of the disk";
    }
  }
}

// Where the room is there, the rewrite in place is made on each kind, be
// the space reserved first (ext4, XFS), known from the free space alone
// (ext2, which reserves nothing) or copied anew (btrfs).
TEST_F(UnwritableDirectoryTest, APageThatFitsIsRewrittenInPlaceOnEachKind) {
  std::string skipped;
  for (const std::string kind : {"ext2", "ext4", "XFS", "btrfs"}) {
    SCOPED_TRACE(kind);
    const ScratchDir work;
    testing_support::LoopFileSystem disk(work.Path(), testing_support::KindNamed(kind));
    REQUIRE_MOUNTED(disk);
    // Rewritten in place on btrfs only where its quota can be read.
    if (kind == "btrfs") {
      if (std::string refused = testing_support::BtrfsCallsRefused(disk.Root()); !refused.empty()) {
        skipped = std::move(refused);
        continue;
      }
    }
    testing_support::WriteWholeFile(disk.Root() / "tm.htm", std::string(64U << 10, 'e'));
    fs::permissions(disk.Root() / "tm.htm", fs::perms::all);
    fs::permissions(disk.Root(), kReadAndSearch);
    e2e::RunDates dates;
    const RunResult result = RunInSite("300\n\n", disk.Root());
    dates.Ended();
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "tm.htm"), 300));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A page that shares its blocks with another file (copied by reflink, as cp
// does on XFS) needs new blocks for every one it overwrites, even where the
// new page is no longer: without the room it is refused whole, with it the
// page is rewritten and the other file keeps its bytes.
TEST_F(GridpageFailureTest, APageSharingItsBlocksIsRewrittenOnlyWhereTheyCanBeItsOwn) {
  SKIP_ON_WINDOWS("append-only directories are a Linux file flag");
  for (const bool room : {false, true}) {
    SCOPED_TRACE(room ? "with room" : "with 1 MiB free");
    const ScratchDir work;
    testing_support::LoopFileSystem disk(work.Path(), testing_support::KindNamed("XFS"));
    REQUIRE_MOUNTED(disk);
    fs::create_directory(disk.Root() / "d");
    ASSERT_EQ(Run({.input = "300\n\n", .directory = disk.Root() / "d"}).exitCode, 0);
    // The master copy in pieces of several extents, as a page that grew on
    // a busy disk has them (a page of one extent XFS refuses at once).
    const RunResult copied = RunProgram(
        {.command = "mv d/tm.htm page.src && size=$(stat -c %s page.src) && i=0 && "
                    "while [ $((i * 65536)) -lt $size ]; do "
                    "dd if=page.src of=master.htm bs=64k skip=$i seek=$i count=1 "
                    "conv=notrunc,fsync status=none && "
                    "dd if=/dev/zero of=spacer$i bs=4k count=1 conv=fsync status=none && "
                    "i=$((i + 1)) || exit; done && "
                    "cmp page.src master.htm && rm page.src spacer* && "
                    "cp --reflink=always master.htm d/tm.htm && sync -f . && { " +
                    std::string(room ? "true"
                                     : "fallocate -l $(( $(stat -f -c '%a * %S' .) - "
                                       "(1 << 20) )) filler") +
                    "; } && sync -f . && chattr +a d",
         .directory = disk.Root()});
    ASSERT_EQ(copied.exitCode, 0) << copied;
    const std::string master = testing_support::ReadWholeFile(disk.Root() / "master.htm");
    e2e::RunDates dates;
    const RunResult result = Run({.input = "299\n\n", .directory = disk.Root() / "d"});
    dates.Ended();
    RunProgram({.command = "chattr -a d", .directory = disk.Root()});
    const std::string page = testing_support::ReadWholeFile(disk.Root() / "d/tm.htm");
    if (room) {
      EXPECT_EQ(result.exitCode, 0) << result;
      EXPECT_TRUE(dates.IsTablePage(page, 299));
    } else {
      ExpectFailedAfterPrompt(result, "EWriteError", "Stream write error.");
      EXPECT_TRUE(page == master) << "the earlier page was partly overwritten";
    }
    EXPECT_TRUE(testing_support::ReadWholeFile(disk.Root() / "master.htm") == master);
  }
}

// A third user's file, hard-linked as tm.htm into a sticky directory that
// the run may not replace it in, is never written through.
TEST_F(UnwritableDirectoryTest, AHardLinkPlantedInAStickyDirectoryIsNotWrittenThrough) {
  if (!RunningAsRoot()) GTEST_SKIP() << "users of a shared group need the tests to run as root";
  dir.WriteFile("third.txt", kEarlier);
  ASSERT_EQ(chown((dir / "third.txt").c_str(), 1003, 2000), 0);
  fs::permissions(dir / "third.txt", fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::group_write |
                                         fs::perms::others_read);
  fs::permissions(site, fs::perms::all | fs::perms::sticky_bit);
  fs::create_hard_link(dir / "third.txt", site / "tm.htm");
  const RunResult result = RunInSite("5\n\n", {}, AsUser(1002, 2000));  // of the same group
  ExpectFailedAfterPrompt(
      result, "EFCreateError",
      "Cannot create file \"" + site.string() + "/tm.htm\". Operation not permitted.");
  EXPECT_EQ(dir.ReadFile("third.txt"), kEarlier);
  EXPECT_EQ(ScratchDir::ListingOf(site), "tm.htm\n");
}

// Runs in such a directory at once take turns: the page is one run's page.
TEST_F(UnwritableDirectoryTest, ConcurrentRewritesInPlaceLeaveOneRunsWholePage) {
  dir.WriteFile("site/tm.htm", kEarlier);
  fs::permissions(site / "tm.htm", fs::perms::all);
  fs::permissions(site, kReadAndSearch);
  const std::vector<int> ranges = {200, 210, 220, 230, 240, 250};
  std::string command;
  for (const int range : ranges) {
    command += "printf '" + std::to_string(range) + "\\n\\n' | " + AsUser() +
               " >/dev/null & pids=\"$pids $!\"\n";
  }
  command += "for pid in $pids; do wait $pid || echo \"a run ended with $?\"; done";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    e2e::RunDates dates;
    const RunResult result = RunInSite("", {}, command);
    dates.Ended();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    const std::string page = dir.ReadFile("site/tm.htm");
    bool one = false;
    for (const int range : ranges) one = one || dates.IsTablePage(page, range);
    ASSERT_TRUE(one) << "a page of " << page.size() << " bytes that no run wrote";
  }
}

// An interrupt that comes while the page is rewritten ends the run before
// the write or after the truncate, never between them. Each run is held
// once it has the page open, and let go a moment before the interrupt.
TEST_F(UnwritableDirectoryTest, AnInterruptDuringARewriteInPlaceLeavesOnePageWhole) {
  const std::string earlier(80U << 20, 'e');  // longer than the new page
  // Made before the directory is closed to new names: rewritten each round.
  dir.WriteFile("site/tm.htm", "");
  fs::permissions(site, kReadAndSearch);
  // Where the run, as another user, marks that it is held.
  const fs::path holding = dir / "holding";
  fs::create_directory(holding);
  fs::permissions(holding, fs::perms::all);
  const fs::path hold = holding / "hold";
  auto environment = e2e::FaultEnvironment("hold-rewrite");
  environment["KWADREL_FAULT_HOLD"] = hold.string();
  // A copy beside the program's, which that user may read wherever the build is.
  fs::copy_file(environment["LD_PRELOAD"], dir / "bin/libfault_injection.so");
  environment["LD_PRELOAD"] = (dir / "bin/libfault_injection.so").string();
  for (const int signalNumber : {SIGTERM, SIGHUP}) {
    for (const std::string delay : {"0", "0.002", "0.005", "0.01"}) {
      SCOPED_TRACE(std::to_string(signalNumber) + " after " + delay + " s");
      testing_support::WriteWholeFile(site / "tm.htm", earlier);
      fs::permissions(site / "tm.htm", fs::perms::all);
      testing_support::WriteWholeFile(hold, "");
      fs::remove(holding / "hold.reached");
      e2e::RunDates dates;
      const RunResult result =
          RunInSite("", {},
                    "printf '1200\\n\\n' | " + AsUser() + " >/dev/null & pid=$!\n" +
                        e2e::UntilHeld(hold) + "rm " + ShellQuote(hold.string()) + "; sleep " +
                        delay + "; kill -" + std::to_string(signalNumber) + " $pid; wait $pid",
                    environment);
      dates.Ended();
      EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 128 + signalNumber) << result;
      const std::string page = testing_support::ReadWholeFile(site / "tm.htm");
      if (page != earlier) {
        EXPECT_TRUE(dates.IsTablePage(page, 1200));
      }
    }
  }
}

TEST_F(UnwritableDirectoryTest, AFifoThereIsACreateErrorAtOnceNotAHang) {
  ASSERT_EQ(mkfifo((site / "tm.htm").c_str(), 0666), 0);
  chmod((site / "tm.htm").c_str(), 0666);
  fs::permissions(site, kReadAndSearch);
  const RunResult result = RunInSite("5\n\n");
  ExpectFailedAfterPrompt(
      result, "EFCreateError",
      "Cannot create file \"" + site.string() + "/tm.htm\". No such device or address.");
  EXPECT_TRUE(fs::is_fifo(site / "tm.htm"));
  EXPECT_EQ(ScratchDir::ListingOf(site), "tm.htm\n");
}

// In a sticky world-writable directory (like /tmp) another user's page
// cannot be renamed over, but may be written: it is, in place.
TEST_F(UnwritableDirectoryTest, AnotherUsersWritablePageInAStickyDirectoryIsRewrittenInPlace) {
  if (!RunningAsRoot()) GTEST_SKIP() << "another user's page needs the tests to run as root";
  fs::permissions(site, fs::perms::all | fs::perms::sticky_bit);
  // The page is copied from its complete new file: by the kernel, or where
  // it cannot copy between them, through a buffer; a page of any size.
  fs::copy_file(FAULT_INJECTION_PATH, dir / "bin/libfault_injection.so");
  const fs::path fired = dir / "bin/fired";
  for (const auto& [range, fault] : {std::pair<std::string, std::string>{"5", ""},
                                     {"300", ""},
                                     {"300", "copy-unsupported"},
                                     {"5", "copy-unsupported,no-unnamed-files"}}) {
    SCOPED_TRACE(range + " " + fault);
    dir.WriteFile("site/tm.htm", kEarlier);
    fs::permissions(site / "tm.htm", fs::perms::all);
    std::map<std::string, std::string> environment;
    if (!fault.empty()) {
      environment = e2e::FaultEnvironment(fault, fired);
      environment["LD_PRELOAD"] = (dir / "bin/libfault_injection.so").string();
      testing_support::WriteWholeFile(fired, "");
      fs::permissions(fired, fs::perms::all);
    }
    e2e::RunDates dates;
    const RunResult result = RunInSite(range + "\n\n", {}, {}, environment);
    dates.Ended();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("site/tm.htm"), std::stoi(range)));
    EXPECT_EQ(ScratchDir::ListingOf(site), "tm.htm\n");
    if (!fault.empty()) {
      EXPECT_NE(testing_support::ReadWholeFile(fired).find("copy-unsupported\n"),
                std::string::npos);
    }
  }
}

// The same for a batch of slides: each rewritten from its new file.
TEST_F(UnwritableDirectoryTest, AnotherUsersWritableSlidesInAStickyDirectoryAreRewrittenInPlace) {
  if (!RunningAsRoot()) GTEST_SKIP() << "another user's pages need the tests to run as root";
  fs::copy_file(e2e::kSlidechain, dir / "bin/slidechain");
  std::string listing;
  for (int k = 1; k <= 100; ++k) {
    dir.WriteFile("site/" + e2e::SlideName(k), kEarlier);
    fs::permissions(site / e2e::SlideName(k), fs::perms::all);
    listing += e2e::SlideName(k) + "\n";
  }
  fs::permissions(site, fs::perms::all | fs::perms::sticky_bit);
  e2e::RunDates dates;
  const RunResult result = RunInSite("", {}, e2e::AsUser((dir / "bin/slidechain").string()));
  dates.Ended();
  EXPECT_EQ(result.exitCode, 0) << result;
  for (int k = 1; k <= 100; ++k) {
    EXPECT_TRUE(dates.IsSlidePage(dir.ReadFile("site/" + e2e::SlideName(k)), k)) << k;
  }
  EXPECT_EQ(ScratchDir::ListingOf(site), listing);
}

// An append-only directory (chattr +a) takes no rename and no removal: an
// earlier page is rewritten in place, a new one takes its name complete.
TEST_F(GridpageFailureTest, AnAppendOnlyDirectoryTakesItsPageLeavingNothingElse) {
  SKIP_ON_WINDOWS("append-only directories are a Linux file flag");
  if (!RunningAsRoot()) GTEST_SKIP() << "chattr +a needs root";
  for (const bool earlierPage : {true, false}) {
    SCOPED_TRACE(earlierPage ? "with an earlier page" : "with none");
    const ScratchDir work;
    fs::create_directory(work / "site");
    if (earlierPage) work.WriteFile("site/tm.htm", kEarlier);
    const std::string site = ShellQuote((work / "site").string());
    const RunResult marked = RunProgram({.command = "chattr +a " + site, .directory = work.Path()});
    if (marked.exitCode != 0) GTEST_SKIP() << "no append-only directories here: " << marked;
    e2e::RunDates dates;
    const RunResult result = Run({.input = "5\n\n", .directory = work / "site"});
    dates.Ended();
    RunProgram({.command = "chattr -a " + site, .directory = work.Path()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(dates.IsTablePage(work.ReadFile("site/tm.htm"), 5));
    EXPECT_EQ(ScratchDir::ListingOf(work / "site"), "tm.htm\n");
  }
}

// A link named tm.htm where the directory refuses new names is no page to
// rewrite: the report gives the directory's refusal, and the link's target
// is untouched; an append-only directory's refusal is its own.
TEST_F(UnwritableDirectoryTest, ALinkInTheWayReportsTheDirectorysRefusal) {
  dir.WriteFile("target.htm", kEarlier);
  fs::permissions(dir / "target.htm", fs::perms::all);
  fs::create_symlink(dir / "target.htm", site / "tm.htm");
  fs::permissions(site, kReadAndSearch);
  const RunResult result = RunInSite("5\n\n");
  ExpectFailedAfterPrompt(
      result, "EFCreateError",
      "Cannot create file \"" + site.string() + "/tm.htm\". Permission denied.");
  EXPECT_EQ(dir.ReadFile("target.htm"), kEarlier);

  if (!RunningAsRoot()) return;
  fs::permissions(site, fs::perms::all);
  const std::string quoted = ShellQuote(site.string());
  if (RunProgram({.command = "chattr +a " + quoted, .directory = dir.Path()}).exitCode != 0) {
    GTEST_SKIP() << "no append-only directories here";
  }
  const RunResult appendOnly = Run({.input = "5\n\n", .directory = site});
  RunProgram({.command = "chattr -a " + quoted, .directory = dir.Path()});
  ExpectFailedAfterPrompt(
      appendOnly, "EFCreateError",
      "Cannot create file \"" + site.string() + "/tm.htm\". Operation not permitted.");
  EXPECT_EQ(dir.ReadFile("target.htm"), kEarlier);
}

// The file size limit holds in place too: a page exactly at it is
// rewritten, one a byte over it refused with the earlier page kept.
TEST_F(UnwritableDirectoryTest, APageAtTheFileSizeLimitIsRewrittenInPlaceOneByteOverIsNot) {
  dir.WriteFile("site/tm.htm", kEarlier);
  fs::permissions(site / "tm.htm", fs::perms::all);
  fs::permissions(site, kReadAndSearch);
  e2e::RunDates dates;
  const std::size_t size = expected::TablePage(5, dates.before).size();
  const auto limited = [&](std::size_t bytes) {
    return "prlimit --fsize=" + std::to_string(bytes) + " " + AsUser();
  };
  const RunResult over = RunInSite("5\n\n", {}, limited(size - 1));
  ExpectFailedAfterPrompt(over, "EWriteError", "Stream write error.");
  EXPECT_EQ(dir.ReadFile("site/tm.htm"), kEarlier);
  const RunResult at = RunInSite("5\n\n", {}, limited(size));
  dates.Ended();
  EXPECT_EQ(at.exitCode, 0) << at;
  EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("site/tm.htm"), 5));
}

// A subvolume's quota is room as much as the disk's, and so is that of a
// group above it (a class's, over each pupil's subvolume): a page that the
// quota does not take is refused with no byte of the earlier one overwritten.
TEST_F(GridpageFailureTest, ABtrfsQuotaTooSmallForTheRewriteKeepsTheEarlierPage) {
  SKIP_ON_WINDOWS("btrfs quotas are Linux's");
  const std::pair<std::string, std::string> cases[] = {
      {"its own group", "btrfs qgroup limit 48M A"},
      // The tighter of its two limits holds, whichever it is.
      {"its own group's exclusive limit", "btrfs qgroup limit 1G A && btrfs qgroup limit -e 48M A"},
      {"a group above it",
       "btrfs qgroup create 1/100 . && btrfs qgroup assign 0/$(btrfs inspect-internal rootid A) "
       "1/100 . && btrfs -q quota rescan -w . && btrfs qgroup limit 48M 1/100 ."}};
  for (const auto& [where, limit] : cases) {
    SCOPED_TRACE(where);
    const ScratchDir work;
    testing_support::FileSystemKind kind = testing_support::KindNamed("btrfs");
    kind.sizeBytes = 256U << 20;
    testing_support::LoopFileSystem disk(work.Path(), kind);
    REQUIRE_MOUNTED(disk);
    if (const std::string refused = testing_support::BtrfsCallsRefused(disk.Root());
        !refused.empty()) {
      GTEST_SKIP() << refused;
    }
    const fs::path site = disk.Root() / "A" / "d";
    const RunResult made = RunProgram(
        {.command =
             "btrfs -q quota enable . && btrfs -q subvolume create A && mkdir A/d && " + limit,
         .directory = disk.Root()});
    ASSERT_EQ(made.exitCode, 0) << made;
    ASSERT_EQ(Run({.input = "1000\n\n", .directory = site}).exitCode, 0);
    const std::string earlier = testing_support::ReadWholeFile(site / "tm.htm");
    ASSERT_EQ(RunProgram({.command = "sync -f . && btrfs -q quota rescan -w . && chattr +a A/d",
                          .directory = disk.Root()})
                  .exitCode,
              0);
    const RunResult result = Run({.input = "999\n\n", .directory = site});
    RunProgram({.command = "chattr -a A/d", .directory = disk.Root()});
    ExpectFailedAfterPrompt(result, "EWriteError", "Stream write error.");
    EXPECT_TRUE(testing_support::ReadWholeFile(site / "tm.htm") == earlier)
        << "the earlier page was partly overwritten";
  }
}

// A rewrite on btrfs is limited by its own subvolume's quota group and the
// groups above it, not by another subvolume's; where the groups cannot be
// read at all (sysfs hidden), the room is not known and nothing is
// overwritten.
TEST_F(GridpageFailureTest, ABtrfsRewriteIsLimitedByItsOwnQuotasAndRefusedWhereTheyAreUnknown) {
  SKIP_ON_WINDOWS("btrfs quotas are Linux's");
  struct Case {
    std::string what;
    std::string quotas;  // made with the subvolumes A (the page's) and B
    std::string prefix;
    bool rewritten;
  };
  const Case cases[] = {
      {"no group limited", "", "", true},
      {"another subvolume's group limited", "btrfs qgroup limit 16M B", "", true},
      {"the groups unknown", "",
       "exec unshare --mount --propagation private bash -c 'mount -t tmpfs none /sys/fs/btrfs "
       "&& exec \"$0\" \"$@\"' ",
       false},
  };
  for (const auto& [what, quotas, prefix, rewritten] : cases) {
    SCOPED_TRACE(what);
    const ScratchDir work;
    testing_support::FileSystemKind kind = testing_support::KindNamed("btrfs");
    kind.sizeBytes = 256U << 20;
    testing_support::LoopFileSystem disk(work.Path(), kind);
    REQUIRE_MOUNTED(disk);
    if (const std::string refused = testing_support::BtrfsCallsRefused(disk.Root());
        !refused.empty()) {
      GTEST_SKIP() << refused;
    }
    const fs::path site = disk.Root() / "A" / "d";
    const RunResult made =
        RunProgram({.command = "btrfs -q quota enable . && btrfs -q subvolume create A && "
                               "btrfs -q subvolume create B && mkdir A/d" +
                               (quotas.empty() ? "" : " && " + quotas),
                    .directory = disk.Root()});
    ASSERT_EQ(made.exitCode, 0) << made;
    ASSERT_EQ(Run({.input = "1000\n\n", .directory = site}).exitCode, 0);
    const std::string earlier = testing_support::ReadWholeFile(site / "tm.htm");
    ASSERT_EQ(RunProgram({.command = "sync -f . && btrfs -q quota rescan -w . && chattr +a A/d",
                          .directory = disk.Root()})
                  .exitCode,
              0);
    e2e::RunDates dates;
    const RunResult result = Run({.input = "999\n\n", .prefix = prefix, .directory = site});
    dates.Ended();
    RunProgram({.command = "chattr -a A/d", .directory = disk.Root()});
    if (result.err.starts_with("unshare:") || result.err.starts_with("mount:")) {
      GTEST_SKIP() << "no mount namespace here: " << result.err;
    }
    if (rewritten) {
      EXPECT_EQ(result.exitCode, 0) << result;
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(site / "tm.htm"), 999));
    } else {
      ExpectFailedAfterPrompt(result, "EWriteError", "Stream write error.");
      EXPECT_TRUE(testing_support::ReadWholeFile(site / "tm.htm") == earlier)
          << "the earlier page was partly overwritten";
    }
  }
}

// A page of the earlier one's size needs no new blocks: it is rewritten in
// place, however little room is left.
TEST_F(GridpageFailureTest, APageOfTheEarlierSizeIsRewrittenInPlaceOnANearlyFullDisk) {
  SKIP_ON_WINDOWS("append-only directories are a Linux file flag");
  const ScratchDir work;
  testing_support::LoopFileSystem disk(work.Path(), testing_support::KindNamed("XFS"));
  REQUIRE_MOUNTED(disk);
  fs::create_directory(disk.Root() / "d");
  ASSERT_EQ(Run({.input = "1000\n\n", .directory = disk.Root() / "d"}).exitCode, 0);
  // Filled to within 24 MiB, fewer than the page's 30 MiB.
  const RunResult filled =
      RunProgram({.command = "fallocate -l $(( $(stat -f -c '%a * %S' .) - (24 << 20) )) filler && "
                             "sync -f . && chattr +a d",
                  .directory = disk.Root()});
  ASSERT_EQ(filled.exitCode, 0) << filled;
  e2e::RunDates dates;
  const RunResult result = Run({.input = "1000\n\n", .directory = disk.Root() / "d"});
  dates.Ended();
  RunProgram({.command = "chattr -a d", .directory = disk.Root()});
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "d/tm.htm"), 1000));
}

// A page that fills its last block exactly (N = 1023, 33,235,968 bytes, on
// 1 KiB blocks), over an earlier page of its size, lies wholly within the
// blocks that page holds: nothing is left to reserve, and it is rewritten.
TEST_F(GridpageFailureTest, APageEndingOnABlockOverOneOfItsSizeIsRewrittenInPlace) {
  SKIP_ON_WINDOWS("append-only directories are a Linux file flag");
  const ScratchDir work;
  testing_support::FileSystemKind kind = testing_support::KindNamed("ext4");
  kind.what = "ext4 with 1 KiB blocks";
  kind.make = "mkfs.ext4 -q -F -b 1024";
  kind.sizeBytes = 96U << 20;
  testing_support::LoopFileSystem disk(work.Path(), kind);
  REQUIRE_MOUNTED(disk);
  fs::create_directory(disk.Root() / "d");
  ASSERT_EQ(Run({.input = "1023\n\n", .directory = disk.Root() / "d"}).exitCode, 0);
  ASSERT_EQ(fs::file_size(disk.Root() / "d/tm.htm") % 1024, 0U);
  ASSERT_EQ(RunProgram({.command = "chattr +a d", .directory = disk.Root()}).exitCode, 0);
  e2e::RunDates dates;
  const RunResult result = Run({.input = "1023\n\n", .directory = disk.Root() / "d"});
  dates.Ended();
  RunProgram({.command = "chattr -a d", .directory = disk.Root()});
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(dates.IsTablePage(testing_support::ReadWholeFile(disk.Root() / "d/tm.htm"), 1023));
}

}  // namespace
