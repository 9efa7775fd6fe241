// SPDX-License-Identifier: MIT
// Pages saved on a classroom share that two PCs use: a real SMB server
// (Samba) reached through two smbnetfs mounts, each PC's own. Its client
// opens every file without letting it be deleted, and renames by removing
// the earlier file first; a lock taken through one mount is not seen
// through the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drive_letter.h"
#include "e2e_support.h"
#include "fuse_views.h"
#include "loop_file_system.h"
#include "month_names.h"
#include "smb_share.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FuseViews;
using testing_support::ReadWholeFile;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::ShellQuote;
using testing_support::SmbShare;

using e2e::RunIn;

std::string EverySlideName() {
  std::string names;
  for (int k = 1; k <= 100; ++k) names += e2e::SlideName(k) + "\n";
  return names;
}

// The clock of the runs that the server's file times are compared with
// (the hour after which a temporary is a dead run's): the machine's own,
// not a faketime around the suite, whose clock the server never sees. Such
// runs start with nothing preloaded, and their pages carry the real date,
// read here by a process that has nothing preloaded either.
std::map<std::string, std::string> RealClock() { return e2e::NothingPreloaded(); }

std::string RealDateLine() {
  const RunResult date = RunIn(fs::temp_directory_path(), "date '+%d %m %Y'", "", RealClock());
  EXPECT_EQ(date.out.size(), 11U) << date;
  if (date.out.size() != 11U) return "";
  const auto month = static_cast<std::size_t>(std::stoi(date.out.substr(3, 2)));
  return "<!-- Plik wygenerowano: " + date.out.substr(0, 2) + " " +
         testing_support::kEnglishMonths.at(month - 1) + " " + date.out.substr(6, 4) + "r. -->";
}

// The date lines just before and just after a run on the real clock.
struct RealClockDates : e2e::RunDates {
  RealClockDates() { before = RealDateLine(); }
  void Ended() { after = RealDateLine(); }
};

class ShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS("the share is mounted for the Linux programs");
    share_ = std::make_unique<SmbShare>(dir.Path());
    REQUIRE_SHARE(*share_);
  }
  void TearDown() override { share_.reset(); }

  const SmbShare& Share() const { return *share_; }
  // What the server holds, hidden names too: what every PC sees.
  std::string OnServer() const { return ScratchDir::ListingOf(Share().Folder()); }

  ScratchDir dir;
  std::unique_ptr<SmbShare> share_;
};

// The table page saved through one PC, with nothing else beside it: the
// first time, over an earlier page, and over one made read-only through the
// share (the file's read-only mark, which the server keeps).
TEST_F(ShareTest, TheTablePageIsSavedThroughAPcOverWhatWasThere) {
  struct Case {
    std::string what;
    std::string earlier;  // shell words run in the PC's view first
    int range;
  };
  const std::vector<Case> cases = {
      {"a first save", "", 10},
      {"over an earlier page", "printf \"the user's earlier page\\r\\n\" >tm.htm", 12},
      {"over a read-only page",
       "printf \"the user's earlier page\\r\\n\" >tm.htm && chmod 0444 tm.htm", 13},
  };
  for (const auto& [what, earlier, range] : cases) {
    SCOPED_TRACE(what);
    // Through the PC, whose client would not know at once of a change made
    // on the server's disk.
    const RunResult before =
        RunIn(Share().OnPc(0), "rm -f tm.htm" + (earlier.empty() ? "" : " && " + earlier));
    ASSERT_EQ(before.exitCode, 0) << before;
    e2e::RunDates dates;
    const RunResult result =
        RunIn(Share().OnPc(0), e2e::Command(e2e::kGridpage), std::to_string(range) + "\n\n");
    dates.Ended();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(dates.IsTablePage(ReadWholeFile(Share().Folder() / "tm.htm"), range));
    EXPECT_EQ(OnServer(), "tm.htm\n");
  }
}

// The hundred slides through one PC, then again through the other over
// them: every one whole, nothing else.
TEST_F(ShareTest, SlidechainSavesEverySlideThroughEachPc) {
  for (const int pc : {0, 1}) {
    SCOPED_TRACE(pc);
    e2e::RunDates dates;
    const RunResult result = RunIn(Share().OnPc(pc), e2e::Command(e2e::kSlidechain));
    dates.Ended();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    for (int k = 1; k <= 100; ++k) {
      EXPECT_TRUE(dates.IsSlidePage(ReadWholeFile(Share().Folder() / e2e::SlideName(k)), k))
          << e2e::SlideName(k);
    }
    EXPECT_EQ(OnServer(), EverySlideName());
  }
}

