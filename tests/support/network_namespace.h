// SPDX-License-Identifier: MIT
// The network namespace that a fixture's daemons live in, the processes in
// it, and how the tools are run: what the share and FUSE-view fixtures share.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "run_program.h"

namespace testing_support {

// The server and the clients are other machines: their tools run from the
// system's directories and on the system's own clock, never a faketime
// around the suite, which would shift the times they give the files too.
inline RunResult RunMachineTool(const std::string& command,
                                const std::filesystem::path& directory) {
  return RunProgram(
      {.command = command,
       .directory = directory,
       .environment = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"LD_PRELOAD", ""}}});
}

inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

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
