// SPDX-License-Identifier: MIT
#include "new_file_deletion.h"

#include <winternl.h>

#include <atomic>
#include <cstdint>

#include "marks_and_locks.h"

namespace pagekit::windows {
namespace {

// The disposition with flags: the on-close option set or taken off, which
// the plain disposition cannot take off (Windows 10 1809 and later). The
// SDK's headers name neither the class nor its flags.
constexpr ULONG kFileDispositionInformationEx = 64;
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionOnClose = 0x8;
using SetInformationFileCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);

bool SetDeletionOption(HANDLE file, bool deleted) {
  ULONG flags = kDispositionOnClose | (deleted ? kDispositionDelete : 0);
  IO_STATUS_BLOCK io{};
  const auto setInformationFile = reinterpret_cast<SetInformationFileCall>(&NtSetInformationFile);
  const NTSTATUS status =
      setInformationFile(file, &io, &flags, sizeof flags, kFileDispositionInformationEx);
  if (status != 0) SetLastError(RtlNtStatusToDosError(status));
  return status == 0;
}

// What this run has found of the option: not yet tried, taken off and put
// back through the handle, or not.
enum class Option : std::uint8_t { kUntried, kKept, kRefused };
std::atomic<Option> option{Option::kUntried};

}  // namespace

DWORD DeletionFlagsAtCreation() {
  return option == Option::kRefused ? 0 : FILE_FLAG_DELETE_ON_CLOSE;
}

bool KeepsDeletionAtCreation(HANDLE file) {
  if (option != Option::kUntried) return option == Option::kKept;
  // Taken off and put back at once: a file that cannot have both is never
  // to be moved with the option on, which would delete the page it became.
  const bool kept = SetDeletionOption(file, false) && SetDeletionOption(file, true);
  // Where it was taken off alone, the plain disposition deletes it.
  if (!kept) SetDeletedOnClose(file, true);
  option = kept ? Option::kKept : Option::kRefused;
  return kept;
}

bool IsDeletedFromCreation() { return option == Option::kKept; }

bool SetNewFileDeletedOnClose(HANDLE file, bool deleted) {
  return IsDeletedFromCreation() ? SetDeletionOption(file, deleted)
                                 : SetDeletedOnClose(file, deleted);
}

}  // namespace pagekit::windows
