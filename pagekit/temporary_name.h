// SPDX-License-Identifier: MIT
// The hidden name under which a run writes a page before it takes the page's
// own name, the same on every platform, so that a later run can tell what an
// interrupted one left behind, and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pagekit {

// ".tm.htm.<process>-<number>.tmp" for the page tm.htm: hidden, beside it,
// and unique to the run while number differs between its attempts.
std::string TemporaryNameFor(std::string_view fileName, std::uint64_t process,
                             std::uint32_t number);

// The process that wrote the temporary file named name (a bare name), or
// nothing when name is not one that TemporaryNameFor makes for a page the
// programs write (tm.htm, 001.htm to 100.htm), with a process number from 1
// to largestProcess: a user's own ".notes.2024-01.tmp" is never one.
std::optional<std::uint64_t> TemporaryNameOwner(std::string_view name,
                                                std::uint64_t largestProcess);

// The number for a run's next attempt: a start that differs between runs,
// then counting up.
std::uint32_t NextTemporaryNumber();

}  // namespace pagekit
