// SPDX-License-Identifier: MIT
// What a failure report says on Linux: the meaning and text of a system
// error, and the full path of a page.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform.h"

namespace pagekit::platform {

ErrorMeaning MeaningOf(int systemError) {
  switch (systemError) {
    case ENOENT:
      return ErrorMeaning::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ErrorMeaning::kInvalidFilename;
    case EMFILE:
    case ENFILE:
      return ErrorMeaning::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorMeaning::kAccessDenied;
    case ENOSPC:
      return ErrorMeaning::kDiskFull;
    default:
      return ErrorMeaning::kOther;
  }
}

// The C library's English texts: the programs never switch their own
// locale, which only the month names follow.
std::string SystemErrorText(int systemError) {
  return systemError == 0 ? std::string() : std::strerror(systemError);
}

std::string FullPath(std::string_view fileName) {
  if (!fileName.empty() && fileName.front() == '/') return std::string(fileName);
  std::string cwd(4096, '\0');
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::string(fileName);
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  if (cwd.back() != '/') cwd += '/';
  return cwd.append(fileName);
}

// One code page for files and terminals alike.
std::string ForConsole(std::string_view report) { return std::string(report); }

}  // namespace pagekit::platform
