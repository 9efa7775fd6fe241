// SPDX-License-Identifier: MIT
// Whether the tests, and the programs they start, run under an emulator
// (qemu-user: a cross build's, or binfmt_misc's in a root of another
// architecture, as a Pi's own build may be run on a PC), and what such an
// emulator cannot give a case.
#pragma once

#include <filesystem>
#include <string>

namespace testing_support {

// The file of the emulator that runs this process, as the kernel names it
// ("/usr/bin/qemu-aarch64-static"), or "" where it runs natively. Found once.
const std::string& Emulator();

// Why btrfs's own calls on the file system at onBtrfs cannot be made from
// here, where the emulator does not pass them to the kernel ("" where they
// can): the programs then cannot read a btrfs quota, nor its tools set one.
std::string BtrfsCallsRefused(const std::filesystem::path& onBtrfs);

}  // namespace testing_support
