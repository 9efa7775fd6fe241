// SPDX-License-Identifier: MIT
// Runs a program as a user does: a shell command in a directory, with real
// standard input, output and error, captured whole.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

enum class StandardOutput {
  kCaptured,    // a pipe read to its end
  kBrokenPipe,  // a pipe whose reader has gone before the program starts
};

// Long enough for any ordinary run, three times that under an emulator.
std::chrono::seconds DefaultTimeout();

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
  // A run still going after this long is ended, with everything it started,
  // so that a hang fails in seconds; for the few runs that take long.
  std::chrono::seconds timeout = DefaultTimeout();
};

struct RunResult {
  int exitCode = -1;  // 128 + n when ended by signal n
  std::string out;
  std::string err;
  bool timedOut = false;  // ended after its timeout; err then says so
};

RunResult RunProgram(const RunOptions& options);

// The environment the programs under test start with, as NAME=value
// entries: PATH and LC_ALL=C, the sanitizers' and Wine's settings of this
// process, then extra on top.
std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& extra);

// A file's path quoted for the shell.
std::string ShellQuote(const std::string& text);

bool RunningAsRoot();

}  // namespace testing_support