// A run held on one PC just before it moves its page into place (its
// temporary complete and closed, as the share needs it to be moved): a run
// on the other PC, whose clean-up cannot see the first one's lock, leaves
// that temporary alone, and both runs save their pages.
TEST_F(ShareTest, ARunOnTheOtherPcLeavesALiveRunsTemporaryAlone) {
  const ScratchDir holding;
  const fs::path hold = holding / "hold";
  holding.WriteFile("hold", "");
  std::string environment;
  for (const auto& [name, value] : e2e::FaultEnvironment("hold-rename", holding / "fired")) {
    environment += name + "=" + ShellQuote(value) + " ";
  }
  RealClockDates dates;
  const RunResult result = RunIn(
      Share().OnPc(0),
      "printf '7\\n\\n' | env KWADREL_FAULT_HOLD=" + ShellQuote(hold.string()) + " " + environment +
          e2e::Command(e2e::kGridpage) + " >/dev/null & first=$!\n" +
          e2e::UntilHeld(hold, "first") + "cd " + ShellQuote(Share().OnPc(1).string()) +
          " && printf '5\\n\\n' | " + e2e::Command(e2e::kGridpage) +
          " >/dev/null || { echo \"the second run: $?\" >&2; rm " + ShellQuote(hold.string()) +
          "; wait $first; exit 98; }\n"
          "rm " +
          ShellQuote(hold.string()) + "; wait $first",
      "", RealClock());
  dates.Ended();
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_TRUE(dates.IsTablePage(ReadWholeFile(Share().Folder() / "tm.htm"), 7));
  EXPECT_EQ(OnServer(), "tm.htm\n");
  EXPECT_EQ(ReadWholeFile(holding / "fired"), "hold-rename\n");
}

// The other PC holds a file open at the moment of the move (as a clean-up,
// a browser or a virus scanner looks at it): the new file, after this PC's
// client has removed the earlier page to make way, or the earlier page. The
// move is tried again once the file is let go, for a few seconds, and the
// page is never left missing; where the earlier page stays held, it is
// kept, with the refusal as the client gives it in the report (smbnetfs:
// the name is taken).
TEST_F(ShareTest, AFileHeldOpenThroughTheOtherPcNeverLeavesThePageMissing) {
  const ScratchDir holding;
  const fs::path hold = holding / "hold";
  std::string environment;
  for (const auto& [name, value] : e2e::FaultEnvironment("hold-rename")) {
    environment += name + "=" + ShellQuote(value) + " ";
  }
  const std::string other = ShellQuote(Share().OnPc(1).string());
  struct Case {
    std::string what;
    std::string held;  // shell words naming the file the other PC holds
    bool saved;        // let go after a moment, else once the run has ended
  };
  const std::vector<Case> cases = {
      {"the new file, a moment", "\"$(ls -A | grep '^[.]tm[.]htm[.].*[.]tmp$')\"", true},
      {"the earlier page, a moment", "tm.htm", true},
      {"the earlier page, throughout", "tm.htm", false},
  };
  for (const auto& [what, held, saved] : cases) {
    SCOPED_TRACE(what);
    const RunResult before =
        RunIn(Share().OnPc(0), "printf \"the user's earlier page\\r\\n\" >tm.htm", "", RealClock());
    ASSERT_EQ(before.exitCode, 0) << before;
    holding.WriteFile("hold", "");
    fs::remove(holding / "hold.reached");
    RealClockDates dates;
    const RunResult result =
        RunIn(Share().OnPc(0),
              "printf '7\n\n' | env KWADREL_FAULT_HOLD=" + ShellQuote(hold.string()) + " " +
                  environment + e2e::Command(e2e::kGridpage) + " >/dev/null 2>" +
                  ShellQuote((holding / "report").string()) + " & first=$!\n" +
                  e2e::UntilHeld(hold, "first") + "cd " + other + " && exec 9<" + held + " && rm " +
                  ShellQuote(hold.string()) +
                  (saved ? " && sleep 0.3 && exec 9<&- && wait $first"
                         : " && wait $first; status=$?; exec 9<&-; exit $status"),
              "", RealClock());
    dates.Ended();
    const std::string report = ReadWholeFile(holding / "report");
    if (saved) {
      EXPECT_EQ(result.exitCode, 0) << result;
      EXPECT_EQ(report, "");
      EXPECT_TRUE(dates.IsTablePage(ReadWholeFile(Share().Folder() / "tm.htm"), 7));
    } else {
      EXPECT_EQ(result.exitCode, 1) << result;
      EXPECT_TRUE(e2e::IsReport(
          report, "EFCreateError", e2e::ModuleOf(e2e::kGridpage),
          "Cannot create file \"" + (Share().OnPc(0) / "tm.htm").string() + "\". File exists."));
      EXPECT_EQ(ReadWholeFile(Share().Folder() / "tm.htm"), e2e::kEarlier);
    }
    EXPECT_EQ(OnServer(), "tm.htm\n");
  }
}

