// SPDX-License-Identifier: MIT
// Runs a program as a user does: a shell command in a directory, with real
// standard input, output and error, captured whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

enum class StandardOutput {
  kCaptured,    // a pipe read to its end
  kBrokenPipe,  // a pipe whose reader has gone before the program starts
};

// How a run that has stopped moving is told from one that is merely slow on
// a busy machine: a run is taken for hung once it has shown no progress for
// QuietLimit() (ProgressWatch says what counts), and ended all the same after
// RunLimit(), a bound that the busiest builder meets. Both are longer under
// an emulator, whose own server does part of the work out of sight.
std::chrono::seconds QuietLimit();
std::chrono::seconds RunLimit();

// Tells whether the run of a process group should be ended, by what /proc
// shows of it about once a second: progress is a change in which processes
// there are or in the bytes and calls of their reads and writes, or any of
// them waiting for a disk. Processor time is no progress: a run spinning in a
// loop is hung, and an honest run computes only briefly between its reads and
// writes.
class ProgressWatch {
 public:
  // readLimit: as RunOptions's (0: none).
  ProgressWatch(int group, std::chrono::seconds quiet, std::chrono::seconds limit,
                std::uint64_t readLimit = 0);
  // Progress that the caller saw itself: output read, input taken.
  void Moved() { lastMoved_ = std::chrono::steady_clock::now(); }
  // Why the run is to be ended now ("hung: ...", "still running after ..."),
  // or "" while it goes on.
  std::string Verdict();

 private:
  // Whether the group has changed since the last look, or waits for a disk.
  bool Changed();

  int group_;
  std::chrono::seconds quiet_;
  std::chrono::seconds limit_;
  std::uint64_t readLimit_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastLooked_ = started_;
  std::chrono::steady_clock::time_point lastMoved_ = started_;
  std::string last_;
  std::uint64_t bytesRead_ = 0;
};

struct RunOptions {
  // Run by /bin/bash -c, so that redirections and ulimit can be part of it.
  std::string command;
  std::filesystem::path directory;
  std::string input;
  // When set, input is held back until standard output has shown this text,
  // as a user answers a prompt once it is visible.
  std::string inputAfter;
  StandardOutput output = StandardOutput::kCaptured;
  // The environment, on top of PATH and LC_ALL=C (override by naming them).
  std::map<std::string, std::string> environment;
  // A run that shows no progress for this long is ended as hung, with
  // everything it started; one still going after limit is ended all the same.
  std::chrono::seconds quiet = QuietLimit();
  std::chrono::seconds limit = RunLimit();
  // For a case whose fault is reading without end: a run that has read more
  // than this many bytes and goes on is ended as hung on its input (0: no
  // such bound).
  std::uint64_t readLimit = 0;
};

struct RunResult {
  int exitCode = -1;  // 128 + n when ended by signal n
  std::string out;
  std::string err;  // the program's own, byte for byte
  // Why the test ended the run ("hung: ...", "still running after ..."), or
  // "" where it ended by itself.
  std::string verdict;

  bool TimedOut() const { return !verdict.empty(); }
  // What a failing case shows of the run: its standard error, then the
  // verdict where there is one.
  std::string Report() const;
};

// Writes result.Report(), so that a case's message can be `<< result`.
std::ostream& operator<<(std::ostream& stream, const RunResult& result);

RunResult RunProgram(const RunOptions& options);

// The environment the programs under test start with, as NAME=value
// entries: PATH and LC_ALL=C, the sanitizers' and Wine's settings of this
// process, then extra on top.
std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& extra);

// A file's path quoted for the shell.
std::string ShellQuote(const std::string& text);

bool RunningAsRoot();

}  // namespace testing_support
