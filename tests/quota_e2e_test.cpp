// SPDX-License-Identifier: MIT
// Block quotas on ext4 and XFS, the user's and the group's: a page that its
// quota cannot take is refused before a byte of it is written, with the full
// disk's report, the earlier page kept as it was and nothing else left; a
// page within its quota is saved.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e_support.h"
#include "loop_file_system.h"

namespace {

namespace fs = std::filesystem;
using testing_support::RunningAsRoot;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::ShellQuote;

using e2e::kEarlier;

// Where the run saves its page.
enum class Site : std::uint8_t {
  kNew,      // no page yet, in a directory of the user's
  kBeside,   // the user's earlier page there, replaced by a new file beside it
  kInPlace,  // the user's earlier page in a directory that takes no new names
};

const testing_support::FileSystemKind kQuotaKinds[] = {
    {.what = "ext4 with quotas",
     .make = "mkfs.ext4 -q -F -O quota",
     .mountOptions = "usrquota,grpquota"},
    // Nothing reserved in place: the quota is all that keeps a rewrite
    // from being refused midway.
    {.what = "ext2 with quotas",
     .make = "mkfs.ext2 -q -F -O quota",
     .mountOptions = "usrquota,grpquota"},
    {.what = "XFS with quotas",
     .make = "mkfs.xfs -q -f",
     .mountOptions = "uquota,gquota",
     .sizeBytes = 320U << 20},
};

class QuotaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_ON_WINDOWS("quotas are those of Linux's file systems");
    if (!RunningAsRoot()) GTEST_SKIP() << "a file system with quotas needs root to mount";
    fs::create_directory(bin);
    fs::copy_file(e2e::kGridpage, bin / "gridpage");
    // The fault library's hold-write names the first write to a file: one
    // that fires is a byte of the page written. Where nobody may read it.
    fs::copy_file(FAULT_INJECTION_PATH, bin / "libfault_injection.so");
    fs::permissions(bin, fs::perms::all);
  }

  // Runs the copy in bin/ in site, as nobody, or as root where told, under
  // hold-write.
  RunResult RunGridpage(const fs::path& site, const std::string& input, bool asRoot) {
    testing_support::WriteWholeFile(fired, "");
    fs::permissions(fired, fs::perms::all);
    auto environment = e2e::FaultEnvironment("hold-write", fired);
    environment["LD_PRELOAD"] = (bin / "libfault_injection.so").string();
    return e2e::RunIn(site,
                      asRoot ? e2e::Command((bin / "gridpage").string())
                             : e2e::AsUser((bin / "gridpage").string()),
                      input, environment);
  }

  ScratchDir dir;
  fs::path bin = dir / "bin";
  fs::path fired = bin / "fired";
};

