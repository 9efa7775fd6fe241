// SPDX-License-Identifier: MIT
#include "smb_share.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "network_namespace.h"
#include "scratch_dir.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Serves a folder over SMB from a private smbd on loopback, in a network namespace of its own, and
// mounts it once for each simulated PC through smbnetfs or GVFS. The constructor drives the setup
// in order: tool check, server configuration and password, smbd, then the mounts; a step that
// fails leaves its cause in reason_. Client commands enter the namespace through server_, while
// later process lookups go by namespace_. smbd can be killed and started again while the clients
// keep running, and the destructor detaches the mounts before it ends the processes.
constexpr const char* kShareName = "class";
constexpr const char* kPassword = "kwadrel";

// The folder in which gvfsd-fuse shows the share.
std::string GvfsShareName() {
  return std::string("smb-share:server=127.0.0.1,share=") + kShareName;
}

}  // namespace

SmbShare::SmbShare(const fs::path& work, int pcs, Client client)
    : work_(work), client_(client), folder_(work / kShareName) {
  // Creating and entering network namespaces and bringing up their loopback take root, so nothing
  // is started or written without it.
  if (!RunningAsRoot()) {
    reason_ = "needs root";
    return;
  }
  ready_ = Start(pcs);
}

bool SmbShare::Start(int pcs) {
  // The shell collects the tools that command -v cannot find. The unquoted echo $missing drops the
  // leading space, so a lone missing smbnetfs prints exactly "smbnetfs", which the comparison
  // below relies on; with nothing missing the line is empty.
  const RunResult tools = RunMachineTool(
      "missing=; for tool in smbd smbpasswd unshare nsenter ip fusermount " +
          std::string(client_ == Client::kSmbnetfs
                          ? "smbnetfs"
                          : "dbus-run-session gio /usr/libexec/gvfsd /usr/libexec/gvfsd-fuse "
                            "/usr/libexec/gvfsd-smb") +
          "; do command -v $tool >/dev/null || missing=\"$missing $tool\"; done; echo $missing",
      work_);
  if (!FirstLine(tools.out).empty()) {
    const char* lacking = std::getenv("KWADREL_NOT_IN_RELEASE");
    // True only when smbnetfs is the sole missing tool and the variable lists it. The spaces put
    // around the list make the search match whole words: "a smbnetfs" matches, "smbnetfs-x" does
    // not.
    missingFromRelease_ =
        FirstLine(tools.out) == "smbnetfs" && lacking != nullptr &&
        (" " + std::string(lacking) + " ").find(" smbnetfs ") != std::string::npos;
    reason_ = "missing: " + FirstLine(tools.out) +
              (missingFromRelease_ ? " (not in this release's archive)"
                                   : " (scripts/deps test installs them)");
    return false;
  }
  const fs::path server = work_ / "server";
  for (const auto* part : {"private", "lock", "state", "cache", "pid", "ncalrpc", "log"}) {
    fs::create_directories(server / part);
  }
  fs::create_directories(folder_);
  // Set explicitly because the mode of a newly created directory is cut down by the umask.
  fs::permissions(folder_, fs::perms::all);
  const auto in = [&server](const char* part) { return (server / part).string(); };
  // Nothing of the machine's own Samba: every folder and the user's
  // password are the case's, and the server serves this share alone.
  WriteWholeFile(
      server / "smb.conf",
      "[global]\n"
      "  server role = standalone server\n"
      "  interfaces = 127.0.0.1\n"
      "  bind interfaces only = yes\n"
      "  smb ports = 445\n"
      "  disable netbios = yes\n"
      "  private dir = " +
          in("private") + "\n" + "  lock directory = " + in("lock") + "\n" +
          "  state directory = " + in("state") + "\n" + "  cache directory = " + in("cache") +
          "\n" + "  pid directory = " + in("pid") + "\n" + "  ncalrpc dir = " + in("ncalrpc") +
          "\n" + "  log file = " + in("log") + "/log.%m\n" +
          "  passdb backend = tdbsam:" + in("private") + "/passdb.tdb\n" +
          "  load printers = no\n"
          "  printing = bsd\n"
          "  printcap name = /dev/null\n"
          "  disable spoolss = yes\n"
          "  map to guest = never\n"
          "[" +
          kShareName + "]\n" + "  path = " + folder_.string() + "\n" + "  read only = no\n");
  const std::string config = ShellQuote((server / "smb.conf").string());
  // smbpasswd -a needs a name that exists as a system account, so the share's user is the one the
  // tools run as.
  const std::string user = FirstLine(RunMachineTool("id -un", work_).out);
  // With -s smbpasswd reads the new password and its repetition from standard input, hence the two
  // lines from printf. -c points it at the case's smb.conf, so the account lands in that file's
  // passdb.
  const RunResult added =
      RunMachineTool("printf '%s\\n%s\\n' " + std::string(kPassword) + " " + kPassword +
                         " | smbpasswd -c " + config + " -s -a " + ShellQuote(user),
                     work_);
  if (added.exitCode != 0) {
    reason_ = "smbpasswd: " + added.Report() + added.out;
    return false;
  }
  if (!StartSmbd()) return false;
  const std::string inNamespace = "nsenter -t " + std::to_string(server_) + " -n ";
  for (int pc = 1; pc <= pcs; ++pc) {
    const std::string name = "pc" + std::to_string(pc);
    // Recorded before the mount is tried, so that the destructor also detaches one that was only
    // partly set up.
    mounts_.push_back(work_ / name);
    fs::create_directories(mounts_.back());
    if (!(client_ == Client::kSmbnetfs ? MountSmbnetfs(name, user, inNamespace)
                                       : MountGvfs(name, user, inNamespace))) {
      return false;
    }
  }
  return true;
}

