// SPDX-License-Identifier: MIT
// One folder seen through two FUSE views, as two PCs see a folder that a
// server serves: two bindfs mounts of it, or two sshfs mounts of it through
// an sshd of the case's own (its own config, host key and client key) on
// 127.0.0.1 in a network namespace of its own, one sftp-server per mount.
// A lock taken through one view is not seen through the other. Needs root
// and the tools (scripts/deps test).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace testing_support {

class FuseViews {
 public:
  enum class Kind : std::uint8_t { kBindfs, kSshfs };
  // Mounts folder (which must exist) twice, onto work/view1 and work/view2;
  // the server's files go into work too.
  FuseViews(Kind kind, const std::filesystem::path& folder, const std::filesystem::path& work);
  ~FuseViews();
  FuseViews(const FuseViews&) = delete;
  FuseViews& operator=(const FuseViews&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Reason() const { return reason_; }
  // The folder as view (0 or 1) shows it.
  const std::filesystem::path& View(int view) const {
    return views_.at(static_cast<std::size_t>(view));
  }

 private:
  bool StartBindfs();
  bool StartSshfs();
  std::vector<int> Processes() const;

  Kind kind_;
  std::filesystem::path folder_;
  std::filesystem::path work_;
  std::vector<std::filesystem::path> views_;
  std::vector<std::filesystem::path> mounted_;
  int server_ = -1;        // sshd's process number
  std::string namespace_;  // its network namespace, as /proc links it
  bool ready_ = false;
  std::string reason_;
};

// Skips the test when the views could not be made: for want of root, and
// otherwise unless every tool is meant to be there
// (KWADREL_REQUIRE_ALL_TOOLS), where a missing one fails the test.
#define REQUIRE_VIEWS(views)                                                          \
  do {                                                                                \
    if (!(views).Ready()) {                                                           \
      if (testing_support::RunningAsRoot() &&                                         \
          std::getenv("KWADREL_REQUIRE_ALL_TOOLS") != nullptr) {                      \
        FAIL() << "cannot make two views of a folder here: " << (views).Reason();     \
      }                                                                               \
      GTEST_SKIP() << "cannot make two views of a folder here: " << (views).Reason(); \
    }                                                                                 \
  } while (false)

}  // namespace testing_support
