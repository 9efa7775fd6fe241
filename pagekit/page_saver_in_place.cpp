// SPDX-License-Identifier: MIT
#include "page_saver_in_place.h"

#include <cerrno>
#include <cstdint>
#include <optional>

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
