// SPDX-License-Identifier: MIT
// What the programs need of the operating system, and no more. Implemented
// once for Linux (linux/, which takes Linux's own calls: O_TMPFILE, /proc)
// and once for Windows (windows/); the build picks one. Everything else in
// the page kit is the same on both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pagekit::platform {

// Standard handles. A handle is the system's own (a descriptor, a HANDLE).
using Handle = std::intptr_t;
enum class Stream : std::uint8_t { kInput, kOutput, kError };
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
enum class ErrorMeaning : std::uint8_t {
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

// Saving pages: the steps of the story that page_saver.h tells, with what
// each step leaves where it fails; what a save leaves, by how the run ends,
// is page_saver.h's table alone.

// Takes a page's bytes a piece at a time, in order; a write that fails
// raises EWriteError from within it.
using PieceSink = std::function<void(std::string_view piece)>;
// A page as the saving steps write it: its exact size, known before the
// first byte, and what hands all of its bytes to a sink. It may be asked
// again where a step is tried again before anything was written.
struct PageBytes {
  std::uint64_t size = 0;
  std::function<void(const PieceSink& sink)> writeTo;
};

// A page's new file, complete, waiting beside the page to be moved over it.
struct NewFile {
  std::string page;       // the page's path, as the saver was given it
  std::string temporary;  // the name it is written under, where it has one yet
  Handle handle = -1;     // open until it is moved over the page or discarded
};
// How a step that makes or moves a page's new file ended: done; refused by
// the system (the error, with nothing left behind); or refused where the
// page is to be rewritten in place instead (Linux: a directory without write
// permission, a sticky or an append-only one), error then being the
// directory's refusal, for the report where that cannot be done either.
enum class Outcome : std::uint8_t { kDone, kRefused, kInPlace };
struct StepResult {
  Outcome outcome = Outcome::kDone;
  int error = 0;
};

// Writes bytes as a new file beside page, not yet flushed. A page that
// cannot fit there (the free space, the file size limit, the memory of a
// file system held in it) raises EWriteError before any byte is written, a
// failed write the same; either leaves nothing behind.
StepResult WriteNewFileBeside(std::string_view page, const PageBytes& bytes, NewFile& file);
// Whether a refusal of a new file is for want of free handles, which the
// files a batch holds open may have taken.
bool IsOutOfHandles(int systemError);
// Puts the data of files on the disk, waiting for it once for all of them
// where the system allows; false where that failed.
bool FlushNewFiles(const std::vector<NewFile>& files);
// Moves file over its page, replacing what is there, and closes it. Where
// it cannot, file stays open: for SaveInPlaceFrom, or for DiscardNewFile
// where the move was refused or writeFailed (a write reported at the last
// moment failed, and the file is not the page it was meant to be).
struct MoveResult {
  StepResult step;
  bool writeFailed = false;
};
MoveResult MoveNewFileOver(NewFile& file);
// Removes file and closes it.
void DiscardNewFile(NewFile& file);
// Puts the names in directory (as DirectoryPart gives it) on the disk; false
// where the disk refused them.
bool FlushDirectory(const std::string& directory);
// Saves a page in place, where a step said so with the refusal error: from
// bytes, once they are known to fit, or from the complete new file, which
// is then discarded. Raises EFCreateError or EWriteError where it cannot.
void SaveInPlace(std::string_view page, const PageBytes& bytes, int refusal);
void SaveInPlaceFrom(NewFile& file, int refusal);

// What earlier runs left: the directory of page with its separator ("" for
// a bare name), the bare names in a directory, and the largest number that
// any process can have here.
std::string DirectoryPart(std::string_view page);
std::vector<std::string> NamesIn(const std::string& directory);
std::uint64_t LargestProcess();
// Removes path, a temporary file named for process owner's run, unless a
// live run still holds it (this one's included); never another user's file
// (where the file system tells whose a file is) or anything but a file.
void RemoveUnlessLive(const std::string& path, std::uint64_t owner);

// Bytes that one more allocation may take, read anew at each call;
// kNoMemoryLimit (memory.h) where no limit is known.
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
// not a silent end; an interrupt during a save removes its temporary files.
void PrepareProcess();

}  // namespace pagekit::platform