// What a PC's clean-up removes of the temporaries on a share, where no lock
// tells a live run: only those last written long enough ago (an hour) that
// no save can still be writing them. The dead run's number is no help: the
// run may have been another machine's.
TEST_F(ShareTest, TheCleanUpRemovesOnlyTemporariesOldEnoughToBeDead) {
  const RunResult ended = RunIn(dir.Path(), "sh -c 'echo $$'");
  const std::string gone = ended.out.substr(0, ended.out.find('\n'));
  struct Case {
    std::string what;
    std::string name;
    std::string written;  // for touch -d; "" for now
    bool removed;
  };
  const std::vector<Case> cases = {
      {"written in 2020", ".tm.htm." + gone + "-1.tmp", "2020-01-01 00:00:00", true},
      {"written two hours before", ".001.htm." + gone + "-2.tmp", "2 hours ago", true},
      {"written a minute before", ".tm.htm." + gone + "-3.tmp", "1 minute ago", false},
      {"written just now", ".002.htm." + gone + "-4.tmp", "", false},
      {"written in the future", ".tm.htm." + gone + "-5.tmp", "2099-01-01 00:00:00", false},
  };
  for (const auto& c : cases) {
    const fs::path path = Share().Folder() / c.name;
    testing_support::WriteWholeFile(path, "a run's page, half written");
    if (!c.written.empty()) {
      ASSERT_EQ(
          RunIn(dir.Path(), "touch -d " + ShellQuote(c.written) + " " + ShellQuote(path.string()),
                "", RealClock())
              .exitCode,
          0);
    }
  }
  const RunResult result =
      RunIn(Share().OnPc(1), e2e::Command(e2e::kGridpage), "5\n\n", RealClock());
  EXPECT_EQ(result.exitCode, 0) << result;
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(Share().Folder() / c.name), !c.removed) << c.what;
  }
}

