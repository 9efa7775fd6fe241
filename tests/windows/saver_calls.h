// SPDX-License-Identifier: MIT
// What the Windows saver's cases share: a fresh folder as the current
// directory, a one-line page saved, and the saver's calls into the system
// watched (some of them played otherwise) through this program's import
// table.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scratch_dir.h"

// Entries of this program's import table, by the names the linker gives them.
extern "C" void* __imp_CreateFileW;                 // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_FlushFileBuffers;            // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_GetFileInformationByHandle;  // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_LockFileEx;                  // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_NtSetInformationFile;        // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_SetFileInformationByHandle;  // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_Sleep;                       // NOLINT(bugprone-reserved-identifier)
extern "C" void* __imp_WriteFile;                   // NOLINT(bugprone-reserved-identifier)

namespace windows_tests {

// A fresh folder as the current directory, removed afterwards.
class InFreshFolder : public ::testing::Test {
 protected:
  explicit InFreshFolder(const std::filesystem::path& suffix = {})
      : folder_(suffix), inFolder_(folder_.Path()) {}

  // Files are named wide, as the system's calls take them.
  void Write(const std::wstring& name, const std::string& bytes) const {
    testing_support::WriteWholeFile(folder_.Path() / name, bytes);
  }
  std::string Read(const std::wstring& name) const {
    return testing_support::ReadWholeFile(folder_.Path() / name);
  }
  std::string Listing() const { return folder_.Listing(); }

 private:
  testing_support::ScratchDir folder_;
  testing_support::WorkingDirectory inFolder_;
};

using SaveFileTest = InFreshFolder;

void SaveOneLinePage(const char* name);

// Puts replacement in slot, an entry of the import table, while it lives.
class ImportReplaced {
 public:
  ImportReplaced(void*& slot, void* replacement) : slot_(slot), system_(slot) {
    DWORD was = 0;
    VirtualProtect(&slot_, sizeof slot_, PAGE_READWRITE, &was);
    slot_ = replacement;
  }
  ~ImportReplaced() { slot_ = system_; }
  ImportReplaced(const ImportReplaced&) = delete;
  ImportReplaced& operator=(const ImportReplaced&) = delete;

 private:
  void*& slot_;
  void* system_;
};

// What a save asks of the system, seen at the calls it makes through this
// program's import table: the marks asked for each temporary at its create;
// each new file's own marks as it is flushed, and whether it is locked
// then; at each move the earlier page's marks and whether the file moved
// was flushed; and at each pause between moves the marks of the page and
// of the new file, and whether the system is to delete that file when the
// run ends. The system may be made to move as a Windows before 10 1809
// does: without the move that replaces a read-only file as it stands, and
// refusing a plain move over a read-only file (which Wine 8 makes); or as
// Windows 10 1809 and later do, whose move with flags refuses to replace a
// read-only file unless told to ignore its mark (which Wine 8 has not, and
// Wine 10 does). A share may refuse every plain move, as its server's own
// rules do, whatever the page's marks.
struct SaverCalls {
  struct Pause {
    DWORD pageMarks;
    DWORD newFileMarks;
    bool newFileDeletedOnClose;
  };
  std::wstring page;
  bool asOldWindows = false;
  bool asNewWindows = false;
  bool everyPlainMoveRefused = false;
  std::vector<DWORD> marksAsked;
  std::vector<DWORD> marksAtFlush;
  std::vector<bool> lockedAtFlush;
  std::vector<HANDLE> flushed;
  std::vector<DWORD> pageMarksAtMove;
  std::vector<Pause> pauses;
  std::map<HANDLE, bool> deletedOnClose;  // as the saver last set it
  HANDLE moved = INVALID_HANDLE_VALUE;
  int movesUnflushed = 0;
  // A file made at the name that the first temporary is to take, just before
  // the saver's create, with these bytes (none where empty).
  std::string firstTemporarysNameTakenWith;
  std::wstring takenName;
  // A file whose name ends so, shown as a reparse point (a link, a cloud
  // file's placeholder), which Wine makes of no file; and the opens of it
  // that went through it to what it stands for (which fetches a cloud
  // file, or follows a link), not to the entry itself.
  std::wstring shownAsReparsePoint;
  int opensThroughReparsePoint = 0;
};

// The information class as a number: the SDK's list ends before some.
using NtSetInformationFileCall = LONG(NTAPI*)(HANDLE, void*, void*, ULONG, ULONG);

// The flags of the creates of new files, as marksAsked has them, but for
// one: where the system would not take off a new file's option to be
// deleted on close, the first file made with it, closed at once, before
// those made without it.
std::vector<DWORD> NewFileCreates(const SaverCalls& calls);

// The marks of the open file itself, as the system keeps them.
DWORD OwnMarksOf(HANDLE file);

// Watches the saver's calls into calls while it lives.
class WatchingSaver {
 public:
  explicit WatchingSaver(SaverCalls& calls);
  ~WatchingSaver();
  WatchingSaver(const WatchingSaver&) = delete;
  WatchingSaver& operator=(const WatchingSaver&) = delete;

 private:
  struct Replaced;  // the import table's entries, replaced while it lives
  std::unique_ptr<Replaced> replaced_;
};

}  // namespace windows_tests
