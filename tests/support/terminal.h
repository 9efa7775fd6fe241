// SPDX-License-Identifier: MIT
// Running a program at a terminal of its own (a pseudo-terminal), as a user
// at a console does: what reaches the screen, and keys typed at it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "run_program.h"

namespace testing_support {

class Terminal {
 public:
  // Starts command by /bin/bash -c in directory, with the terminal as its
  // standard input, output and error, and environment on top of PATH and
  // LC_ALL=C (as RunProgram does).
  Terminal(const std::string& command, const std::filesystem::path& directory,
           const std::map<std::string, std::string>& environment = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads what the program shows until the screen so far ends with text
  // (in Screen's form); false once the program has closed the terminal, or
  // has shown no progress for QuietLimit() (see ProgressWatch).
  bool WaitFor(const std::string& text);
  // Reads what reaches the terminal within quiet, to show nothing more came.
  void Settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
  // Keys typed at the terminal: "12\r" (ENTER), "\x04" (Ctrl-D), "\x03" (Ctrl-C).
  void Type(const std::string& keys);
  // Whether the program has ended, without waiting.
  bool Ended();
  // Waits for the program to end: its exit code, 128 + n when ended by signal
  // n; kStillRunning when it was ended as hung (no progress for
  // QuietLimit()), or still running after RunLimit().
  static constexpr int kStillRunning = -2;
  int Wait();

  // Every byte the terminal has shown, as the program's line ends came out.
  const std::string& Output() const { return output_; }
  // The screen as a person reads it: each line as the carriage returns and
  // line feeds leave it, lines ending in "\n".
  std::string Screen() const;

 private:
  bool ReadSome(std::chrono::milliseconds timeout);
  // Whether the program is to be ended (hung, or past RunLimit()); says why
  // on the test's output when it is.
  bool Stalled();

  static constexpr int kNotEnded = -1;
  int master_ = -1;
  pid_t child_ = -1;
  int exitCode_ = kNotEnded;
  std::string output_;
  std::unique_ptr<ProgressWatch> watch_;
};

}  // namespace testing_support