// The server dies while a run writes its new file (held by the fault
// library once the first MiB is written, smbd killed, the run let go): the
// run ends with a write error, and the server's disk holds the earlier
// page, whole. Once the server is back (and the PC's client sees the share
// again, a few seconds later), the next run saves its page; the dead run's
// new file, unremovable while the server was down, is a live run's for an
// hour, as any other PC's would be, and the first run after that removes
// it, leaving nothing else.
TEST_F(ShareTest, AServerKilledMidWriteKeepsTheEarlierPageAndLeavesNothingInTheEnd) {
  const ScratchDir holding;
  const fs::path hold = holding / "hold";
  holding.WriteFile("hold", "");
  const RunResult before =
      RunIn(Share().OnPc(0), "printf \"the user's earlier page\\r\\n\" >tm.htm");
  ASSERT_EQ(before.exitCode, 0) << before;
  std::string environment;
  for (const auto& [name, value] : e2e::FaultEnvironment("hold-write", holding / "fired")) {
    environment += name + "=" + ShellQuote(value) + " ";
  }
  // The server is ended from here once the run is held, while the script
  // waits for that.
  std::thread stopper([&] {
    for (int i = 0; i < 6000 && !fs::exists(holding / "stop"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fs::exists(holding / "stop")) share_->StopServer();
    holding.WriteFile("stopped", "");
  });
  const RunResult result =
      RunIn(Share().OnPc(0),
            "printf '300\\n\\n' | env KWADREL_FAULT_HOLD=" + ShellQuote(hold.string()) + " " +
                environment + e2e::Command(e2e::kGridpage) + " >/dev/null 2>" +
                ShellQuote((holding / "report").string()) + " & first=$!\n" +
                e2e::UntilHeld(hold, "first") + "touch " + ShellQuote((holding / "stop").string()) +
                "\nuntil [ -e " + ShellQuote((holding / "stopped").string()) +
                " ]; do sleep 0.01; done\nrm " + ShellQuote(hold.string()) + "; wait $first",
            "", RealClock());
  stopper.join();
  EXPECT_EQ(result.exitCode, 1) << result;
  EXPECT_TRUE(e2e::IsReport(ReadWholeFile(holding / "report"), "EWriteError",
                            e2e::ModuleOf(e2e::kGridpage), "Stream write error."));
  EXPECT_EQ(ReadWholeFile(holding / "fired"), "hold-write\n");
  EXPECT_EQ(ReadWholeFile(Share().Folder() / "tm.htm"), e2e::kEarlier);
  const std::string left = OnServer();
  ASSERT_TRUE(left.starts_with(".tm.htm.") && left.ends_with(".tmp\ntm.htm\n") &&
              std::count(left.begin(), left.end(), '\n') == 2)
      << left;
  const std::string temporary = left.substr(0, left.find('\n'));

  ASSERT_TRUE(share_->StartServer()) << share_->Reason();
  const RunResult seen =
      RunIn(Share().OnPc(0),
            "for i in $(seq 120); do ls >/dev/null 2>&1 && exit 0; sleep 0.25; done; exit 1");
  ASSERT_EQ(seen.exitCode, 0) << "the PC never saw the share again";
  RealClockDates dates;
  const RunResult next = RunIn(Share().OnPc(0), e2e::Command(e2e::kGridpage), "9\n\n", RealClock());
  dates.Ended();
  EXPECT_EQ(next.exitCode, 0) << next;
  EXPECT_TRUE(dates.IsTablePage(ReadWholeFile(Share().Folder() / "tm.htm"), 9));
  EXPECT_EQ(OnServer(), temporary + "\ntm.htm\n");

  // An hour and more on.
  ASSERT_EQ(
      RunIn(Share().Folder(), "touch -d '2 hours ago' " + ShellQuote(temporary), "", RealClock())
          .exitCode,
      0);
  const RunResult later =
      RunIn(Share().OnPc(1), e2e::Command(e2e::kGridpage), "5\n\n", RealClock());
  EXPECT_EQ(later.exitCode, 0) << later;
  EXPECT_EQ(OnServer(), "tm.htm\n");
}

// Two PCs saving at the same moment, round after round: each page is one
// run's whole, every run ends exit 0, nothing else is left.
// tests/linux/share_two_pcs.sh runs many more rounds.
TEST_F(ShareTest, TwoPcsSavingAtOnceEachLeaveWholePages) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    e2e::RunDates dates;
    const RunResult result = RunIn(
        dir.Path(),
        "cd " + ShellQuote(Share().OnPc(0).string()) + " && { " + e2e::Command(e2e::kSlidechain) +
            " >/dev/null; echo \"slidechain 1: $?\"; } &\n" + "cd " +
            ShellQuote(Share().OnPc(1).string()) + " && { " + e2e::Command(e2e::kSlidechain) +
            " >/dev/null; echo \"slidechain 2: $?\"; } &\n" + "cd " +
            ShellQuote(Share().OnPc(0).string()) + " && { printf '8\\n\\n' | " +
            e2e::Command(e2e::kGridpage) + " >/dev/null; echo \"gridpage 1: $?\"; } &\n" + "cd " +
            ShellQuote(Share().OnPc(1).string()) + " && { printf '9\\n\\n' | " +
            e2e::Command(e2e::kGridpage) + " >/dev/null; echo \"gridpage 2: $?\"; } &\n" + "wait");
    dates.Ended();
    EXPECT_EQ(result.err, "");
    for (const std::string run : {"slidechain 1", "slidechain 2", "gridpage 1", "gridpage 2"}) {
      EXPECT_NE(result.out.find(run + ": 0\n"), std::string::npos) << run << "\n" << result.out;
    }
    const std::string table = ReadWholeFile(Share().Folder() / "tm.htm");
    EXPECT_TRUE(dates.IsTablePage(table, 8) || dates.IsTablePage(table, 9));
    for (int k = 1; k <= 100; ++k) {
      EXPECT_TRUE(dates.IsSlidePage(ReadWholeFile(Share().Folder() / e2e::SlideName(k)), k))
          << e2e::SlideName(k);
    }
    EXPECT_EQ(OnServer(), EverySlideName() + "tm.htm\n");
  }
}