bool SmbShare::MountSmbnetfs(const std::string& name, const std::string& user,
                             const std::string& inNamespace) {
  const fs::path home = work_ / (name + "-home");
  const fs::path mount = work_ / name;
  fs::create_directories(home / ".smb");
  fs::permissions(home, fs::perms::owner_all);
  // The client's own Samba configuration: no browsing, no NetBIOS.
  WriteWholeFile(home / ".smb/smb.conf",
                 "[global]\n"
                 "  client min protocol = SMB2\n"
                 "  name resolve order = host\n"
                 "  disable netbios = yes\n"
                 "  netbios name = " +
                     name + "\n");
  WriteWholeFile(home / ".smb/smbnetfs.conf",
                 "smb_query_browsers false\n"
                 "auth \"" +
                     user + "\" \"" + kPassword + "\"\n");
  // smbnetfs takes a password only from a file no one else may read.
  fs::permissions(home / ".smb/smbnetfs.conf", fs::perms::owner_read | fs::perms::owner_write);
  // smbnetfs stays in the background with its streams redirected, so it holds none of the shell's
  // open. The loop looks for the share's folder up to 600 times, 0.05 s apart, about 30 s plus the
  // checks; after that the client's log is printed and ends up in reason_.
  const RunResult mounted =
      RunMachineTool("HOME=" + ShellQuote(home.string()) + " " + inNamespace + "smbnetfs " +
                         ShellQuote(mount.string()) +
                         " -f -o config=" + ShellQuote((home / ".smb/smbnetfs.conf").string()) +
                         " >" + ShellQuote((work_ / (name + ".out")).string()) +
                         " 2>&1 </dev/null &\n" + "for i in $(seq 600); do [ -d " +
                         ShellQuote(mount.string() + "/127.0.0.1/" + kShareName) +
                         " ] && exit 0; sleep 0.05; done; cat " +
                         ShellQuote((work_ / (name + ".out")).string()) + "; exit 1",
                     work_);
  if (mounted.exitCode != 0) {
    reason_ = "smbnetfs did not show the share: " + mounted.Report() + mounted.out;
    return false;
  }
  return true;
}

bool SmbShare::MountGvfs(const std::string& name, const std::string& user,
                         const std::string& inNamespace) {
  const fs::path home = work_ / (name + "-home");
  // Each PC gets its own XDG_RUNTIME_DIR, which keeps the sockets and state of several sessions on
  // one machine apart.
  const fs::path runtime = work_ / (name + "-run");
  const fs::path mount = work_ / name;
  fs::create_directories(home);
  fs::create_directories(runtime);
  fs::permissions(home, fs::perms::owner_all);
  fs::permissions(runtime, fs::perms::owner_all);
  // The PC's session: its own bus, gvfsd, the FUSE view on the mount, and
  // the share mounted with the user's password as a desktop asks for it;
  // it lives until the share is ended.
  const fs::path session = work_ / (name + "-session.sh");
  // gvfsd runs with --no-fuse because the script starts gvfsd-fuse itself, on the PC's mount
  // folder. The three printf lines answer gio's questions for user, domain and password. The final
  // sleep keeps the script alive, since dbus-run-session ends the bus once its command ends.
  WriteWholeFile(session, "export HOME=" + ShellQuote(home.string()) +
                              " XDG_RUNTIME_DIR=" + ShellQuote(runtime.string()) + "\n" +
                              "/usr/libexec/gvfsd --no-fuse &\n"
                              "/usr/libexec/gvfsd-fuse -f " +
                              ShellQuote(mount.string()) +
                              " &\n"
                              "printf '%s\\nWORKGROUP\\n%s\\n' " +
                              ShellQuote(user) + " " + kPassword + " | gio mount smb://127.0.0.1/" +
                              kShareName +
                              " || exit 1\n"
                              "exec sleep infinity\n");
  const std::string log = ShellQuote((work_ / (name + ".out")).string());
  const RunResult mounted =
      RunMachineTool(inNamespace + "dbus-run-session -- sh " + ShellQuote(session.string()) + " >" +
                         log + " 2>&1 </dev/null &\n" + "for i in $(seq 600); do [ -d " +
                         ShellQuote((mount / GvfsShareName()).string()) +
                         " ] && exit 0; sleep 0.05; done; cat " + log + "; exit 1",
                     work_);
  if (mounted.exitCode != 0) {
    reason_ = "GVFS did not show the share: " + mounted.Report() + mounted.out;
    return false;
  }
  return true;
}

