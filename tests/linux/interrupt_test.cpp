// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;

void WriteFileAt(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs body in a child process and returns how it ended: 128 + n when ended
// by signal n, else its exit code.
int InChild(const std::function<void()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// A batch of pages records each of its files; one that has been moved over
// its page (forgotten) stays.
TEST(InterruptCleanup, RemovesTheRecordedFilesThenEndsByTheSameSignal) {
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signalNumber);
    const ScratchDir dir;
    dir.WriteFile("tm.htm", "earlier");
    const int ended = InChild([&] {
      pagekit::linuxos::InstallInterruptCleanup();
      for (const char* name : {".001.htm.1-1.tmp", ".002.htm.1-2.tmp", ".003.htm.1-3.tmp"}) {
        const pagekit::linuxos::InterruptsHeld held;
        WriteFileAt((dir / name).string(), "half a page");
        pagekit::linuxos::RemoveOnInterrupt((dir / name).string());
      }
      pagekit::linuxos::ForgetOnInterrupt((dir / ".002.htm.1-2.tmp").string());
      raise(signalNumber);
      _exit(3);  // not reached: the signal ends the process
    });
    EXPECT_EQ(ended, 128 + signalNumber);
    EXPECT_EQ(dir.Listing(), ".002.htm.1-2.tmp\ntm.htm\n");
  }
}

TEST(InterruptCleanup, LeavesFilesAloneWhenNothingIsRecordedAndIgnoredSignalsIgnored) {
  const ScratchDir dir;
  const std::string saved = (dir / "saved.htm").string();
  dir.WriteFile("saved.htm", "kept");
  EXPECT_EQ(InChild([&] {
              pagekit::linuxos::InstallInterruptCleanup();
              pagekit::linuxos::RemoveOnInterrupt(saved);
              pagekit::linuxos::ForgetOnInterrupt(saved);
              raise(SIGTERM);
            }),
            128 + SIGTERM);
  // A run started with SIGHUP ignored (nohup) keeps it ignored.
  EXPECT_EQ(InChild([&] {
              signal(SIGHUP, SIG_IGN);
              pagekit::linuxos::InstallInterruptCleanup();
              pagekit::linuxos::RemoveOnInterrupt(saved);
              raise(SIGHUP);
              _exit(7);
            }),
            7);
  EXPECT_EQ(dir.ReadFile("saved.htm"), "kept");
}

TEST(InterruptCleanup, HoldsInterruptsBackUntilReleased) {
  const ScratchDir dir;
  const std::string temporary = (dir / ".tmp").string();
  const int ended = InChild([&] {
    pagekit::linuxos::InstallInterruptCleanup();
    const pagekit::linuxos::InterruptsHeld held;
    raise(SIGTERM);  // pending while held: the file is made and recorded first
    WriteFileAt((dir / "reached").string(), "");
    WriteFileAt(temporary, "x");
    pagekit::linuxos::RemoveOnInterrupt(temporary);
  });
  EXPECT_EQ(ended, 128 + SIGTERM);
  EXPECT_EQ(dir.Listing(), "reached\n");
}

}  // namespace
