// SPDX-License-Identifier: MIT
// The tests' own runner tells a hung run from a slow one: a run is ended
// for showing no progress, never for taking long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include "loop_file_system.h"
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

// A file system whose writes are held back until it is thawed, as by a
// device that has stopped answering: a writer there waits in the kernel.
class FrozenFileSystem {
 public:
  explicit FrozenFileSystem(const std::filesystem::path& root)
      : fd_(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    frozen_ = fd_ >= 0 && ioctl(fd_, FIFREEZE, 0) == 0;
    if (!frozen_) reason_ = std::strerror(errno);
  }
  ~FrozenFileSystem() {
    Thaw();
    if (fd_ >= 0) close(fd_);
  }
  FrozenFileSystem(const FrozenFileSystem&) = delete;
  FrozenFileSystem& operator=(const FrozenFileSystem&) = delete;

  bool Frozen() const { return frozen_; }
  const std::string& Reason() const { return reason_; }
  void Thaw() {
    if (frozen_.exchange(false)) ioctl(fd_, FITHAW, 0);
  }

 private:
  int fd_;
  std::atomic<bool> frozen_ = false;
  std::string reason_;
};

// What a file holds, or "" where it is not (yet, or any more) there.
std::string ReadIfThere(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A process's state as /proc shows it ('D': waiting in the kernel, for a
// device), or '\0' where there is no such process.
char StateOf(const std::string& pid) {
  if (pid.empty()) return '\0';
  const std::string stat = ReadIfThere("/proc/" + pid + "/stat");
  const std::size_t end = stat.rfind(") ");
  return end == std::string::npos || end + 2 >= stat.size() ? '\0' : stat[end + 2];
}

// A run waiting for a device shows progress, however long it waits: here a
// write to a frozen file system, thawed after twice the quiet bound.
TEST(RunProgram, LetsARunWaitingForADeviceGoOn) {
  const testing_support::ScratchDir work;
  testing_support::LoopFileSystem disk(work.Path(), testing_support::KindNamed("ext4"));
  REQUIRE_MOUNTED(disk);
  FrozenFileSystem frozen(disk.Root());
  if (!frozen.Frozen()) GTEST_SKIP() << "cannot freeze a file system here: " << frozen.Reason();
  const seconds quiet(3);
  // What the writer did while the file system was frozen: whether it waited
  // for it at all, and for how long without a break.
  bool waited = false;
  bool waitedThroughout = true;
  std::chrono::steady_clock::duration waitedFor{};
  std::jthread thawer([&](const std::stop_token& runEnded) {
    // The writer is held at its write for as long as the file system is
    // frozen: looking for it there races nothing.
    std::string pid;
    while (!runEnded.stop_requested() && StateOf(pid) != 'D') {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::string written = ReadIfThere(work / "pid");
      if (written.ends_with('\n')) pid = written.substr(0, written.size() - 1);
    }
    if (!runEnded.stop_requested()) {
      waited = true;
      const auto from = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - from < 2 * quiet + seconds(1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (StateOf(pid) != 'D') waitedThroughout = false;
      }
      waitedFor = std::chrono::steady_clock::now() - from;
    }
    frozen.Thaw();
  });
  const RunResult result = RunProgram(
      {.command = "echo $$ >pid; echo page >" +
                  testing_support::ShellQuote((disk.Root() / "page").string()) + " && echo written",
       .directory = work.Path(),
       .quiet = quiet});
  thawer.request_stop();
  thawer.join();
  EXPECT_EQ(result.exitCode, 0) << result;
  EXPECT_EQ(result.out, "written\n");
  ASSERT_TRUE(waited) << "the write never waited for the frozen file system";
  EXPECT_TRUE(waitedThroughout) << "the writer stopped waiting before the thaw";
  EXPECT_GE(waitedFor, 2 * quiet);
  EXPECT_EQ(testing_support::ReadWholeFile(disk.Root() / "page"), "page\n");
}

TEST(RunProgram, EndsARunThatReadsPastItsReadLimit) {
  const RunResult result = RunInScratch(
      {.command = "exec cat /dev/zero >/dev/null", .quiet = seconds(60), .readLimit = 64ULL << 20});
  EXPECT_TRUE(result.verdict.starts_with("hung on its input: read ")) << result;
  EXPECT_EQ(result.err, "");
}

}  // namespace
