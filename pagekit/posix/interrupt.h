// SPDX-License-Identifier: MIT
// A run interrupted while it saves a page (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT)
// removes the page's named temporary file, then ends by that signal as it
// would have anyway.
#pragma once

#include <string>

namespace pagekit::posix {

// Installed once at start-up; a signal that the run was started with
// ignored stays ignored.
void InstallInterruptCleanup();

// Holds the interrupting signals back while it lives, so that a temporary
// file is never created without being recorded, or recorded half.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// The file that an interrupt removes, until ForgetOnInterrupt; set and
// cleared while interrupts are held.
void RemoveOnInterrupt(const std::string& path);
void ForgetOnInterrupt();

}  // namespace pagekit::posix
