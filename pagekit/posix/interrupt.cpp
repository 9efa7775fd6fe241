// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>

namespace pagekit::posix {
namespace {

constexpr std::array kInterrupts = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the handler, so plain storage written only while interrupts are held.
std::array<char, 4096> pathToRemove{};
volatile std::sig_atomic_t armed = 0;

extern "C" void OnInterrupt(int signalNumber) {
  if (armed != 0) unlink(pathToRemove.data());
  // The handler was reset on entry (SA_RESETHAND): the signal, pending until
  // it returns, then ends the run as usual, so the shell sees 128 + n.
  raise(signalNumber);
}

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : kInterrupts) sigaddset(&set, signalNumber);
  return set;
}

sigset_t heldFrom;  // the mask before InterruptsHeld, restored after it

}  // namespace

void InstallInterruptCleanup() {
  for (const int signalNumber : kInterrupts) {
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = InterruptSet();
  sigprocmask(SIG_BLOCK, &set, &heldFrom);
}

InterruptsHeld::~InterruptsHeld() { sigprocmask(SIG_SETMASK, &heldFrom, nullptr); }

void RemoveOnInterrupt(const std::string& path) {
  if (path.size() >= pathToRemove.size()) return;  // a name no page kit makes
  std::memcpy(pathToRemove.data(), path.c_str(), path.size() + 1);
  armed = 1;
}

void ForgetOnInterrupt() { armed = 0; }

}  // namespace pagekit::posix
