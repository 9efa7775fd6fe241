// SPDX-License-Identifier: MIT
#include "terminal.h"

#include "run_program.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace testing_support {

Terminal::Terminal(const std::string& command, const std::filesystem::path& directory,
                   const std::map<std::string, std::string>& environment) {
  std::map<std::string, std::string> variables = {{"TERM", "dumb"}};
  for (const auto& [name, value] : environment) variables[name] = value;
  std::vector<std::string> entries = ProgramEnvironment(variables);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/bash";
  std::string dashC = "-c";
  std::string script = command;
  char* argv[] = {shell.data(), dashC.data(), script.data(), nullptr};

  child_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (child_ < 0) throw std::runtime_error("forkpty failed");
  if (child_ == 0) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  // forkpty gives the program a session, and so a process group, of its own.
  watch_ = std::make_unique<ProgressWatch>(child_, QuietLimit(), RunLimit());
}

bool Terminal::Stalled() {
  const std::string why = watch_->Verdict();
  if (!why.empty()) std::cerr << "[the program at the terminal: " << why << "]\n";
  return !why.empty();
}

Terminal::~Terminal() {
  if (exitCode_ == kNotEnded && child_ > 0) {
    kill(-child_, SIGKILL);
    Wait();
  }
  if (master_ >= 0) close(master_);
}

bool Terminal::ReadSome(std::chrono::milliseconds timeout) {
  pollfd ready{master_, POLLIN, 0};
  const int got = poll(&ready, 1, static_cast<int>(timeout.count()));
  if (got <= 0) return false;
  char chunk[4096];
  const ssize_t count = read(master_, chunk, sizeof chunk);
  if (count <= 0) return false;  // EIO: the program has closed the terminal
  output_.append(chunk, static_cast<std::size_t>(count));
  watch_->Moved();
  return true;
}

bool Terminal::WaitFor(const std::string& text) {
  // The screen so far, without the line end Screen puts after the last line.
  const auto shows = [&] {
    const std::string screen = Screen();
    return screen.substr(0, screen.size() - 1).ends_with(text);
  };
  while (!shows()) {
    if (Stalled()) return false;
    if (!ReadSome(std::chrono::milliseconds(250)) && Ended()) {
      Settle(std::chrono::milliseconds(50));
      return shows();
    }
  }
  return true;
}

void Terminal::Settle(std::chrono::milliseconds quiet) {
  while (ReadSome(quiet)) {
  }
}

// Not const: typing changes what the terminal will show.
void Terminal::Type(const std::string& keys) {  // NOLINT(readability-make-member-function-const)
  for (const char key : keys) {
    // One key at a time, as a person types them.
    if (write(master_, &key, 1) != 1) throw std::runtime_error("typing failed");
  }
}

bool Terminal::Ended() {
  if (exitCode_ != kNotEnded) return true;
  int status = 0;
  if (waitpid(child_, &status, WNOHANG) != child_) return false;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

int Terminal::Wait() {
  if (exitCode_ != kNotEnded) return exitCode_;
  // Keep reading, so that a program writing its last lines never blocks.
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child_, &status, WNOHANG);
    if (done == child_) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (Stalled()) {
      // A session of its own: ended whole, and told apart from any exit.
      kill(-child_, SIGKILL);
      while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
      }
      exitCode_ = kStillRunning;
      return exitCode_;
    }
    ReadSome(std::chrono::milliseconds(20));
  }
  Settle(std::chrono::milliseconds(50));
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}

std::string Terminal::Screen() const {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t at = 0; at < output_.size(); ++at) {
    const char c = output_[at];
    // The few control sequences a console draws its lines with: cursor
    // forward (n C), erase to the end of the line (K); others, such as
    // hiding the cursor, change nothing on the screen.
    if (c == '\x1b' && at + 1 < output_.size() && output_[at + 1] == '[') {
      std::size_t end = at + 2;
      while (end < output_.size() && !std::isalpha(static_cast<unsigned char>(output_[end]))) ++end;
      if (end == output_.size()) break;
      const std::string parameter = output_.substr(at + 2, end - at - 2);
      std::string& line = lines.back();
      if (output_[end] == 'C') {
        column += parameter.empty() ? 1 : static_cast<std::size_t>(std::stoul(parameter));
        if (line.size() < column) line.resize(column, ' ');
      } else if (output_[end] == 'K' && line.size() > column) {
        line.resize(column);
      }
      at = end;
      continue;
    }
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string screen;
  for (const auto& line : lines) screen += line + "\n";
  return screen;
}

}  // namespace testing_support
