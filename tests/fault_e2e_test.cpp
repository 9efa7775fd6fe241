// SPDX-License-Identifier: MIT
// Failures that the file system reports late or rarely, injected under the
// programs (tests/support/fault_injection.cpp): each gives its exact report
// and exit code, and leaves the earlier page and no temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"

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
                         const std::string& input = "5\n\n") {
    dates_ = {};
    RunResult result = RunProgram({.command = prefix + e2e::Command(e2e::kGridpage),
                                   .directory = dir.Path(),
                                   .input = input,
                                   .environment = e2e::FaultEnvironment(fault)});
    dates_.Ended();
    EXPECT_FALSE(result.timedOut) << result.err;
    return result;
  }

  ::testing::AssertionResult IsNewPage() const {
    return dates_.IsTablePage(dir.ReadFile("tm.htm"), 5);
  }

  ScratchDir dir;
  e2e::RunDates dates_;
};

TEST_F(FaultTest, FailuresWhileSavingKeepTheEarlierPageAndLeaveNothingElse) {
  struct Case {
    std::string fault;
    std::string className;
    std::string message;
  };
  const Case cases[] = {
      // A network file system or a quota reports the failed write at close.
      {"close-after-write", "EWriteError", "Stream write error."},
      {"short-write", "EWriteError", "Stream write error."},
      // Said at once, not taken for a name in use and tried a hundred times.
      {"create-no-space", "EFCreateError",
       "Cannot create file \"" + dir.Path().string() + "/tm.htm\". No space left on device."},
      {"rename-refused", "EFCreateError",
       "Cannot create file \"" + dir.Path().string() + "/tm.htm\". Input/output error."},
  };
  for (const auto& [fault, className, message] : cases) {
    SCOPED_TRACE(fault);
    dir.WriteFile("tm.htm", kEarlier);
    const RunResult result = RunWithFault(fault);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, expected::GridpageUpToPrompt());
    EXPECT_TRUE(e2e::IsReport(result.err, className, e2e::ModuleOf(e2e::kGridpage), message));
    EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
    EXPECT_EQ(dir.Listing(), "tm.htm\n");
  }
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
  EXPECT_EQ(unknown.exitCode, 0) << unknown.err;
  EXPECT_TRUE(dates.IsTablePage(dir.ReadFile("tm.htm"), 1000));

  dir.WriteFile("tm.htm", kEarlier);
  const RunResult shortOfMemory = RunWithFault("populate-enomem", "", "1000\n\n");
  EXPECT_EQ(shortOfMemory.exitCode, 1);
  EXPECT_TRUE(e2e::IsReport(shortOfMemory.err, "EOutOfMemory", "gridpage", "Out of memory."));
  EXPECT_EQ(dir.ReadFile("tm.htm"), kEarlier);
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
}

TEST_F(FaultTest, AnInterruptedWriteIsTakenUpAgain) {
  dir.WriteFile("tm.htm", kEarlier);
  const RunResult result = RunWithFault("write-interrupted");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(IsNewPage());
  EXPECT_EQ(dir.Listing(), "tm.htm\n");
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

}  // namespace
