// SPDX-License-Identifier: MIT
// A directory as the Windows saver holds it.
#pragma once

#include <string>

namespace pagekit::platform {

// A folder holds no facts that saving needs here; its name is kept as the
// system takes it, with its separator ("" for the current folder).
struct DirectoryState {
  std::wstring part;
};

}  // namespace pagekit::platform
