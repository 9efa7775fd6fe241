// SPDX-License-Identifier: MIT
#include "page_saver_in_place.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>

#include "failure.h"

namespace pagekit {
namespace {

using platform::NewFile;

// The size of a complete new file.
std::uint64_t SizeOf(const NewFile& file) {
  std::uint64_t size = 0;
  if (!platform::SizeOf(file, size)) RaiseWriteError();
  return size;
}

// A new page in a directory that takes new names but gives none up: the
// complete file, on the disk, takes the page's name at once. False, with
// nothing changed, where the name is taken meanwhile.
bool SaveUnderNewName(NewFile& file, const platform::PageBytes& bytes) {
  // Where the file is made under the page's own name (no unnamed files), an
  // interrupt from before the name exists until the page is whole on the
  // disk would leave a part of it: it leaves no page or the new one.
  std::optional<platform::InterruptsHeld> held;
  held.emplace();
  const int made = platform::MakeNewFile(file, platform::Naming::kThePage);
  if (made == EEXIST) return false;
  if (made != 0) RaiseFCreateError(file.page, made);
  const bool named = file.named;
  if (!named) held.reset();
  bool written = false;
  try {
    written = platform::HasRoomFor(file, bytes.size);
    if (written) WriteBytes(file, bytes);
  } catch (...) {
    platform::EndAt(file, 0);  // no name is ever given up here
    platform::CloseFile(file);
    throw;
  }
  written = written && platform::FlushData(file);
  if (named) {
    if (!written) platform::EndAt(file, 0);
    written = platform::CloseFile(file) && written;
  } else {
    if (!written) {
      platform::RemoveNewFile(file);
      RaiseWriteError();
    }
    const int refused = platform::NameNewFile(file, platform::Naming::kThePage, written);
    if (refused != 0) {
      platform::RemoveNewFile(file);
      if (refused == EEXIST) return false;
      RaiseFCreateError(file.page, refused);
    }
    // Closed first: the directory's flush may need its handle.
    written = platform::CloseFile(file) && written;
  }
  if (!written || !platform::FlushDirectory(*file.directory)) RaiseWriteError();
  return true;
}

// Writes of a crossed page after the first: enough for a run that another
// PC crossed once or twice to end with its page, few enough that two runs
// that keep crossing end soon, one of them with a report.
constexpr int kRewrites = 3;

// A pause of random length, longer after each crossing, so that two runs
// that crossed write again one after the other.
void PauseBeforeRewrite(int attempt) {
  static std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> milliseconds(50, 300);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random) * (attempt + 1)));
}

// Once the rewrite of page is flushed, the page is read back through
// readBack and compared with bytes; one that another writer crossed is
// written again, up to kRewrites times, and where it is still crossed the
// run says so (EFCreateError, EBUSY). Ctrl-C waits as it does for the first
// write: the page is left whole.
void ConfirmRewrite(NewFile& page, const NewFile& readBack, const platform::PageBytes& bytes) {
  const platform::InterruptsHeld held;
  for (int attempt = 0;; ++attempt) {
    bool same = false;
    const int refused = platform::ReadBack(readBack, bytes, same);
    if (refused != 0) RaiseFCreateError(page.page, refused);
    if (same) return;
    if (attempt == kRewrites) RaiseFCreateError(page.page, EBUSY);
    PauseBeforeRewrite(attempt);
    if (!platform::Rewind(page)) RaiseWriteError();
    WriteBytes(page, bytes);
    if (!platform::EndAt(page, bytes.size) || !platform::FlushRewrite(page)) RaiseWriteError();
  }
}

// Rewrites the page in place, opened as OpenPageToRewrite said, with bytes
// or with the whole of the complete new file from; refusal is why the
// directory took no new file. A page that does not fit leaves the earlier
// one as it was.
void RewriteInPlace(NewFile& page, int opened, const platform::PageBytes* bytes,
                    const NewFile* from, int refusal) {
  // No page there (or a link): the directory's refusal is the reason.
  if (opened != 0) {
    RaiseFCreateError(page.page, opened == ENOENT || opened == ELOOP ? refusal : opened);
  }
  struct Closer {
    NewFile& file;
    ~Closer() {
      if (file.handle != -1) platform::CloseFile(file);
    }
  } closer{page};
  // Runs rewriting the same page take turns, so that it is one run's page.
  platform::TakeTurnToRewrite(page);
  // A file with another name as well is another file too: rewriting it
  // would change that one, which in a shared directory may be anyone's.
  if (!platform::IsOnlyItself(page)) RaiseFCreateError(page.page, refusal);
  // Where another machine or view may write the page too, the turns taken
  // may not reach it: the page is read back once it is on the disk. One
  // that cannot be is not rewritten.
  NewFile readBack = NewFileFor(*page.directory, page.page);
  Closer readBackCloser{readBack};
  if (page.directory->Served() && platform::OpenToReadBack(page, readBack) != 0) {
    RaiseFCreateError(page.page, refusal);
  }
  const std::uint64_t size = bytes != nullptr ? bytes->size : SizeOf(*from);
  if (!platform::HasRoomToRewrite(page, size)) RaiseWriteError();
  bool written = false;
  {
    // The write and the end are one change: no interrupt ends the run
    // between them and leaves the new page with the old one's tail.
    const platform::InterruptsHeld held;
    if (bytes != nullptr) {
      WriteBytes(page, *bytes);
      written = true;
    } else {
      written = platform::CopyInto(page, *from);
    }
    written = written && platform::EndAt(page, size);
  }
  // On the disk before the run says it is saved.
  written = written && platform::FlushRewrite(page);
  if (written && readBack.handle != -1) {
    ConfirmRewrite(page, readBack, bytes != nullptr ? *bytes : platform::BytesOf(*from));
  }
  if (!platform::CloseFile(page) || !written) RaiseWriteError();
}

}  // namespace

// Saves the page in place, where the directory refused it a new file with
// refusal: an append-only directory takes a new page under its name.
void SaveInPlace(const platform::Directory& directory, const std::string& page,
                 const platform::PageBytes& bytes, int refusal) {
  NewFile file = NewFileFor(directory, page);
  int opened = platform::OpenPageToRewrite(file);
  if (opened == ENOENT && directory.AppendOnly()) {
    if (SaveUnderNewName(file, bytes)) return;
    opened = platform::OpenPageToRewrite(file);  // another run's page took the name
  }
  RewriteInPlace(file, opened, &bytes, nullptr, refusal);
}

// The page's new file is complete: its bytes are copied from it, so that no
// page waiting to be moved is kept in memory as well.
void SaveInPlaceFrom(NewFile& file, int refusal) {
  NewFile page = NewFileFor(*file.directory, file.page);
  try {
    RewriteInPlace(page, platform::OpenPageToRewrite(page), nullptr, &file, refusal);
  } catch (...) {
    platform::RemoveNewFile(file);
    throw;
  }
  platform::RemoveNewFile(file);
}

}  // namespace pagekit
