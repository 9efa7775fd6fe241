// SPDX-License-Identifier: MIT
#include "fuse_views.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "network_namespace.h"
#include "scratch_dir.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Gives the tools that are not found, "" when all are. The loop appends a space and the name each
// time, and the unquoted echo drops the leading space: with bindfs and mountpoint absent the
// result is "bindfs mountpoint". The shell splits tools at its spaces, so it is passed unquoted.
std::string Missing(const std::string& tools, const fs::path& work) {
  return FirstLine(
      RunMachineTool("missing=; for tool in " + tools +
                         "; do command -v $tool >/dev/null || missing=\"$missing $tool\"; "
                         "done; echo $missing",
                     work)
          .out);
}

// Waits, five seconds at most, until mount is a mount point.
bool Mounted(const fs::path& mount, const fs::path& work) {
  return RunMachineTool("for i in $(seq 100); do mountpoint -q " + ShellQuote(mount.string()) +
                            " && exit 0; sleep 0.05; done; exit 1",
                        work)
             .exitCode == 0;
}

}  // namespace

// A failed start does not throw: ready_ stays false and reason_ says why. The object is then fully
// constructed, so the destructor still undoes whatever had been started.
FuseViews::FuseViews(Kind kind, const fs::path& folder, const fs::path& work)
    : kind_(kind), folder_(folder), work_(work) {
  // views_ is still empty on this return, so View() throws std::out_of_range here; callers check
  // Ready() first.
  if (!RunningAsRoot()) {
    reason_ = "needs root";
    return;
  }
  for (const auto* name : {"view1", "view2"}) {
    views_.push_back(work_ / name);
    fs::create_directories(views_.back());
  }
  ready_ = kind_ == Kind::kBindfs ? StartBindfs() : StartSshfs();
}

bool FuseViews::StartBindfs() {
  const std::string missing = Missing("bindfs fusermount mountpoint", work_);
  if (!missing.empty()) {
    reason_ = "missing: " + missing + " (scripts/deps test installs them)";
    return false;
  }
  for (const auto& view : views_) {
    // As root, bindfs lets every user in and checks their permissions.
    const RunResult mounted = RunMachineTool(
        "bindfs " + ShellQuote(folder_.string()) + " " + ShellQuote(view.string()), work_);
    if (mounted.exitCode != 0) {
      reason_ = "bindfs: " + mounted.Report() + mounted.err;
      return false;
    }
    // Recorded one by one, so that when the second mount fails the destructor still unmounts the
    // first.
    mounted_.push_back(view);
  }
  return true;
}

