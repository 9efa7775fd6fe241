// SPDX-License-Identifier: MIT
// Reading the kernel's own files (/proc, /sys, a cgroup's): the whole text of
// one, its lines or fields, and a number as it writes one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagekit::linuxos {

// The whole text of a system file, or nothing when it cannot be read.
std::optional<std::string> ReadSystemFile(const std::string& path);

// The parts of text between separators, empty ones included: "a\nb\n" is
// "a", "b" and "".
std::vector<std::string_view> SplitOn(std::string_view text, char separator);

// A decimal number written alone, as the kernel writes one (line end and
// blanks after it allowed), or nothing for anything else ("max", "-1", a
// number too large for 64 bits).
std::optional<std::uint64_t> ParseNumber(std::string_view text);

}  // namespace pagekit::linuxos
