// SPDX-License-Identifier: MIT
// The mount table as /proc/self/mountinfo shows it, read one way for the
// memory cgroups and for what saving knows of a directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pagekit::linuxos {

struct MountEntry {
  std::string device;  // "major:minor"
  std::string root;    // the directory of the file system the mount shows
  std::string point;   // where it is mounted
  std::string type;
  std::string superOptions;  // the file system's own: "rw,noauto_da_alloc"
};

// The entries of a mountinfo text, blanks and backslashes in paths decoded;
// malformed lines are left out.
std::vector<MountEntry> ParseMountTable(std::string_view text);

// Whether the comma-separated list holds token as one of its items.
bool HasToken(std::string_view list, std::string_view token);

}  // namespace pagekit::linuxos
