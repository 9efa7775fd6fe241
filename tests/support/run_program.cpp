// SPDX-License-Identifier: MIT
#include "run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "emulator.h"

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

std::string WholeFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The fields of /proc/.../stat after the command's name, which may hold
// spaces and parentheses: [0] is the state, [2] the process group.
std::vector<std::string> StatFields(const std::string& path) {
  const std::string stat = WholeFile(path);
  const std::size_t end = stat.rfind(')');
  std::vector<std::string> fields;
  if (end == std::string::npos) return fields;
  std::istringstream rest(stat.substr(end + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Whether a thread of process pid is in uninterruptible sleep: waiting for a
// disk (or a FUSE daemon, or memory being reclaimed).
bool WaitsForDisk(const std::string& pid, const std::vector<std::string>& fields) {
  if (fields[0] == "D") return true;
  if (fields.size() < 18 || fields[17] == "1") return false;  // one thread
  DIR* tasks = opendir(("/proc/" + pid + "/task").c_str());
  if (tasks == nullptr) return false;
  bool waits = false;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    const auto thread = StatFields("/proc/" + pid + "/task/" + task->d_name + "/stat");
    if (!thread.empty() && thread[0] == "D") waits = true;
  }
  closedir(tasks);
  return waits;
}

std::string Seconds(std::chrono::seconds span) { return std::to_string(span.count()) + " s"; }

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

namespace {
// Under an emulator (qemu-user, or Wine's server beside a Windows program)
// part of the work is done out of sight.
bool UnderEmulator() {
  const char* launcher = std::getenv("KWADREL_LAUNCHER");
  return !Emulator().empty() || (launcher != nullptr && *launcher != '\0');
}
}  // namespace

std::chrono::seconds QuietLimit() { return std::chrono::seconds(UnderEmulator() ? 180 : 60); }
std::chrono::seconds RunLimit() { return std::chrono::minutes(UnderEmulator() ? 40 : 20); }

ProgressWatch::ProgressWatch(int group, std::chrono::seconds quiet, std::chrono::seconds limit,
                             std::uint64_t readLimit)
    : group_(group), quiet_(quiet), limit_(limit), readLimit_(readLimit) {}

std::string ProgressWatch::Verdict() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastLooked_ >= std::chrono::seconds(1)) {
    lastLooked_ = now;
    if (Changed()) lastMoved_ = now;
    if (readLimit_ != 0 && bytesRead_ > readLimit_) {
      return "hung on its input: read " + std::to_string(bytesRead_) + " bytes and still reading";
    }
  }
  if (now - lastMoved_ >= quiet_) {
    return "hung: no progress for " + Seconds(quiet_) +
           " (no output, input, reads, writes or disk wait)";
  }
  if (now - started_ >= limit_) return "still running after " + Seconds(limit_);
  return "";
}

bool ProgressWatch::Changed() {
  std::string now;
  bool waiting = false;
  std::uint64_t read = 0;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return true;  // nothing to tell by: never taken for hung
  while (const dirent* entry = readdir(processes)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto fields = StatFields("/proc/" + pid + "/stat");
    if (fields.size() < 3 || fields[2] != std::to_string(group_)) continue;
    now += pid + ':';
    waiting = waiting || WaitsForDisk(pid, fields);
    // rchar, wchar, syscr and syscw. Where another user's process keeps
    // them from us, its processor time is no stand-in, since a process
    // spinning in a loop would then never be taken for hung: such a process
    // shows progress only by the pipes, by the processes there are and by
    // waiting for a disk.
    std::istringstream io(WholeFile("/proc/" + pid + "/io"));
    std::string name;
    std::uint64_t value = 0;
    for (int counted = 0; counted < 4 && io >> name >> value; ++counted) {
      now += std::to_string(value) + ',';
      if (name == "rchar:") read += value;
    }
    now += ';';
  }
  closedir(processes);
  bytesRead_ = read;
  const bool moved = waiting || now != last_;
  last_ = std::move(now);
  return moved;
}

std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> environment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  // Sanitizer and Wine settings reach the programs under test, and so does
  // the clock this process sees (its time zone, and a shifted clock that
  // faketime preloads, with the shared memory its processes keep it in), by
  // which the pages they write are dated.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "WINEPREFIX",
                           "WINEDEBUG", "HOME", "TZ", "LD_PRELOAD"}) {
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    if (variable.starts_with("FAKETIME") || variable.starts_with("DONT_FAKE_")) {
      const std::size_t equals = variable.find('=');
      environment[std::string(variable.substr(0, equals))] = variable.substr(equals + 1);
    }
  }
  for (const auto& [name, value] : extra) {
    // A case's own library to preload goes first, beside what this process
    // has; an empty one preloads nothing.
    const auto inherited = environment.find(name);
    if (name == "LD_PRELOAD" && inherited != environment.end() && !value.empty()) {
      inherited->second = value + ":" + inherited->second;
    } else {
      environment[name] = value;
    }
  }
#ifdef KWADREL_EMULATOR_RUN
  // The shell runs natively: the emulator's launcher preloads the library
  // into the emulated program alone.
  if (const auto preload = environment.find("LD_PRELOAD"); preload != environment.end()) {
    environment["KWADREL_PRELOAD"] = preload->second;
    environment.erase(preload);
  }
#endif
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  return entries;
}

std::string RunResult::Report() const {
  if (verdict.empty()) return err;
  return err + (err.empty() || err.ends_with('\n') ? "" : "\n") + "[" + verdict +
         ": ended by the test]\n";
}

std::ostream& operator<<(std::ostream& stream, const RunResult& result) {
  return stream << result.Report();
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
  setpgid(child, child);  // as the child does, so that the watch sees it at once
  close(in[0]);
  close(out[1]);
  close(err[1]);

  // Feed input and read both outputs at once, so that no pipe fills up, and
  // then wait for the shell to end; look at what the run does about once a
  // second all the while, since a program may close its outputs and go on.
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
  ProgressWatch watch(child, options.quiet, options.limit, options.readLimit);
  int status = 0;
  bool reaped = false;
  while (!reaped) {
    if (const std::string why = watch.Verdict(); !why.empty()) {
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
      result.verdict = why;
      break;
    }
    std::vector<pollfd> fds;
    const bool promptShown = options.inputAfter.empty() || result.out.ends_with(options.inputAfter);
    if (inFd >= 0 && promptShown) fds.push_back({inFd, POLLOUT, 0});
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    // With both outputs closed, the shell is about to end, as a rule: it is
    // looked for often.
    const bool outputsOpen = outFd >= 0 || errFd >= 0;
    const int ready = poll(fds.data(), fds.size(), outputsOpen ? 250 : 10);
    if (ready < 0 && errno == EINTR) continue;
    CheckSystem(ready >= 0, "poll");
    if (ready > 0) watch.Moved();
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
    // Reaped only once its outputs are closed, so that the shell's number,
    // which names the group, is no other's while the group may be ended.
    if (outFd < 0 && errFd < 0) {
      const pid_t done = waitpid(child, &status, WNOHANG);
      CheckSystem(done >= 0 || errno == EINTR, "waitpid");
      reaped = done == child;
    }
  }
  for (const int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  // A run ended by the test: SIGKILL is taken at once, or (by a process
  // waiting for a device) once the device answers.
  while (!reaped) {
    const pid_t done = waitpid(child, &status, 0);
    CheckSystem(done >= 0 || errno == EINTR, "waitpid");
    reaped = done == child;
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace testing_support
