// SPDX-License-Identifier: MIT
// A run ended from the console (Ctrl-C, Ctrl-Break, closing the window,
// logging off) while it saves pages removes the pages' temporary files, then
// ends as it would have anyway.
#pragma once

#include <string>

namespace pagekit::windows {

// Installed once at start-up.
void InstallInterruptCleanup();

// A file that an interrupt removes, until ForgetOnInterrupt names it; the
// files of a batch of pages are recorded together.
void RemoveOnInterrupt(const std::wstring& path);
void ForgetOnInterrupt(const std::wstring& path);

}  // namespace pagekit::windows
