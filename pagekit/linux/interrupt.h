// SPDX-License-Identifier: MIT
// A run interrupted while it saves pages (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT)
// removes the pages' named temporary files, then ends by that signal as it
// would have anyway.
#pragma once

#include <csignal>
#include <string>

namespace pagekit::linuxos {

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

 private:
  sigset_t heldFrom_;  // the mask before, restored after
};

// A file that an interrupt removes, until ForgetOnInterrupt names it; the
// files of a batch of pages are recorded together.
void RemoveOnInterrupt(const std::string& path);
void ForgetOnInterrupt(const std::string& path);

}  // namespace pagekit::linuxos
