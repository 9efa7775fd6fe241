// SPDX-License-Identifier: MIT
// A new file's marks, its deletion on close and its lock: what keeps a
// temporary out of sight and the run's alone while it lives.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace pagekit::windows {

// A temporary's marks while it lives: out of sight in Explorer, which shows
// no hidden file unless told to, and out of the search index, whose indexer
// would open it and read it. A new page has those of any new file.
constexpr DWORD kTemporaryMarks = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kNewPageMarks = FILE_ATTRIBUTE_ARCHIVE;

// Gives the open file these marks and no others; false where the system
// refused.
bool SetMarks(HANDLE file, DWORD marks);

// Whether the open file shows a temporary's mark, as the system keeps it:
// not where the file system keeps none.
bool ShowsTemporaryMarks(HANDLE file);

// Whether the system deletes the file when its last handle closes.
bool SetDeletedOnClose(HANDLE file, bool deleted);

// A byte-range lock over the whole file, which a clean-up on this PC or on
// another one sharing the folder cannot take while the run lives: process
// numbers come back soon and mean nothing on another machine, share modes
// are not seen across machines, locks are (an SMB server enforces them).
bool LockWhole(HANDLE file);

// Takes a new file for this run. Until it is locked, another run's clean-up
// (on another PC, which sees no share modes) may take it as a dead run's: it
// locks it and removes it. Once locked and found still at its name, it is
// this run's. Where the file system takes no locks at all, no clean-up can
// lock it either, and the file is this run's as it stands.
enum class Claim : std::uint8_t { kClaimed, kLockedByAnother, kNameGone };
Claim ClaimNewFile(HANDLE file, const std::wstring& temporary);

}  // namespace pagekit::windows
