// SPDX-License-Identifier: MIT
// The clean-up's steps on Windows: the names in a page's folder, and a dead
// run's temporary removed where no live run holds it locked.
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "directory_entry.h"
#include "directory_state.h"
#include "file_handle.h"
#include "long_paths.h"
#include "marks_and_locks.h"
#include "platform.h"

namespace pagekit::platform {

using windows::FileHandle;
using windows::ProgramName;
using windows::SystemName;

// Found in UTF-16: the second byte of a letter of an East Asian code page
// may be a backslash's.
std::string DirectoryPart(std::string_view page) {
  return ProgramName(windows::DirectoryOf(SystemName(page)));
}

std::vector<std::string> NamesIn(const Directory& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((directory.State().part + L"*").c_str(), FindExInfoBasic,
                                         &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    // A name that the code page cannot hold is no temporary of a run (their
    // names are a page's, in ASCII), and would lead to another file.
    bool lossy = false;
    std::string name = ProgramName(found.cFileName, &lossy);
    if (!lossy) names.push_back(std::move(name));
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  return names;
}

std::uint64_t LargestProcess() { return MAXDWORD; }

// Whether the run lives is the lock's to tell, not the process number's:
// another process has the number soon (Wine's come back at once), and a run
// on another PC has a number that means nothing here.
void RemoveUnlessLive(const Directory& directory, const std::string& name,
                      std::uint64_t /*owner*/) {
  const std::wstring wide = windows::LongPathOf(directory.State().part + SystemName(name));
  const FileHandle file(CreateFileW(wide.c_str(), GENERIC_READ | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.IsOpen()) return;  // held by a live run on this PC, which shares nothing
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(file.Get(), &information) == 0 ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          0) {
    return;
  }
  // Through a link: the file is another's, wherever it is.
  if (!windows::IsEntryItself(file.Get(), wide)) return;
  if (!windows::LockWhole(file.Get())) return;  // a live run holds it, here or elsewhere
  windows::SetDeletedOnClose(file.Get(), true);
}

}  // namespace pagekit::platform
