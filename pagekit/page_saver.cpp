// SPDX-License-Identifier: MIT
#include "page_saver.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "failure.h"
#include "temporary_name.h"

namespace pagekit {
namespace {

// Past this, the waiting pages are finished before another joins them, so
// that the data a power cut may take, and that waits in memory to be
// written, stays small.
constexpr std::size_t kMostWaitingBytes = std::size_t{16} << 20;
// A page this large fits no disk (1 PiB): it is refused as one that does not
// fit without being sized further.
constexpr std::uint64_t kLargestPage = std::uint64_t{1} << 50;

}  // namespace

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

void PageSaver::SaveBytes(const std::string& page, const platform::PageBytes& bytes) {
  RemoveStaleTemporariesBeside(page);
  if (!waiting_.empty() && waitingBytes_ + bytes.size > kMostWaitingBytes) Finish();

  platform::NewFile file;
  file.page = page;
  platform::StepResult made;
  try {
    made = platform::WriteNewFileBeside(page, bytes, file);
    if (made.outcome == platform::Outcome::kRefused && platform::IsOutOfHandles(made.error) &&
        !waiting_.empty()) {
      Finish();  // the waiting pages hold the handles
      made = platform::WriteNewFileBeside(page, bytes, file);
    }
  } catch (...) {
    FinishQuietly();
    throw;
  }
  if (made.outcome == platform::Outcome::kInPlace) {
    Finish();
    return platform::SaveInPlace(page, bytes, made.error);
  }
  if (made.outcome == platform::Outcome::kRefused) {
    FinishQuietly();
    RaiseFCreateError(page, made.error);
  }
  waiting_.push_back(std::move(file));
  waitingBytes_ += static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size, kMostWaitingBytes));
}

void PageSaver::Finish() {
  if (waiting_.empty()) return;
  if (!platform::FlushNewFiles(waiting_)) {
    DiscardWaitingFrom(0);
    RaiseWriteError();
  }
  std::vector<std::string> directories;
  // The names of the pages moved so far are put on the disk however the
  // batch ends; a failure that stopped it is the one reported.
  const auto flushDirectories = [&directories] {
    bool flushed = true;
    for (const auto& directory : directories) {
      flushed = platform::FlushDirectory(directory) && flushed;
    }
    return flushed;
  };
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    const std::string directory = platform::DirectoryPart(waiting_[i].page);
    if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
      directories.push_back(directory);
    }
    const platform::MoveResult moved = platform::MoveNewFileOver(waiting_[i]);
    if (!moved.writeFailed && moved.step.outcome == platform::Outcome::kDone) continue;
    try {
      const std::string page = waiting_[i].page;
      if (moved.writeFailed || moved.step.outcome == platform::Outcome::kRefused) {
        platform::DiscardNewFile(waiting_[i]);
        if (moved.writeFailed) RaiseWriteError();
        RaiseFCreateError(page, moved.step.error);
      }
      // A sticky directory keeps another user's page from being replaced,
      // an append-only one any page; where the page itself may be written,
      // it is, from the new file.
      platform::SaveInPlaceFrom(waiting_[i], moved.step.error);
    } catch (...) {
      DiscardWaitingFrom(i + 1);
      flushDirectories();
      throw;
    }
  }
  DiscardWaitingFrom(waiting_.size());  // every one is in place: nothing left to discard
  if (!flushDirectories()) RaiseWriteError();
}

void PageSaver::DiscardWaitingFrom(std::size_t first) {
  for (std::size_t i = first; i < waiting_.size(); ++i) platform::DiscardNewFile(waiting_[i]);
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
void PageSaver::RemoveStaleTemporariesBeside(const std::string& page) {
  const std::string directory = platform::DirectoryPart(page);
  if (std::find(swept_.begin(), swept_.end(), directory) != swept_.end()) return;
  swept_.push_back(directory);
  const std::uint64_t largest = platform::LargestProcess();
  for (const auto& name : platform::NamesIn(directory)) {
    const auto owner = TemporaryNameOwner(name, largest);
    if (owner) platform::RemoveUnlessLive(directory + name, *owner);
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
