// SPDX-License-Identifier: MIT
// The names and paths that the Windows saver hands to the system.
#pragma once

#include <string>
#include <string_view>

namespace pagekit::windows {

// Names cross the platform layer in the programs' own code page, the ANSI
// one, in which a page's name comes and a report shows it: a page, its
// directory part, the names in that directory, a temporary's. Inside they
// are the system's UTF-16, and these two alone convert between the two.
std::wstring SystemName(std::string_view name);
std::string ProgramName(std::wstring_view name, bool* lossy = nullptr);

// The directory part of path, with its separator ("" for a bare name).
std::wstring DirectoryOf(const std::wstring& path);

// path made full against the current directory (path itself where the
// system cannot).
std::wstring FullPathOf(const std::wstring& path);

// path as a full path in the long-path form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), to which no 260-character limit applies, whatever the
// system's setting: a temporary's name is longer than its page's, and
// must never be refused where the page's is not.
std::wstring LongPathOf(const std::wstring& path);

// The path under which a new temporary for page is made, in that form.
std::wstring TemporaryPathFor(const std::wstring& page);

}  // namespace pagekit::windows
