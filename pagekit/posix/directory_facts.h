// SPDX-License-Identifier: MIT
// What saving must know of the directory a page goes into: found once per
// directory in a run, since every page of a run shares it.
#pragma once

#include <string>
#include <string_view>

namespace pagekit::posix {

struct DirectoryFacts {
  // Takes new names but never gives one up (chattr +a).
  bool appendOnly = false;
  // Puts a file renamed over an earlier one on the disk with its data before
  // the rename itself, so that a power cut leaves one of the two whole.
  bool ordersReplace = false;
  // Writes every overwritten block anew, so that rewriting a file in place
  // needs as much free space as the new bytes, reserved or not.
  bool copyOnWrite = false;
  // Set by the saving code once it has removed what interrupted runs left.
  bool swept = false;
};

// The facts of directory (as open() takes it), read from the system on the
// first call for that directory and remembered for the rest of the run.
DirectoryFacts& FactsOf(const std::string& directory);

// Whether a mount of the file system type whose superblock options are
// options (as /proc/self/mountinfo shows them) orders a replace by rename.
bool OrdersReplaceByRename(std::string_view type, std::string_view options);

// Whether files in directory are held in memory (tmpfs, ramfs).
bool HeldInMemory(const std::string& directory);

}  // namespace pagekit::posix
