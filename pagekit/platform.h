// SPDX-License-Identifier: MIT
// What the programs need of the operating system, and no more. Implemented
// once for POSIX (posix/) and once for Windows (windows/); the build picks
// one. Everything else in the page kit is the same on both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace pagekit::platform {

// Standard handles. A handle is the system's own (a descriptor, a HANDLE).
using Handle = std::intptr_t;
enum class Stream { kInput, kOutput, kError };
Handle StandardHandle(Stream stream);
// Open, and open for reading (Stream::kInput) or writing (the others).
bool IsOpenFor(Handle handle, Stream use);
// A terminal or a console window, where every line is shown at once.
bool IsConsole(Handle handle);
// Whether the program has a console window of its own, which closes the
// moment the run ends (started by a double click on Windows). Never on
// POSIX, whose terminals outlive the programs they run.
bool OwnsConsoleWindow();
// Writes all of bytes; 0, or the system's error number.
int WriteAll(Handle handle, std::string_view bytes);
// Reads what is there, up to size bytes: the count, 0 at the end of input
// (a closed pipe included); error is the system's error number, else 0.
struct ReadResult {
  std::size_t count = 0;
  int error = 0;
};
ReadResult Read(Handle handle, char* buffer, std::size_t size);

// A read or write refused because the handle is none at all (closed before
// the program started), which the runtime reports as 104 or 105.
bool IsNoHandleError(int systemError);
// What a system error number means to a console read or write, where the
// runtime has a text of its own for it.
enum class ErrorMeaning {
  kFileNotFound,
  kInvalidFilename,
  kTooManyOpenFiles,
  kAccessDenied,
  kDiskFull,
  kOther
};
ErrorMeaning MeaningOf(int systemError);
// The system's text for an error, in the user's language where it has one.
std::string SystemErrorText(int systemError);
// A file name in the current directory as a full path, as the user sees it.
std::string FullPath(std::string_view fileName);
// The report as the console shows it (in its code page where that differs).
std::string ForConsole(std::string_view report);

// Writes bytes to the file fileName in the current directory. On every
// platform: a new file is written beside the earlier one, on the disk before
// it takes its name where the file system does not see to that itself, and
// only then moved over it; a failure, an interrupt or a kill leaves the
// earlier file as it was; the new file has the mode or marks of any new
// file; a temporary file that a power cut (or, where no unnamed files can
// be had, a kill) left behind is removed by the next save in that
// directory, never a live run's. Raises EFCreateError or EWriteError.
// POSIX alone: where the directory refuses new names or the move (no write
// permission, a sticky or append-only directory) an earlier regular file
// with no other name is rewritten in place, one run at a time and only once
// the whole page has room, and a new page in an append-only directory takes
// its name complete. Windows alone: a page held open for a moment by
// another program is waited for, about a second at most.
void SaveFile(std::string_view fileName, std::string_view bytes);

// Bytes that one more allocation may take, read anew at each call; all
// bits set where no limit is known.
std::uint64_t MemoryLeft();
// Whether files in the current directory are held in memory (tmpfs, ramfs),
// so that a page saved there takes its size in memory once more.
bool FilesHeldInMemory();
// A buffer of bytes, all of it backed by the system now, so that a shortage
// is EOutOfMemory here and never a kill later; for large pages.
char* ObtainBuffer(std::size_t bytes);
void ReleaseBuffer(char* data, std::size_t bytes);

// The user locale's long month names, each in windows-1250, or empty where
// the locale has none that windows-1250 can write in full.
std::array<std::string, 12> LocaleMonthNamesOrBlanks();
// The local date and time now.
std::tm LocalTimeNow();

// The executable's file name without its directory.
std::string ExecutableName();
// The offset of a code address within the executable's image.
std::uintptr_t CodeOffset(const void* address);
// The offset of the innermost caller on the stack that lies within the
// executable, for a failure raised inside the C++ runtime.
std::uintptr_t CallerOffsetInExecutable();

// Once at start: a closed pipe or a file size limit makes a failing call,
// not a silent end; an interrupt during a save removes its temporary file.
void PrepareProcess();

}  // namespace pagekit::platform