// A full share: the server's folder on a small file system of its own (an
// ext4 image, filled to its last block once it is surely mounted), over
// an earlier page. The run through the PC ends with a write error, and the
// server keeps the earlier page and nothing else.
TEST(FullShareTest, AFullShareKeepsTheEarlierPageAndNothingElse) {
  SKIP_ON_WINDOWS("the share is mounted for the Linux programs");
  const ScratchDir work;
  const ScratchDir dir;
  testing_support::FileSystemKind kind = testing_support::KindNamed("ext4");
  kind.make += " -m 0";  // no blocks kept back for root, whom smbd writes as
  kind.sizeBytes = 16U << 20;
  testing_support::LoopFileSystem disk(work.Path(), kind);
  REQUIRE_MOUNTED(disk);
  // The share's folder is the image's root.
  fs::create_directory_symlink(disk.Root(), dir / "class");
  SmbShare share(dir.Path());
  REQUIRE_SHARE(share);
  const RunResult before = RunIn(share.OnPc(0), "printf \"the user's earlier page\\r\\n\" >tm.htm");
  ASSERT_EQ(before.exitCode, 0) << before;
  ASSERT_TRUE(disk.Mounted());
  RunIn(disk.Root(), "cat /dev/zero >filler 2>/dev/null; sync -f .");
  for (const int range : {300, 100}) {
    SCOPED_TRACE(range);
    const RunResult result =
        RunIn(share.OnPc(0), e2e::Command(e2e::kGridpage), std::to_string(range) + "\n\n");
    EXPECT_EQ(result.exitCode, 1) << result;
    EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", e2e::ModuleOf(e2e::kGridpage),
                              "Stream write error."));
    EXPECT_EQ(ReadWholeFile(disk.Root() / "tm.htm"), e2e::kEarlier);
    EXPECT_EQ(ScratchDir::ListingOf(disk.Root()), "filler\nlost+found\ntm.htm\n");
  }
}

// The Windows programs under Wine on the share, by a drive letter that maps
// the PC's smbnetfs mount (as a mapped network drive does): the table page
// the first time, over an earlier page and over a read-only one, the
// hundred slides, and a page that the other PC holds open all the while.
class WineShareTest : public ShareTest {
 protected:
  void SetUp() override {
    if (!e2e::OnWindows()) GTEST_SKIP() << "only the Windows build runs under Wine";
    share_ = std::make_unique<SmbShare>(dir.Path());
    REQUIRE_SHARE(*share_);
    drive_ = std::make_unique<testing_support::DriveLetter>(Share().OnPc(0));
    ASSERT_FALSE(drive_->Name().empty()) << "no drive letter free in Wine's prefix";
  }
  void TearDown() override {
    drive_.reset();
    ShareTest::TearDown();
  }

  // Runs program with input in the drive's root, as a command prompt there.
  RunResult RunOnDrive(const std::string& program, const std::string& input = "") const {
    return RunIn(Share().OnPc(0), e2e::Command(program), input, RealClock());
  }

  // A page as the server holds it, or "(none)".
  std::string OnServerOrNone(const std::string& name) const {
    return fs::exists(Share().Folder() / name) ? ReadWholeFile(Share().Folder() / name) : "(none)";
  }

  std::unique_ptr<testing_support::DriveLetter> drive_;
};

TEST_F(WineShareTest, TheTablePageIsSavedOnTheDriveOverWhatWasThere) {
  struct Case {
    std::string what;
    std::string earlier;  // shell words run in the PC's view first
    int range;
  };
  const std::vector<Case> cases = {
      {"a first save", "", 10},
      {"over an earlier page", "printf \"the user's earlier page\\r\\n\" >tm.htm", 12},
      {"over a read-only page",
       "printf \"the user's earlier page\\r\\n\" >tm.htm && chmod 0444 tm.htm", 13},
  };
  for (const auto& [what, earlier, range] : cases) {
    SCOPED_TRACE(what);
    const RunResult before =
        RunIn(Share().OnPc(0), "rm -f tm.htm" + (earlier.empty() ? "" : " && " + earlier));
    ASSERT_EQ(before.exitCode, 0) << before;
    RealClockDates dates;
    const RunResult result = RunOnDrive(e2e::kGridpage, std::to_string(range) + "\n\n");
    dates.Ended();
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(dates.IsTablePage(OnServerOrNone("tm.htm"), range));
    EXPECT_EQ(OnServer(), "tm.htm\n");
  }
}

TEST_F(WineShareTest, SlidechainSavesEverySlideOnTheDrive) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RealClockDates dates;
    const RunResult result = RunOnDrive(e2e::kSlidechain);
    dates.Ended();
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_EQ(result.err, "");
    for (int k = 1; k <= 100; ++k) {
      EXPECT_TRUE(dates.IsSlidePage(OnServerOrNone(e2e::SlideName(k)), k)) << e2e::SlideName(k);
    }
    EXPECT_EQ(OnServer(), EverySlideName());
  }
}