bool SmbShare::StartSmbd() {
  const std::string config = ShellQuote((work_ / "server/smb.conf").string());
  // In the foreground, in a session of its own, and the first time in a
  // network namespace of its own; again in that one, which the clients keep.
  // A client that lives still: a killed smbd may linger a moment as a
  // process whose namespace can no longer be entered.
  std::vector<int> clients;
  for (const int process : Processes()) {
    std::error_code error;
    const std::string proc = "/proc/" + std::to_string(process);
    const fs::path program = fs::read_symlink(proc + "/exe", error);
    // The client's own smbd is no entry point. An unreadable exe link, as a process that has
    // already ended leaves, rules a process out as well.
    if (error || program.filename() == "smbd") continue;
    if (!fs::read_symlink(proc + "/ns/net", error).empty() && !error) clients.push_back(process);
  }
  // A new namespace starts with its loopback down, so it is brought up before smbd binds
  // 127.0.0.1. Both variants leave a single quote open, which the command below closes after "$0".
  const std::string into =
      clients.empty() ? std::string("unshare --net sh -c 'ip link set lo up && exec ")
                      : "nsenter -t " + std::to_string(clients.front()) + " -n sh -c 'exec ";
  // The config path is passed as the inner shell's $0, as its own quotes could not be nested
  // inside the single-quoted script. setsid, unshare or nsenter, and sh each replace themselves by
  // exec, so the number from $! becomes smbd's own and can serve as server_.
  const RunResult started = RunMachineTool(
      "setsid " + into + "smbd --foreground --no-process-group --debug-stdout -s \"$0\"' " +
          config + " >>server/smbd.out 2>&1 </dev/null & echo $!",
      work_);
  // atoi gives 0 for empty or non-numeric output, which counts as a failed start.
  server_ = std::atoi(FirstLine(started.out).c_str());
  if (server_ <= 0) {
    reason_ = "smbd did not start: " + started.Report();
    return false;
  }
  // A started process is not yet a listening one, so this connects to port 445 from inside the
  // namespace until it succeeds, for about 30 s. bash is named because /dev/tcp is its own
  // feature, not one of every sh.
  const RunResult listening = RunMachineTool(
      "for i in $(seq 600); do nsenter -t " + std::to_string(server_) +
          " -n bash -c 'exec 3<>/dev/tcp/127.0.0.1/445' 2>/dev/null && exit 0; sleep 0.05; done; "
          "cat server/smbd.out; exit 1",
      work_);
  // Kept from the first start on: a restart that enters through a living client stays in the same
  // namespace.
  if (namespace_.empty()) namespace_ = NetworkNamespaceOf(server_);
  if (listening.exitCode != 0 || namespace_.empty()) {
    reason_ = "smbd does not listen: " + listening.Report() + listening.out;
    return false;
  }
  return true;
}

void SmbShare::StopServer() {
  // Found by program name rather than by server_ alone, because smbd forks a process for each
  // connection. The clients in the namespace are left running.
  for (const int process : Processes()) {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/" + std::to_string(process) + "/exe", error);
    if (!error && program.filename() == "smbd") kill(process, SIGKILL);
  }
  // Waits up to 100 times 50 ms, about 5 s, and returns either way. A process that vanishes during
  // the look gives an empty link, which is not "smbd" and so counts as gone.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool left = false;
    for (const int process : Processes()) {
      std::error_code error;
      left =
          left ||
          fs::read_symlink("/proc/" + std::to_string(process) + "/exe", error).filename() == "smbd";
    }
    if (!left) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool SmbShare::StartServer() { return StartSmbd(); }

std::vector<int> SmbShare::Processes() const { return ProcessesInNamespace(namespace_); }

SmbShare::~SmbShare() {
  for (const auto& mount : mounts_) {
    // Done while the client processes still live, as killing them first would leave dead FUSE
    // mounts behind. -z detaches a mount even while it is in use, and a failure is ignored.
    RunMachineTool("fusermount -u -z " + ShellQuote(mount.string()), work_);
  }
  // smbd's, the clients' and the processes they started: every one in the
  // namespace, which is the share's alone.
  if (namespace_.empty() && server_ > 0) kill(server_, SIGKILL);
  // The list is read anew each round, which catches processes forked meanwhile. The first 40
  // rounds, about 2 s, ask with SIGTERM; the remaining 60 use SIGKILL.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::vector<int> left = Processes();
    if (left.empty()) break;
    for (const int process : left) kill(process, attempt < 40 ? SIGTERM : SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

fs::path SmbShare::OnPc(int pc) const {
  // pc counts from 0, so OnPc(0) is the folder "pc1". at() throws std::out_of_range for a number
  // without a mount, including a negative one, which the cast turns into a huge index.
  const fs::path& mount = mounts_.at(static_cast<std::size_t>(pc));
  return client_ == Client::kSmbnetfs ? mount / "127.0.0.1" / kShareName : mount / GvfsShareName();
}

}  // namespace testing_support
