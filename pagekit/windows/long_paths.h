// SPDX-License-Identifier: MIT
// The paths that the Windows saver hands to the system.
#pragma once

#include <string>

namespace pagekit::windows {

// path as a full path in the long-path form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), to which no 260-character limit applies, whatever the
// system's setting: a temporary's name is longer than its page's, and
// must never be refused where the page's is not.
std::wstring LongPathOf(const std::wstring& path);

// The path under which a new temporary for page is made, in that form.
std::wstring TemporaryPathFor(const std::wstring& page);

}  // namespace pagekit::windows
