// SPDX-License-Identifier: MIT
// The network namespace that a fixture's daemons live in, and the processes
// in it: how the share and FUSE-view fixtures find what they started.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

// The network namespace of process, or "" where it cannot be read.
inline std::string NetworkNamespaceOf(int process) {
  std::error_code error;
  const std::filesystem::path link =
      std::filesystem::read_symlink("/proc/" + std::to_string(process) + "/ns/net", error);
  return error ? "" : link.string();
}

// Every process in the network namespace space (none where it is "").
inline std::vector<int> ProcessesInNamespace(const std::string& space) {
  std::vector<int> found;
  if (space.empty()) return found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int process = std::atoi(name.c_str());
    if (process > 1 && NetworkNamespaceOf(process) == space) found.push_back(process);
  }
  return found;
}

}  // namespace testing_support
