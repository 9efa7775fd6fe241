// SPDX-License-Identifier: MIT
// The turns of a save where the directory refuses a page's new file or its
// move but the page itself may be written (platform::kRewritesInPlace): the
// earlier page is rewritten in place once the whole page is sure to fit,
// and a new page in an append-only directory takes its name complete.
// Built only where the platform rewrites in place.
#pragma once

#include <string>

#include "platform.h"

namespace pagekit {

// A new file, not made yet, for page in directory.
inline platform::NewFile NewFileFor(const platform::Directory& directory, const std::string& page) {
  platform::NewFile file;
  file.directory = &directory;
  file.page = page;
  return file;
}

// Writes all of bytes to file; a failed write raises EWriteError.
void WriteBytes(const platform::NewFile& file, const platform::PageBytes& bytes);

// Saves page in directory in place from bytes, where the directory refused
// it a new file with refusal.
void SaveInPlace(const platform::Directory& directory, const std::string& page,
                 const platform::PageBytes& bytes, int refusal);
// Saves file's page in place from the complete new file, whose move the
// directory refused with refusal; the new file is removed either way.
void SaveInPlaceFrom(platform::NewFile& file, int refusal);

}  // namespace pagekit
