// SPDX-License-Identifier: MIT
// The story of a save, told once for both systems; platform.h's primitives
// are its steps.
#include "page_saver.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "failure.h"
#include "page_saver_in_place.h"
#include "temporary_name.h"

namespace pagekit {
namespace {

using platform::NewFile;

// Past this, the waiting pages are finished before another joins them, so
// that the data a power cut may take, and that waits in memory to be
// written, stays small.
constexpr std::size_t kMostWaitingBytes = std::size_t{16} << 20;
// A page this large fits no disk (1 PiB): it is refused as one that does not
// fit without being sized further.
constexpr std::uint64_t kLargestPage = std::uint64_t{1} << 50;

// Writes bytes as the new file, once they are known to fit; a page that
// cannot fit or be written leaves no file behind.
void WriteNewFile(NewFile& file, const platform::PageBytes& bytes) {
  try {
    if (!platform::HasRoomFor(file, bytes.size)) RaiseWriteError();
    WriteBytes(file, bytes);
  } catch (...) {
    platform::RemoveNewFile(file);
    throw;
  }
}

}  // namespace

void WriteBytes(const NewFile& file, const platform::PageBytes& bytes) {
  bytes.writeTo([&file](std::string_view piece) {
    if (platform::WriteAll(file.handle, piece) != 0) RaiseWriteError();
  });
}

PageSaver::PageSaver() = default;

PageSaver::~PageSaver() { FinishQuietly(); }

void PageSaver::Save(const PageLines& lines, std::string_view fileName) {
  const std::string_view bytes = lines.Bytes();
  SaveBytes(std::string(fileName),
            {.size = bytes.size(), .writeTo = [bytes](const platform::PieceSink& sink) {
               if (!bytes.empty()) sink(bytes);
             }});
}

void PageSaver::Save(const Page& page, std::string_view fileName) {
  if (page.bytes >= kLargestPage) {
    FinishQuietly();
    RaiseWriteError();
  }
  PageLines lines{PageLines::InPieces{}};
  SaveBytes(std::string(fileName),
            {.size = page.bytes, .writeTo = [&](const platform::PieceSink& sink) {
               lines.Clear();
               lines.SendPiecesTo(&sink);
               page.addLines(lines);
               lines.SendPiece();
               lines.SendPiecesTo(nullptr);
               // A size that was not the page's has broken the file.
               if (lines.BytesSent() != page.bytes) {
                 throw std::logic_error("a page ended off its stated size");
               }
             }});
}

const platform::Directory& PageSaver::DirectoryOf(const std::string& page) {
  const std::string part = platform::DirectoryPart(page);
  for (const auto& known : directories_) {
    if (known->Part() == part) return *known;
  }
  directories_.push_back(std::make_unique<platform::Directory>(part));
  const platform::Directory& directory = *directories_.back();
  if (directory.Error() == 0) RemoveStaleTemporaries(directory);
  return directory;
}

// The usual story: the page is written complete as a new file beside its
// name, waits with the run's other pages, and is moved over its name when
// they are finished. Where the directory refuses a new file or its move,
// the page is saved in place.
void PageSaver::SaveBytes(const std::string& page, const platform::PageBytes& bytes) {
  const platform::Directory& directory = DirectoryOf(page);
  if (!waiting_.empty() && waitingBytes_ + bytes.size > kMostWaitingBytes) Finish();
  if (directory.Error() != 0) {
    FinishQuietly();
    RaiseFCreateError(page, directory.Error());
  }
  int refused = 0;
  // An append-only directory takes a temporary name but never gives it up:
  // its refusal of the move is the one to report.
  if (directory.AppendOnly()) {
    refused = EPERM;
  } else {
    NewFile file = NewFileFor(directory, page);
    refused = platform::MakeNewFile(file, platform::Naming::kTemporary);
    if (refused != 0 && platform::IsOutOfHandles(refused) && !waiting_.empty()) {
      Finish();  // the waiting pages hold the handles
      refused = platform::MakeNewFile(file, platform::Naming::kTemporary);
    }
    if (refused == 0) {
      try {
        WriteNewFile(file, bytes);
      } catch (...) {
        FinishQuietly();
        throw;
      }
      waiting_.push_back(std::move(file));
      waitingBytes_ +=
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size, kMostWaitingBytes));
      return;
    }
  }
  if constexpr (platform::kRewritesInPlace) {
    if (platform::RefusesNewNames(refused)) {
      Finish();
      return SaveInPlace(directory, page, bytes, refused);
    }
  }
  FinishQuietly();
  RaiseFCreateError(page, refused);
}

