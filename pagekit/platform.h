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
#include <memory>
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

// Saving pages: the primitives that page_saver.cpp tells its story with;
// what a save leaves, by how the run ends, is page_saver.h's table alone.

// Takes a page's bytes a piece at a time, in order; a write that fails
// raises EWriteError from within it.
using PieceSink = std::function<void(std::string_view piece)>;
// A page as the saver writes it: its exact size, known before the first
// byte, and what hands all of its bytes to a sink. It may be asked again
// where a step is tried again before anything was written.
struct PageBytes {
  std::uint64_t size = 0;
  std::function<void(const PieceSink& sink)> writeTo;
};

// A directory that pages are saved in, opened once by the saver: what
// saving must know of it is read then, and every step goes through it,
// wherever its path leads meanwhile. The state is the platform's own (Linux:
// a descriptor of it; Windows: its long UTF-16 path).
struct DirectoryState;
class Directory {
 public:
  // part is a page's directory as DirectoryPart gives it ("" for the
  // current one).
  explicit Directory(std::string part);
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  const std::string& Part() const { return part_; }
  // 0 once it is open, or why it could not be: each page there then fails
  // to be created for that reason.
  int Error() const;
  // Takes new names but gives none up (Linux's append-only mark): a page
  // there is never replaced, only rewritten, and a new one named once whole.
  bool AppendOnly() const;
  // Served by a daemon or by another machine (a share, a FUSE view of a
  // folder): a lock may hold on this machine alone.
  bool Served() const;
  DirectoryState& State() const { return *state_; }

 private:
  std::string part_;
  std::unique_ptr<DirectoryState> state_;
};

// The directory part of page, with its separator ("" for a bare name).
std::string DirectoryPart(std::string_view page);

// A page's new file, open until it is moved over the page or removed.
struct NewFile {
  const Directory* directory = nullptr;
  std::string page;       // the page's path, as the saver was given it
  std::string temporary;  // its temporary name beside the page, where it has one
  bool named = false;     // it has a name: the temporary, or the page's own
  Handle handle = -1;
};
// What a new file is to be named: a temporary name beside the page, moved
// over the page later; or the page's own name, which no file has yet.
enum class Naming : std::uint8_t { kTemporary, kThePage };

// Makes file's new file for file.page in its directory, open for reading
// and writing, and for a temporary locked against another run's clean-up:
// without a name where the system can give it one later (Linux), else under
// the name that naming says, created exclusively, which an interrupt
// removes where it is a temporary's. 0, or the system's error (EEXIST where
// the page's own name is taken).
int MakeNewFile(NewFile& file, Naming naming);
// Whether a refusal of a new file is for want of free handles, which the
// files a batch holds open may have taken.
bool IsOutOfHandles(int systemError);
// Whether the new file, still empty, may take size bytes: the file size
// limit, the largest file of its file system, the free space where it
// counts bytes as they are given, the memory of a file system held in it.
bool HasRoomFor(const NewFile& file, std::uint64_t size);
// Puts a file's data on the disk; false where the disk refused them.
bool FlushData(const NewFile& file);
// The same for every file of a batch, waiting for the disk once for all of
// them where the system allows.
bool FlushNewFiles(const std::vector<NewFile>& files);
// Gives a file that has no name yet the name naming says: 0, or the
// system's error (EEXIST where the page's own name is taken). Where the
// name would not outlive a power cut by its directory's flush alone (no
// journal), the file is put on the disk with it: written turns false where
// that failed.
int NameNewFile(NewFile& file, Naming naming, bool& written);
// Checks that the file's writes all reached it, where only a close can tell
// (a network file system reports a failed write there): written turns false
// where one failed. The file stays open and locked, but on a served
// directory, where it is closed for its move (a share may refuse to move a
// file open anywhere). 0, or the system's error where it could not check.
int CheckWrites(NewFile& file, bool& written);
// Moves file over its page, replacing what is there, and closes it: 0, or
// the system's error, file then open still where it can be, for its bytes
// or its removal.
int MoveNewFileOver(NewFile& file);
// Removes file and closes it.
void RemoveNewFile(NewFile& file);
// Puts the names in directory on the disk; false where the disk refused
// them, and the pages moved there may not outlive a power cut.
bool FlushDirectory(const Directory& directory);

// Rewriting a page in place: Linux's, where a directory refuses new names or
// the move (no write permission, a sticky or an append-only directory) but
// the page itself may be written. Windows has no such refusal.
#if defined(_WIN32)
inline constexpr bool kRewritesInPlace = false;
#else
inline constexpr bool kRewritesInPlace = true;
#endif
// Whether error, a refusal of a new file or a move, is the directory's own.
bool RefusesNewNames(int error);
// The page at file.page opened for writing into file.handle, never through
// a link: 0, or the system's error.
int OpenPageToRewrite(NewFile& file);
// Waits for any other run rewriting the page to finish: runs take turns.
void TakeTurnToRewrite(const NewFile& file);
// Whether the page is a regular file with no name but this one, whose
// rewrite changes nothing else.
bool IsOnlyItself(const NewFile& file);
// Whether a rewrite of size bytes surely fits: within the file size limit,
// the free space and any quota, blocks reserved where the file system can
// reserve them. False leaves the page as it was.
bool HasRoomToRewrite(const NewFile& file, std::uint64_t size);
// The size of a complete new file: false where it cannot be told.
bool SizeOf(const NewFile& file, std::uint64_t& size);
// Copies all of the complete new file from into file from its start.
bool CopyInto(const NewFile& file, const NewFile& from);
// Ends the page at size bytes.
bool EndAt(const NewFile& file, std::uint64_t size);
// Puts the rewritten page on the disk, and where no journal does it, what
// marks its blocks as taken; false where the disk refused it.
bool FlushRewrite(const NewFile& file);
// Where another machine or view may write the page at the same moment (a
// served directory, which the turns taken may not reach), the page opened
// again as readBack to be read back: 0, or the system's error (ESTALE where
// its name leads elsewhere now).
int OpenToReadBack(const NewFile& file, NewFile& readBack);
// Whether the page, read back through readBack past the client's cache,
// holds exactly bytes and no more: 0 with same told, or the system's error.
int ReadBack(const NewFile& readBack, const PageBytes& bytes, bool& same);
// Goes back to the page's start, to write it again.
bool Rewind(const NewFile& file);
// The bytes of a complete new file, as a page's.
PageBytes BytesOf(const NewFile& file);
// Closes the page: false where the close reported a write that failed.
bool CloseFile(NewFile& file);
// Holds interrupts back while it lives, so that the steps within are one
// change to any interrupt.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  std::array<std::uint64_t, 16> heldFrom_{};  // the mask before, restored after
};

// What earlier runs left: the bare names in a directory, and the largest
// number that any process can have here.
std::vector<std::string> NamesIn(const Directory& directory);
std::uint64_t LargestProcess();
// Removes name in directory, a temporary file named for process owner's
// run, unless a live run still holds it (this one's included); never
// another user's file (where the file system tells whose a file is) or
// anything but a file.
void RemoveUnlessLive(const Directory& directory, const std::string& name, std::uint64_t owner);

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
