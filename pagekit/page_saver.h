// SPDX-License-Identifier: MIT
// Saving the pages of a run: each is written complete beside its name when
// it is saved; they are put on the disk together and moved over their pages
// in order when the run finishes, so that a slow stick waits for the disk
// once per run, not once per page. platform.h says what holds on each path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "page_lines.h"
#include "platform.h"

namespace pagekit {

class PageSaver {
 public:
  PageSaver() = default;
  // Finishes what still waits, quietly: only a failure on its way past (a
  // page that could not be built) leaves any, and the pages before the
  // failing one are then new, as after a page that fails to save.
  ~PageSaver();
  PageSaver(const PageSaver&) = delete;
  PageSaver& operator=(const PageSaver&) = delete;

  // Writes lines as the new file for fileName (a bare name is in the current
  // directory). A page that cannot be saved raises EFCreateError or
  // EWriteError once the pages saved before it are in place.
  void Save(const PageLines& lines, std::string_view fileName);
  // Puts every waiting page on the disk and in place. Where the disk refuses
  // (EWriteError) the waiting pages keep their earlier files.
  void Finish();

 private:
  void SaveBytes(const std::string& page, std::string_view bytes);
  void RemoveStaleTemporariesBeside(const std::string& page);
  // Discards the waiting pages from first on, and forgets every one.
  void DiscardWaitingFrom(std::size_t first);
  void FinishQuietly() noexcept;

  std::vector<platform::NewFile> waiting_;
  // The waiting pages' bytes, for an in-place rewrite where a move is
  // refused: copies of the small ones, and the one large page, which is
  // finished before its bytes leave the caller's hands.
  std::vector<std::string> copies_;
  std::string_view largeInHand_;
  std::size_t waitingBytes_ = 0;
  std::vector<std::string> swept_;  // directories cleaned up in this run
};

}  // namespace pagekit
