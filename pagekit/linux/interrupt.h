// SPDX-License-Identifier: MIT
// A run interrupted while it saves pages (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT)
// removes the pages' named temporary files, then ends by that signal as it
// would have anyway.
#pragma once

#include <csignal>
#include <string>

#include "platform.h"

namespace pagekit::linuxos {

// Installed once at start-up; a signal that the run was started with
// ignored stays ignored.
void InstallInterruptCleanup();

// The interrupting signals, which platform::InterruptsHeld holds back so
// that a temporary file is never created without being recorded, or
// recorded half.
sigset_t InterruptSet();
using platform::InterruptsHeld;

// A file that an interrupt removes, until ForgetOnInterrupt names it; the
// files of a batch of pages are recorded together.
void RemoveOnInterrupt(const std::string& path);
void ForgetOnInterrupt(const std::string& path);

}  // namespace pagekit::linuxos
