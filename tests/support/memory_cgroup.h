// SPDX-License-Identifier: MIT
// A memory cgroup of the test's own, under the one that holds the tests,
// removed when the test ends. Needs root and a writable cgroup file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testing_support {

class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::uint64_t limitBytes);
  ~MemoryCgroup();
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;

  bool Made() const { return !path_.empty(); }
  // Why no group could be made.
  const std::string& Reason() const { return reason_; }
  // A shell command that moves the shell running it into the group.
  std::string EnterCommand() const;

 private:
  std::filesystem::path path_;
  std::string reason_;
};

}  // namespace testing_support
