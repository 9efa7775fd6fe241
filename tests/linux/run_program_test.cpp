// SPDX-License-Identifier: MIT
// The tests' own runner tells a hung run from a slow one: a run is ended
// for showing no progress, never for taking long.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "run_program.h"
#include "scratch_dir.h"

namespace {

using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;

using std::chrono::seconds;

// A run in a fresh directory of its own.
RunResult RunInScratch(RunOptions options) {
  const testing_support::ScratchDir dir;
  options.directory = dir.Path();
  return RunProgram(options);
}

// The verdict is the test's, apart from the program's own standard error,
// which a case compares byte for byte.
TEST(RunProgram, EndsARunThatShowsNoProgressAsHung) {
  const auto started = std::chrono::steady_clock::now();
  const RunResult result =
      RunInScratch({.command = "echo started; echo own >&2; exec sleep 600", .quiet = seconds(3)});
  EXPECT_TRUE(result.TimedOut());
  EXPECT_EQ(result.exitCode, 128 + 9);
  EXPECT_EQ(result.out, "started\n");
  EXPECT_EQ(result.err, "own\n");
  EXPECT_TRUE(result.verdict.starts_with("hung: no progress for 3 s")) << result.verdict;
  EXPECT_EQ(result.Report(), "own\n[" + result.verdict + ": ended by the test]\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// Processor time is no progress: a run spinning in a loop is hung, and ended
// as such by its quiet bound, long before its limit.
TEST(RunProgram, EndsARunSpinningInALoopAsHung) {
  const RunResult result = RunInScratch(
      {.command = "exec perl -e '1 while 1'", .quiet = seconds(3), .limit = seconds(40)});
  EXPECT_EQ(result.exitCode, 128 + 9);
  EXPECT_TRUE(result.verdict.starts_with("hung: no progress for 3 s")) << result;
}

// Each of these runs, one process that Perl (in every Debian system) runs,
// pauses six times for most of a second, more than the quiet bound in all,
// and shows progress of one kind between the pauses: it is let finish.
TEST(RunProgram, LetsASlowRunThatShowsProgressFinish) {
  const struct {
    const char* what;
    const char* step;
  } cases[] = {
      {"output", "$| = 1; print \"$_\\n\";"},
      {"writes to a file", "open my $f, \">>\", \"file\" or die; print $f \"$_\\n\"; close $f;"},
      {"reads", "open my $f, \"<\", \"/etc/passwd\" or die; read $f, my $b, 64; close $f;"},
  };
  for (const auto& [what, step] : cases) {
    SCOPED_TRACE(what);
    const std::string command =
        "exec perl -e " + testing_support::ShellQuote(std::string("for (1 .. 6) { ") + step +
                                                      " select undef, undef, undef, 0.9 }");
    const RunResult result = RunInScratch({.command = command, .quiet = seconds(3)});
    EXPECT_FALSE(result.TimedOut()) << result;
    EXPECT_EQ(result.exitCode, 0) << result;
  }
}

// A run that shows progress all along is ended all the same at its limit. It
// would go on for ten times as long (not for ever, so that a watch that
// misses its limit fails the case instead of hanging it).
TEST(RunProgram, EndsARunStillGoingAtItsLimit) {
  const RunResult result =
      RunInScratch({.command = "exec perl -e '$| = 1; for (1 .. 150) { print \"$_\\n\"; "
                               "select undef, undef, undef, 0.2 }'",
                    .quiet = seconds(10),
                    .limit = seconds(3)});
  EXPECT_EQ(result.exitCode, 128 + 9);
  EXPECT_EQ(result.verdict, "still running after 3 s") << result;
  EXPECT_TRUE(result.out.starts_with("1\n2\n")) << result.out;
}

// The watch goes on once a program has closed its outputs: it is ended by
// its quiet bound as any other, and reaped. Its pause is ten times the bound,
// not for ever, so that a watch that stops at the outputs fails the case
// instead of hanging it.
TEST(RunProgram, EndsARunThatClosedItsOutputsAndHangs) {
  const RunResult result =
      RunInScratch({.command = "echo started; exec >&- 2>&-; sleep 30", .quiet = seconds(3)});
  EXPECT_EQ(result.exitCode, 128 + 9);
  EXPECT_TRUE(result.verdict.starts_with("hung: no progress for 3 s")) << result;
  EXPECT_EQ(result.out, "started\n");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child of the test is left unreaped";
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunProgram, EndsARunThatReadsPastItsReadLimit) {
  const RunResult result = RunInScratch(
      {.command = "exec cat /dev/zero >/dev/null", .quiet = seconds(60), .readLimit = 64ULL << 20});
  EXPECT_TRUE(result.verdict.starts_with("hung on its input: read ")) << result;
  EXPECT_EQ(result.err, "");
}

}  // namespace