TEST_F(QuotaTest, APageBeyondItsQuotaIsRefusedBeforeAnyOfItIsWritten) {
  struct Case {
    std::string what;
    std::string quota;  // shell words run in the file system's root
    Site site;
    int range;
    bool saved;
    bool asRoot = false;
    // Where XFS refuses the new file itself (it reserves blocks for an
    // inode): the report that then names the page.
    std::string xfsCreateError = "";
  };
  // The pages: N = 300 is 2,794,939 bytes, N = 200 1,239,731, N = 5 2,207;
  // over 1 MiB, a page is written in several pieces, whose first a quota
  // may take.
  // Limits in KiB: soft, hard, then the files' soft and hard.
  const std::string user = "setquota -u 65534 0 2048 0 0 . && ";
  const std::string group = "setquota -g 65534 0 2048 0 0 . && ";
  const Case cases[] = {
      {"the user's hard limit, a first page", user, Site::kNew, 300, false},
      {"the user's hard limit, a replacement", user, Site::kBeside, 300, false},
      {"the user's hard limit, in place", user, Site::kInPlace, 300, false},
      {"the group's hard limit, a first page", group, Site::kNew, 300, false},
      {"the group's hard limit, a replacement", group, Site::kBeside, 300, false},
      {"the group's hard limit, in place", group, Site::kInPlace, 300, false},
      {"within the user's hard limit, a replacement", user, Site::kBeside, 200, true},
      {"within the group's hard limit, in place", group, Site::kInPlace, 200, true},
      // Within its grace a soft limit lets a write past it.
      {"the user's soft limit within its grace", "setquota -u 65534 2048 0 0 0 . && ",
       Site::kBeside, 300, true},
      // Once the grace has run out, not a block more.
      {"the user's soft limit past its grace",
       "setquota -t -u 1 604800 . && setquota -u 65534 2048 0 0 0 . && "
       "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'head -c 2100k /dev/zero "
       ">filler' && sync -f . && sleep 2 && ",
       Site::kBeside, 5, false, false, "Disk quota exceeded."},
      // Root passes the generic quotas (ext4), not XFS's: there another's
      // page counts against that one's quota, whoever writes it.
      {"the user's hard limit, in place by root", user, Site::kInPlace, 300, false, true},
  };
  std::string skipped;
  for (const auto& quotaKind : kQuotaKinds) {
    SCOPED_TRACE(quotaKind.what);
    const ScratchDir work;
    testing_support::LoopFileSystem disk(work.Path(), quotaKind);
    if (!disk.Mounted()) {
      // A kernel built without quotas (some virtual machines') mounts the
      // kind without them all the same.
      const ScratchDir plain;
      auto without = quotaKind;
      without.mountOptions.clear();
      without.make = without.make.substr(0, without.make.find(" -O quota"));
      if (testing_support::LoopFileSystem(plain.Path(), without).Mounted()) {
        skipped += "this kernel keeps no quotas: " + disk.Reason() + "; ";
        continue;
      }
    }
    REQUIRE_MOUNTED(disk);
    if (e2e::RunIn(disk.Root(), "command -v setquota repquota").exitCode != 0) {
      if (std::getenv("KWADREL_REQUIRE_ALL_TOOLS") != nullptr) FAIL() << "no setquota (quota)";
      GTEST_SKIP() << "setquota and repquota are not installed (quota)";
    }
    const bool xfs = quotaKind.what.starts_with("XFS");
    for (const auto& [what, quota, site, range, saved, asRoot, xfsCreateError] : cases) {
      SCOPED_TRACE(what);
      const fs::path d = disk.Root() / "d";
      const std::string reset =
          "chattr -a d 2>/dev/null; rm -rf d filler && setquota -u 65534 0 0 0 0 . && "
          "setquota -g 65534 0 0 0 0 . && setquota -t -u 604800 604800 . && mkdir d && "
          "chown 65534:65534 d && ";
      const std::string earlier =
          site == Site::kNew
              ? ""
              : "printf %s " + ShellQuote(kEarlier) +
                    " >d/tm.htm && chown 65534:65534 d/tm.htm && chmod 644 d/tm.htm && ";
      // A directory that refuses root a new name is append-only.
      const std::string closed = site != Site::kInPlace ? ""
                                 : asRoot               ? "chattr +a d && "
                                                        : "chown 0:0 d && chmod 755 d && ";
      // The blocks that the quotas count of the user and the group, as a
      // refused run must leave them.
      const std::string usage =
          "sync -f . && repquota -u -g -n . | awk '$1 == \"#65534\" { print $3 }'";
      const RunResult made =
          e2e::RunIn(disk.Root(), reset + earlier + closed + quota + "sync -f . && " + usage);
      ASSERT_EQ(made.exitCode, 0) << made;
      e2e::RunDates dates;
      const RunResult result = RunGridpage(d, std::to_string(range) + "\n\n", asRoot);
      dates.Ended();
      const std::string page =
          fs::exists(d / "tm.htm") ? testing_support::ReadWholeFile(d / "tm.htm") : "";
      if (saved || (asRoot && !xfs)) {
        EXPECT_EQ(result.exitCode, 0) << result;
        EXPECT_EQ(result.out, expected::GridpageUpToPrompt() + expected::GridpageAfterAccepted());
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(dates.IsTablePage(page, range));
      } else {
        EXPECT_EQ(result.exitCode, 1) << result;
        EXPECT_EQ(result.out, expected::GridpageUpToPrompt());
        if (xfs && !xfsCreateError.empty()) {
          EXPECT_TRUE(e2e::IsReport(
              result.err, "EFCreateError", "gridpage",
              "Cannot create file \"" + (d / "tm.htm").string() + "\". " + xfsCreateError));
        } else {
          EXPECT_TRUE(e2e::IsReport(result.err, "EWriteError", "gridpage", "Stream write error."));
        }
        EXPECT_EQ(page, site == Site::kNew ? "" : kEarlier);
        EXPECT_EQ(testing_support::ReadWholeFile(fired), "") << "a byte of the page was written";
        EXPECT_EQ(e2e::RunIn(disk.Root(), usage).out, made.out)
            << "the refused page kept blocks of the quota";
      }
      EXPECT_EQ(ScratchDir::ListingOf(d), site == Site::kNew && !saved ? "" : "tm.htm\n");
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
