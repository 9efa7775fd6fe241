// SPDX-License-Identifier: MIT
// The standard handles on Linux: which they are and what they may do.
#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

namespace pagekit::platform {

Handle StandardHandle(Stream stream) {
  switch (stream) {
    case Stream::kInput:
      return STDIN_FILENO;
    case Stream::kOutput:
      return STDOUT_FILENO;
    case Stream::kError:
      break;
  }
  return STDERR_FILENO;
}

bool IsOpenFor(Handle handle, Stream use) {
  const int flags = fcntl(static_cast<int>(handle), F_GETFL);
  if (flags == -1) return false;
  const int unwanted = use == Stream::kInput ? O_WRONLY : O_RDONLY;
  return (flags & O_ACCMODE) != unwanted;
}

bool IsConsole(Handle handle) { return isatty(static_cast<int>(handle)) == 1; }

bool OwnsConsoleWindow() { return false; }

}  // namespace pagekit::platform