// The other PC holds the earlier page open throughout the run (a browser
// showing it, say): the page is never left missing, and nothing else is.
TEST_F(WineShareTest, APageHeldOpenThroughTheOtherPcIsNeverLeftMissing) {
  const RunResult before =
      RunIn(Share().OnPc(0), "printf \"the user's earlier page\\r\\n\" >tm.htm");
  ASSERT_EQ(before.exitCode, 0) << before;
  RealClockDates dates;
  const RunResult result = RunIn(Share().OnPc(1),
                                 "exec 9<tm.htm && cd " + ShellQuote(Share().OnPc(0).string()) +
                                     " && printf '7\\n\\n' | " + e2e::Command(e2e::kGridpage) +
                                     "; status=$?; exec 9<&-; exit $status",
                                 "", RealClock());
  dates.Ended();
  const std::string page = OnServerOrNone("tm.htm");
  if (result.exitCode == 0) {
    EXPECT_TRUE(dates.IsTablePage(page, 7));
  } else {
    EXPECT_EQ(page, e2e::kEarlier);
  }
  EXPECT_EQ(OnServer(), "tm.htm\n");
}

// The same share reached through GVFS's FUSE view, as a Linux desktop's
// file manager (and Raspberry Pi OS's) mounts it: the table page the first
// time, over an earlier page and over one made read-only on the server
// (GVFS's view changes no mode), and the hundred slides twice, through each
// PC over the other's.
class GvfsShareTest : public ShareTest {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS("the share is mounted for the Linux programs");
    share_ = std::make_unique<SmbShare>(dir.Path(), 2, SmbShare::Client::kGvfs);
    REQUIRE_SHARE(*share_);
  }
};

TEST_F(GvfsShareTest, TheTablePageIsSavedThroughAPcOverWhatWasThere) {
  struct Case {
    std::string what;
    std::string earlier;  // shell words run in the server's folder first
    int range;
  };
  const std::vector<Case> cases = {
      {"a first save", "", 10},
      {"over an earlier page", "printf \"the user's earlier page\\r\\n\" >tm.htm", 12},
      {"over a page read-only on the server",
       "printf \"the user's earlier page\\r\\n\" >tm.htm && chmod 0444 tm.htm", 13},
  };
  for (const auto& [what, earlier, range] : cases) {
    SCOPED_TRACE(what);
    const RunResult before =
        RunIn(Share().Folder(), "rm -f tm.htm" + (earlier.empty() ? "" : " && " + earlier));
    ASSERT_EQ(before.exitCode, 0) << before;
    e2e::RunDates dates;
    const RunResult result =
        RunIn(Share().OnPc(0), e2e::Command(e2e::kGridpage), std::to_string(range) + "\n\n");
    dates.Ended();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(dates.IsTablePage(ReadWholeFile(Share().Folder() / "tm.htm"), range));
    EXPECT_EQ(OnServer(), "tm.htm\n");
  }
}

TEST_F(GvfsShareTest, SlidechainSavesEverySlideThroughEachPc) {
  for (const int pc : {0, 1}) {
    SCOPED_TRACE(pc);
    e2e::RunDates dates;
    const RunResult result = RunIn(Share().OnPc(pc), e2e::Command(e2e::kSlidechain));
    dates.Ended();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    for (int k = 1; k <= 100; ++k) {
      EXPECT_TRUE(dates.IsSlidePage(ReadWholeFile(Share().Folder() / e2e::SlideName(k)), k))
          << e2e::SlideName(k);
    }
    EXPECT_EQ(OnServer(), EverySlideName());
  }
}

// Two rewrites in place of one page, each through its own view of the
// folder, where a lock taken through one view does not reach the other: a
// directory that refuses new names to the user (0555, with a page that the
// user may write) through two bindfs mounts, and an append-only one
// (chattr +a) through two sshfs mounts. A run never ends exit 0 unless its
// whole page was there when it ended; one that another run crossed writes
// its page again, and one that stays crossed says so.
class TwoViewsTest : public ::testing::Test {
 protected:
  struct Kind {
    std::string what;
    FuseViews::Kind views;
    bool asNobody;  // the permission case runs as an ordinary user
  };
  static std::vector<Kind> Kinds() {
    return {{"0555 through bindfs", FuseViews::Kind::kBindfs, true},
            {"append-only through sshfs", FuseViews::Kind::kSshfs, false}};
  }

