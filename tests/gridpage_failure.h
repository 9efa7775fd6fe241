// SPDX-License-Identifier: MIT
// What the end-to-end cases of gridpage's failing runs share: a run of it as
// the shell starts it, the suite's fixture and a small file system of its
// own. In a namespace of its own, not an unnamed one, so that the cases of
// the suite in several files have the one fixture that GoogleTest asks.
#pragma once

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "e2e_support.h"

namespace gridpage_failure {

namespace fs = std::filesystem;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::StandardOutput;

// One run of gridpage: `prefix gridpage suffix` by the shell.
struct GridpageRun {
  std::string input;
  std::string prefix;  // before the program: "ulimit -f 1; "
  std::string suffix;  // after it: redirections
  fs::path directory;  // the test's scratch directory unless set
  StandardOutput output = StandardOutput::kCaptured;
  std::uint64_t readLimit = 0;  // as RunOptions's
  std::map<std::string, std::string> environment;
};

class GridpageFailureTest : public ::testing::Test {
 protected:
  RunResult Run(const GridpageRun& run) {
    RunResult result =
        RunProgram({.command = run.prefix + e2e::Command(e2e::kGridpage) + run.suffix,
                    .directory = run.directory.empty() ? dir.Path() : run.directory,
                    .input = run.input,
                    .output = run.output,
                    .environment = run.environment,
                    .readLimit = run.readLimit});
    EXPECT_FALSE(result.TimedOut()) << result;
    return result;
  }

  // Failed before or while saving: the dialogue stops after the prompt.
  static void ExpectFailedAfterPrompt(const RunResult& result, const std::string& className,
                                      const std::string& message) {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, expected::GridpageUpToPrompt());
    EXPECT_TRUE(e2e::IsReport(result.err, className, e2e::ModuleOf(e2e::kGridpage), message));
  }

  ScratchDir dir;
};

// A 64 KiB file system of its own, unmounted however the test ends.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& where) : where_(where) {
    fs::create_directory(where_);
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k") == 0;
    error_ = errno;
  }
  ~SmallFileSystem() {
    if (mounted_) umount(where_.c_str());
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  int Error() const { return error_; }

 private:
  fs::path where_;
  bool mounted_ = false;
  int error_ = 0;
};

}  // namespace gridpage_failure
