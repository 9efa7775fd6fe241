// SPDX-License-Identifier: MIT
// The system's move of a new file over its page, through the file's handle.
#pragma once

#include <windows.h>

#include <string>

namespace pagekit::windows {

// Moves the open file over target (a full path in the long-path form),
// replacing what is there. An earlier page that is read-only (its own
// marks are pageMarks; path is its name) keeps its marks at every moment:
// the system replaces it as it stands where it can. Where it cannot, the
// read-only mark alone is taken off for the moment of the move, and given
// back if the move fails.
DWORD MoveOver(HANDLE file, const std::wstring& target, const std::wstring& path, DWORD pageMarks);

// Why a move over path was refused, as the user is to read it: a page that
// another program holds open (which Windows, and Wine, refuse as access
// denied) is a file in use, not a want of permission, whatever that
// program shares.
DWORD RefusalOfMoveOver(const std::wstring& path, DWORD refused);

}  // namespace pagekit::windows