  void SetUp() override {
    SKIP_ON_WINDOWS("the views are mounted for the Linux programs");
    if (!testing_support::RunningAsRoot()) GTEST_SKIP() << "mounting the views needs root";
    fs::create_directory(dir / "bin");
    fs::copy_file(e2e::kGridpage, dir / "bin/gridpage");
    fs::copy_file(FAULT_INJECTION_PATH, dir / "bin/libfault_injection.so");
    fs::create_directory(holding);
    fs::permissions(holding, fs::perms::all);
  }
  void TearDown() override {
    views_.reset();
    if (fs::exists(site)) {
      RunIn(dir.Path(),
            "chattr -a " + ShellQuote(site.string()) + "; chmod 0755 " + ShellQuote(site.string()));
    }
  }

  // Makes the site with the earlier page, closed to new names as kind says,
  // and its two views.
  void MakeSite(const Kind& kind) {
    views_.reset();
    if (fs::exists(site)) {
      RunIn(dir.Path(), "chattr -a " + ShellQuote(site.string()) + "; chmod 0755 " +
                            ShellQuote(site.string()) + "; rm -rf " + ShellQuote(site.string()));
    }
    fs::create_directory(site);
    dir.WriteFile("site/tm.htm", e2e::kEarlier);
    fs::permissions(site / "tm.htm", fs::perms::all);
    const RunResult closed =
        RunIn(dir.Path(), kind.asNobody ? "chmod 0555 " + ShellQuote(site.string())
                                        : "chattr +a " + ShellQuote(site.string()));
    ASSERT_EQ(closed.exitCode, 0) << closed;
    views_ = std::make_unique<FuseViews>(kind.views, site, dir / kind.what.substr(0, 3));
  }

  // The shell words that run gridpage with range through view, its report
  // into holding/report-NAME and its exit code echoed as "NAME: CODE".
  std::string Run(const Kind& kind, int view, int range, const std::string& name,
                  const std::string& environment = "") const {
    const std::string program = kind.asNobody ? e2e::AsUser((dir / "bin/gridpage").string())
                                              : e2e::Command((dir / "bin/gridpage").string());
    return "(cd " + ShellQuote(views_->View(view).string()) + " && printf '" +
           std::to_string(range) + "\\n\\n' | " + environment + program + " >/dev/null 2>" +
           ShellQuote((holding / ("report-" + name)).string()) + "; echo \"" + name + ": $?\")";
  }

