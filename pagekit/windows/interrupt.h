// SPDX-License-Identifier: MIT
// A run ended from the console (Ctrl-C, Ctrl-Break, closing the window,
// logging off) while it saves a page removes the page's temporary file, then
// ends as it would have anyway.
#pragma once

#include <string>

namespace pagekit::windows {

// Installed once at start-up.
void InstallInterruptCleanup();

// The file that an interrupt removes, until ForgetOnInterrupt.
void RemoveOnInterrupt(const std::wstring& path);
void ForgetOnInterrupt();

}  // namespace pagekit::windows
