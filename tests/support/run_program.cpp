// SPDX-License-Identifier: MIT
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace testing_support {
namespace {

void CheckSystem(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

void Drain(int fd, std::string& into) {
  char chunk[65536];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got > 0) into.append(chunk, static_cast<std::size_t>(got));
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool RunningAsRoot() { return geteuid() == 0; }

std::chrono::seconds DefaultTimeout() {
  const char* launcher = std::getenv("KWADREL_LAUNCHER");
  return std::chrono::seconds(launcher != nullptr && *launcher != '\0' ? 30 : 10);
}

std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  // Sanitizer and Wine settings reach the programs under test.
  for (const char* name :
       {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "WINEPREFIX", "WINEDEBUG", "HOME"}) {
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  for (const auto& [name, value] : extra) environment[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

RunResult RunProgram(const RunOptions& options) {
  int in[2];
  int out[2];
  int err[2];
  CheckSystem(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0,
              "pipe");
  if (options.output == StandardOutput::kBrokenPipe) {
    close(out[0]);
    out[0] = -1;
  }

  std::vector<std::string> entries = ProgramEnvironment(options.environment);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/bash";
  std::string dashC = "-c";
  std::string command = options.command;
  char* argv[] = {shell.data(), dashC.data(), command.data(), nullptr};

  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  CheckSystem(child >= 0, "fork");
  if (child == 0) {
    // A group of its own, so that a run that hangs is ended whole.
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (chdir(options.directory.c_str()) != 0) _exit(126);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);

  // Feed input and read both outputs at once, so that no pipe fills up.
  signal(SIGPIPE, SIG_IGN);
  RunResult result;
  std::string_view pending = options.input;
  int inFd = in[1];
  if (pending.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = out[0];
  int errFd = err[0];
  while (outFd >= 0 || errFd >= 0) {
    std::vector<pollfd> fds;
    const bool promptShown = options.inputAfter.empty() || result.out.ends_with(options.inputAfter);
    if (inFd >= 0 && promptShown) fds.push_back({inFd, POLLOUT, 0});
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    const auto left = options.timeout - (std::chrono::steady_clock::now() - started);
    const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    const int ready =
        poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, leftMs)));
    if (ready < 0 && errno == EINTR) continue;
    CheckSystem(ready >= 0, "poll");
    if (ready == 0) {
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      result.timedOut = true;
      result.err += "\n[still running after " + std::to_string(options.timeout.count()) +
                    " s: ended by the test]\n";
      break;
    }
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        const ssize_t written = write(inFd, pending.data(), pending.size());
        if (written > 0) pending.remove_prefix(static_cast<std::size_t>(written));
        if (written < 0 || pending.empty()) {
          close(inFd);
          inFd = -1;
        }
      } else {
        std::string& into = p.fd == outFd ? result.out : result.err;
        const std::size_t before = into.size();
        Drain(p.fd, into);
        if (into.size() == before) {
          close(p.fd);
          (p.fd == outFd ? outFd : errFd) = -1;
        }
      }
    }
  }
  for (const int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testing_support
