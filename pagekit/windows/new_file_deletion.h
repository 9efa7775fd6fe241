// SPDX-License-Identifier: MIT
// A new file that the system is to delete if the run ends before it is in
// place: from the moment it is made where the system lets that deletion be
// taken off again through the handle, else from the moment it is claimed.
#pragma once

#include <windows.h>

namespace pagekit::windows {

// The flags that a new file is made with for its deletion: the option to
// delete it on close, where this run has not found the system unable to
// take that option off again (Windows before 10 1809, Wine before 10, a
// file system or a share that knows only the plain disposition).
DWORD DeletionFlagsAtCreation();

// Whether file, just made with those flags, may be kept: its deletion can
// be taken off and put back through the handle. The first file of a run
// finds it out, for every later one. Where this says no, file is to be
// closed (which deletes it) and made again without the option.
bool KeepsDeletionAtCreation(HANDLE file);

// Whether a new file made with those flags is already the system's to
// delete, so that its claim need not make it so.
bool IsDeletedFromCreation();

// Whether the system deletes the new file when its last handle closes: by
// the option it was made with, or by the plain disposition; false where
// the system refused.
bool SetNewFileDeletedOnClose(HANDLE file, bool deleted);

}  // namespace pagekit::windows