void PageSaver::Finish() {
  if (waiting_.empty()) return;
  if (!platform::FlushNewFiles(waiting_)) {
    DiscardWaitingFrom(0);
    RaiseWriteError();
  }
  std::vector<const platform::Directory*> directories;
  // The names of the pages moved so far are put on the disk however the
  // batch ends; a failure that stopped it is the one reported.
  const auto flushDirectories = [&directories] {
    bool flushed = true;
    for (const auto* directory : directories) {
      flushed = platform::FlushDirectory(*directory) && flushed;
    }
    return flushed;
  };
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    NewFile& file = waiting_[i];
    if (std::find(directories.begin(), directories.end(), file.directory) == directories.end()) {
      directories.push_back(file.directory);
    }
    try {
      MoveOver(file);
    } catch (...) {
      DiscardWaitingFrom(i + 1);
      flushDirectories();
      throw;
    }
  }
  DiscardWaitingFrom(waiting_.size());  // every one is in place: nothing left to discard
  if (!flushDirectories()) RaiseWriteError();
}

// Moves a waiting page's complete new file over its name, which is then the
// new page; or, where the directory refuses the move, rewrites the page in
// place from it.
void PageSaver::MoveOver(NewFile& file) {
  int refused = 0;
  {
    // Named and moved with interrupts held, so that an interrupt leaves
    // either the earlier page or the new one, and no name beside it.
    const platform::InterruptsHeld held;
    bool written = true;
    if (!file.named) refused = platform::NameNewFile(file, platform::Naming::kTemporary, written);
    if (refused == 0 && written) refused = platform::CheckWrites(file, written);
    if (!written) {
      platform::RemoveNewFile(file);
      RaiseWriteError();
    }
    if (refused == 0) refused = platform::MoveNewFileOver(file);
  }
  if (refused == 0) return;
  if constexpr (platform::kRewritesInPlace) {
    // A sticky directory keeps another user's page from being replaced, an
    // append-only one any page; where the page itself may be written, it
    // is, from the new file.
    if (platform::RefusesNewNames(refused) && file.handle != -1) {
      return SaveInPlaceFrom(file, refused);
    }
  }
  const std::string page = file.page;
  platform::RemoveNewFile(file);
  RaiseFCreateError(page, refused);
}

void PageSaver::DiscardWaitingFrom(std::size_t first) {
  for (std::size_t i = first; i < waiting_.size(); ++i) platform::RemoveNewFile(waiting_[i]);
  waiting_.clear();
  waitingBytes_ = 0;
}

void PageSaver::FinishQuietly() noexcept {
  try {
    Finish();
  } catch (...) {
    DiscardWaitingFrom(0);
  }
}

// What runs killed (or cut off by a power cut) left beside the pages, once
// for each directory in a run: only the temporaries of the programs' pages,
// of another run that can no longer be writing them.
void PageSaver::RemoveStaleTemporaries(const platform::Directory& directory) {
  const std::uint64_t largest = platform::LargestProcess();
  for (const auto& name : platform::NamesIn(directory)) {
    const auto owner = TemporaryNameOwner(name, largest);
    if (owner) platform::RemoveUnlessLive(directory, name, *owner);
  }
}

void SavePage(const PageLines& lines, std::string_view fileName) {
  PageSaver saver;
  saver.Save(lines, fileName);
  saver.Finish();
}

void SavePage(const Page& page, std::string_view fileName) {
  PageSaver saver;
  saver.Save(page, fileName);
  saver.Finish();
}

}  // namespace pagekit