bool FuseViews::StartSshfs() {
  const std::string missing =
      Missing("/usr/sbin/sshd ssh-keygen sshfs unshare nsenter ip fusermount mountpoint", work_);
  if (!missing.empty()) {
    reason_ = "missing: " + missing + " (scripts/deps test installs them)";
    return false;
  }
  const fs::path ssh = work_ / "ssh";
  fs::create_directories(ssh);
  // The directory sshd's privilege separation needs, which its package makes
  // at boot only.
  std::error_code ignored;
  fs::create_directory("/run/sshd", ignored);
  // The paths are relative to work_, where the command runs. The passphrases are empty because the
  // sshfs mounts run in batch mode and cannot answer a prompt. ssh-keygen asks before it
  // overwrites a key, so work_ must not hold an earlier run's.
  const RunResult keys = RunMachineTool(
      "ssh-keygen -q -t ed25519 -N '' -f ssh/host_key && ssh-keygen -q -t ed25519 -N '' -f "
      "ssh/client_key && cp ssh/client_key.pub ssh/authorized_keys",
      work_);
  if (keys.exitCode != 0) {
    reason_ = "ssh-keygen: " + keys.Report() + keys.err;
    return false;
  }
  const auto in = [&ssh](const char* part) { return (ssh / part).string(); };
  // StrictModes is off so that sshd takes authorized_keys whatever the owner and modes of the
  // directories above it. No PID file is needed: the shell that starts sshd prints its number.
  WriteWholeFile(ssh / "sshd_config",
                 "Port 22\n"
                 "ListenAddress 127.0.0.1\n"
                 "HostKey " +
                     in("host_key") + "\n" + "AuthorizedKeysFile " + in("authorized_keys") + "\n" +
                     "PidFile none\n"
                     "PermitRootLogin prohibit-password\n"
                     "PasswordAuthentication no\n"
                     "KbdInteractiveAuthentication no\n"
                     "UsePAM no\n"
                     "StrictModes no\n"
                     "LogLevel ERROR\n"
                     "Subsystem sftp /usr/lib/openssh/sftp-server\n");
  // In the foreground, in a session and a network namespace of its own,
  // where port 22 is free.
  const RunResult started = RunMachineTool(
      "setsid unshare --net sh -c 'ip link set lo up && exec /usr/sbin/sshd -D -e -f \"$0\"' " +
          ShellQuote(in("sshd_config")) + " >ssh/sshd.out 2>&1 </dev/null & echo $!",
      work_);
  // $! stays sshd's own number because setsid, unshare and sh each exec the next program in the
  // same process. Output without a number makes atoi give 0, which the check below refuses.
  server_ = std::atoi(FirstLine(started.out).c_str());
  if (server_ <= 0) {
    reason_ = "sshd did not start: " + started.Report();
    return false;
  }
  const std::string inNamespace = "nsenter -t " + std::to_string(server_) + " -n ";
  // Tries to connect up to 600 times, 0.05 s apart, so at least 30 s pass before it gives up. It
  // then prints sshd's log to standard output, which is how the log gets into reason_.
  const RunResult listening = RunMachineTool(
      "for i in $(seq 600); do " + inNamespace +
          "bash -c 'exec 3<>/dev/tcp/127.0.0.1/22' 2>/dev/null && exit 0; sleep 0.05; done; "
          "cat ssh/sshd.out; exit 1",
      work_);
  // Kept as text because the link under /proc goes with the process, while the destructor must
  // still find the sessions and clients if sshd has exited.
  namespace_ = NetworkNamespaceOf(server_);
  if (listening.exitCode != 0 || namespace_.empty()) {
    reason_ = "sshd does not listen: " + listening.Report() + listening.out;
    return false;
  }
  int number = 0;
  for (const auto& view : views_) {
    const std::string log = (ssh / ("sshfs" + std::to_string(++number) + ".out")).string();
    // Each mount its own connection, and so its own sftp-server; every user
    // let in, the files' permissions checked by the kernel.
    RunMachineTool(inNamespace + "sshfs -f root@127.0.0.1:" + ShellQuote(folder_.string()) + " " +
                       ShellQuote(view.string()) +
                       " -o IdentityFile=" + ShellQuote(in("client_key")) +
                       ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,"
                       "allow_other,default_permissions >" +
                       ShellQuote(log) + " 2>&1 </dev/null &",
                   work_);
    // sshfs -f runs in the background, so its command's exit code tells nothing about the mount.
    // The mount point is polled instead, and the log gives the reason on failure.
    if (!Mounted(view, work_)) {
      reason_ = "sshfs did not mount: " + RunMachineTool("cat " + ShellQuote(log), work_).out;
      return false;
    }
    mounted_.push_back(view);
  }
  return true;
}

// Empty for bindfs views, which never set namespace_.
std::vector<int> FuseViews::Processes() const { return ProcessesInNamespace(namespace_); }

// The views are detached before their servers are killed; -z detaches even a view still in use.
FuseViews::~FuseViews() {
  for (const auto& view : mounted_) {
    RunMachineTool("fusermount -u -z " + ShellQuote(view.string()), work_);
  }
  // sshd, its sessions and the clients: every process in the namespace,
  // which is the views' alone.
  if (namespace_.empty() && server_ > 0) kill(server_, SIGKILL);
  // Looks again on each pass, so processes started meanwhile are caught too. Passes 0 to 39 send
  // SIGTERM, about 2 s in all, and 40 to 99 SIGKILL, about 3 s more; it ends early once none is
  // left.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::vector<int> left = Processes();
    if (left.empty()) break;
    for (const int process : left) kill(process, attempt < 40 ? SIGTERM : SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace testing_support
