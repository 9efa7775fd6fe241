// SPDX-License-Identifier: MIT
// A folder shared by a real SMB server (Samba's smbd, with a config, state
// and user of its own) and reached through smbnetfs mounts, one for each
// PC that uses the share, each with its own configuration and cache. The
// server listens on 127.0.0.1 in a network namespace of its own, where the
// port that the client always asks for (445) is free, and every process of
// the share runs there, so that ending the share ends them all and nothing
// else. Needs root and the tools (scripts/deps test).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace testing_support {

class SmbShare {
 public:
  // How a PC reaches the share: smbnetfs, or GVFS's FUSE view (gvfsd-fuse
  // over gvfsd's SMB backend, in a D-Bus session of the PC's own), as a
  // Linux desktop's file manager mounts a Windows share.
  enum class Client : std::uint8_t { kSmbnetfs, kGvfs };
  // The server's files and the shared folder go into work, the mounts onto
  // work/pc1, work/pc2 and so on.
  explicit SmbShare(const std::filesystem::path& work, int pcs = 2,
                    Client client = Client::kSmbnetfs);
  ~SmbShare();
  SmbShare(const SmbShare&) = delete;
  SmbShare& operator=(const SmbShare&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Reason() const { return reason_; }
  // Whether what is missing is only what this release's archive lacks
  // (KWADREL_NOT_IN_RELEASE, from scripts/deps): smbnetfs left Debian
  // after 13.
  bool MissingFromRelease() const { return missingFromRelease_; }
  // Ends the server at once (smbd and its helpers, SIGKILL), as a server
  // that dies, leaving the PCs' clients as they are; StartServer starts it
  // again at the same address, false where it does not listen.
  void StopServer();
  bool StartServer();
  // The shared folder on the server's own disk.
  const std::filesystem::path& Folder() const { return folder_; }
  // The shared folder as PC pc (from 0) sees it, through its mount.
  std::filesystem::path OnPc(int pc) const;

 private:
  bool Start(int pcs);
  bool MountSmbnetfs(const std::string& name, const std::string& user,
                     const std::string& inNamespace);
  bool MountGvfs(const std::string& name, const std::string& user, const std::string& inNamespace);
  // Every process in the share's network namespace, by number.
  std::vector<int> Processes() const;
  // Starts smbd in the share's network namespace, or one of its own where
  // there is none yet, and waits until it listens.
  bool StartSmbd();

  std::filesystem::path work_;
  Client client_;
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> mounts_;
  int server_ = -1;        // smbd's process number
  std::string namespace_;  // the link /proc gives its network namespace
  bool ready_ = false;
  bool missingFromRelease_ = false;
  std::string reason_;
};

// Skips the test when the share could not be made: always for want of root
// or of a tool that this release does not have, and otherwise unless every
// tool is meant to be there (KWADREL_REQUIRE_ALL_TOOLS), where a missing
// one fails the test.
#define REQUIRE_SHARE(share)                                                   \
  do {                                                                         \
    if (!(share).Ready()) {                                                    \
      if (testing_support::RunningAsRoot() && !(share).MissingFromRelease() && \
          std::getenv("KWADREL_REQUIRE_ALL_TOOLS") != nullptr) {               \
        FAIL() << "cannot make an SMB share here: " << (share).Reason();       \
      }                                                                        \
      GTEST_SKIP() << "cannot make an SMB share here: " << (share).Reason();   \
    }                                                                          \
  } while (false)

}  // namespace testing_support
