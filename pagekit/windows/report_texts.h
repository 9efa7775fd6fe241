// SPDX-License-Identifier: MIT
// The code page that a report is written in on Windows, and the system's
// reason as it shows it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace pagekit::windows {

// The code page in which what is written to handle is read: a console's own
// output code page (which chcp, a script or a terminal may have set), the
// OEM code page for a file or a pipe, as a console starts with.
UINT ReportCodePage(HANDLE handle);

// A system message as a report's reason, in codePage: without its
// closing blanks and full stop (of any script), for the report's own.
std::string ReasonText(std::wstring_view text, UINT codePage);

// report, made in UTF-8, in codePage: a letter that codePage lacks is
// shown as the code page's default character.
std::string ReportIn(std::string_view report, UINT codePage);

}  // namespace pagekit::windows