  // Whether the run name ended exit 0, or else with the clear report that
  // another writer kept crossing its page.
  ::testing::AssertionResult EndedWell(const RunResult& result, const std::string& name,
                                       const Kind& kind, int view) const {
    if (result.out.find(name + ": 0\n") != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
    const std::string report = ReadWholeFile(holding / ("report-" + name));
    if (result.out.find(name + ": 1\n") != std::string::npos &&
        e2e::IsReport(report, "EFCreateError", "gridpage",
                      "Cannot create file \"" + (views_->View(view) / "tm.htm").string() +
                          "\". Device or resource busy.")) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << kind.what << ": " << name << " ended neither 0 nor busy:\n"
           << result.out << report;
  }

  // What the site holds besides the page: nothing, but in an append-only
  // folder reached through sshfs, which cannot tell the run that it is one
  // before its new file is made beside the page, that file emptied (the
  // folder gives up no name).
  ::testing::AssertionResult LeftNothingElse(const Kind& kind) const {
    std::string others;
    for (const auto& entry : fs::directory_iterator(site)) {
      const std::string name = entry.path().filename().string();
      if (name == "tm.htm") continue;
      const bool emptied = !kind.asNobody && name.starts_with(".tm.htm.") &&
                           name.ends_with(".tmp") && fs::file_size(entry.path()) == 0;
      if (!emptied) others += name + "\n";
    }
    if (others.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << kind.what << " left:\n" << others;
  }

  bool EndedZero(const RunResult& result, const std::string& name) const {
    return result.out.find(name + ": 0\n") != std::string::npos;
  }

  ScratchDir dir;
  fs::path site = dir / "site";
  fs::path holding = dir / "holding";
  std::unique_ptr<FuseViews> views_;
};

// One run held in the middle of its rewrite (a first MiB of it written)
// while a run through the other view rewrites the page whole: the first,
// let go, finishes over the second's page, finds it crossed and writes its
// page again, so that both end exit 0 with the first's whole page there.
TEST_F(TwoViewsTest, ARewriteCrossedThroughTheOtherViewEndsWithItsWholePage) {
  const fs::path hold = holding / "hold";
  const std::string fault =
      "env LD_PRELOAD=" + ShellQuote((dir / "bin/libfault_injection.so").string()) +
      " KWADREL_FAULT=hold-rewrite-write KWADREL_FAULT_HOLD=" + ShellQuote(hold.string()) +
      " KWADREL_FAULT_FIRED=" + ShellQuote((holding / "fired").string()) +
      // Preloaded before the sanitizers' runtime, which then asks not to be.
      " ASAN_OPTIONS=verify_asan_link_order=0 ";
  for (const auto& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    MakeSite(kind);
    REQUIRE_VIEWS(*views_);
    testing_support::WriteWholeFile(hold, "");
    fs::remove(holding / "hold.reached");
    fs::remove(holding / "fired");
    e2e::RunDates dates;
    const RunResult result =
        RunIn(dir.Path(), Run(kind, 0, 999, "held", fault) + " & first=$!\n" +
                              e2e::UntilHeld(hold, "first") + Run(kind, 1, 1000, "other") +
                              "\nrm " + ShellQuote(hold.string()) + "; wait $first");
    dates.Ended();
    EXPECT_EQ(result.exitCode, 0) << result;
    EXPECT_TRUE(EndedZero(result, "held")) << result << ReadWholeFile(holding / "report-held");
    EXPECT_TRUE(EndedZero(result, "other")) << result << ReadWholeFile(holding / "report-other");
    EXPECT_TRUE(dates.IsTablePage(ReadWholeFile(site / "tm.htm"), 999));
    EXPECT_TRUE(LeftNothingElse(kind));
    EXPECT_EQ(ReadWholeFile(holding / "fired"), "hold-rewrite-write\n");
  }
}

// Two runs started together through the two views, round after round:
// each ends exit 0 or says that its page stayed crossed, and the page is
// then the whole page of a run that ended exit 0.
TEST_F(TwoViewsTest, RewritesStartedTogetherThroughTwoViewsLeaveOneRunsWholePage) {
  constexpr int kRounds = 6;
  for (const auto& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    MakeSite(kind);
    REQUIRE_VIEWS(*views_);
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      e2e::RunDates dates;
      const RunResult result = RunIn(dir.Path(), Run(kind, 0, 1000, "first") + " & " +
                                                     Run(kind, 1, 999, "second") + " & wait");
      dates.Ended();
      EXPECT_TRUE(EndedWell(result, "first", kind, 0));
      EXPECT_TRUE(EndedWell(result, "second", kind, 1));
      const std::string page = ReadWholeFile(site / "tm.htm");
      if (EndedZero(result, "first") || EndedZero(result, "second")) {
        EXPECT_TRUE((EndedZero(result, "first") && dates.IsTablePage(page, 1000)) ||
                    (EndedZero(result, "second") && dates.IsTablePage(page, 999)))
            << "a page of " << page.size() << " bytes that no run that ended 0 wrote\n"
            << result.out;
      }
      EXPECT_TRUE(LeftNothingElse(kind));
    }
  }
}

// Another program writes into the page through the other view all the
// while (a byte in its middle, again and again): each write of the run is
// crossed, and after its last one it ends with a report that says the page
// is busy, never exit 0.
TEST_F(TwoViewsTest, APageThatAnotherWriterKeepsCrossingIsReportedBusy) {
  for (const auto& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    MakeSite(kind);
    REQUIRE_VIEWS(*views_);
    const fs::path writing = holding / "writing";
    testing_support::WriteWholeFile(writing, "");
    const RunResult result =
        RunIn(dir.Path(), "(cd " + ShellQuote(views_->View(1).string()) + " && while [ -e " +
                              ShellQuote(writing.string()) +
                              " ]; do printf x | dd of=tm.htm bs=1 seek=15000000 conv=notrunc "
                              "status=none; done) & writer=$!\n" +
                              Run(kind, 0, 1000, "run") + "\nrm " + ShellQuote(writing.string()) +
                              "; wait $writer");
    EXPECT_EQ(result.out, "run: 1\n") << result;
    EXPECT_TRUE(e2e::IsReport(ReadWholeFile(holding / "report-run"), "EFCreateError", "gridpage",
                              "Cannot create file \"" + (views_->View(0) / "tm.htm").string() +
                                  "\". Device or resource busy."));
    EXPECT_TRUE(LeftNothingElse(kind));
  }
}

}  // namespace
