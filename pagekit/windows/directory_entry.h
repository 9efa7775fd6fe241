// SPDX-License-Identifier: MIT
// Whether a name is a directory entry itself or leads through a link to
// another file, whose marks a run must never change nor its clean-up remove.
#pragma once

#include <windows.h>

#include <string>

namespace pagekit::windows {

// Whether the open file is the directory entry at path itself, not a file
// that a link led to.
bool IsEntryItself(HANDLE file, const std::wstring& path);

// Whether the marks that path's name shows are its own entry's, not those
// of a file that a link leads to.
bool MarksAreItsOwn(const std::wstring& path);

}  // namespace pagekit::windows
