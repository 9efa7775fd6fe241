// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>

namespace pagekit::linuxos {
namespace {

constexpr std::array kInterrupts = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The paths, each ending in a NUL, read by the handler: plain storage
// written only while interrupts are held. Room for thousands of the names a
// page kit makes; one past that is left for the next run to remove.
std::array<char, 65536> pathsToRemove{};
volatile std::sig_atomic_t used = 0;

extern "C" void OnInterrupt(int signalNumber) {
  for (std::sig_atomic_t at = 0; at < used;) {
    unlink(pathsToRemove.data() + at);
    at += static_cast<std::sig_atomic_t>(std::strlen(pathsToRemove.data() + at) + 1);
  }
  // The handler was reset on entry (SA_RESETHAND): the signal, pending until
  // it returns, then ends the run as usual, so the shell sees 128 + n.
  raise(signalNumber);
}

}  // namespace

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : kInterrupts) sigaddset(&set, signalNumber);
  return set;
}

void InstallInterruptCleanup() {
  for (const int signalNumber : kInterrupts) {
    struct sigaction previous = {};
    if (sigaction(signalNumber, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

void RemoveOnInterrupt(const std::string& path) {
  const InterruptsHeld held;
  const auto at = static_cast<std::size_t>(used);
  if (path.empty() || at + path.size() + 1 > pathsToRemove.size()) return;
  std::memcpy(pathsToRemove.data() + at, path.c_str(), path.size() + 1);
  used = static_cast<std::sig_atomic_t>(at + path.size() + 1);
}

void ForgetOnInterrupt(const std::string& path) {
  const InterruptsHeld held;
  const auto end = static_cast<std::size_t>(used);
  for (std::size_t at = 0; at < end;) {
    const std::string_view entry(pathsToRemove.data() + at);
    const std::size_t next = at + entry.size() + 1;
    if (entry == path) {
      std::memmove(pathsToRemove.data() + at, pathsToRemove.data() + next, end - next);
      used = static_cast<std::sig_atomic_t>(end - (next - at));
      return;
    }
    at = next;
  }
}

}  // namespace pagekit::linuxos

namespace pagekit::platform {

static_assert(sizeof(sigset_t) <= sizeof(std::array<std::uint64_t, 16>),
              "the mask is kept in InterruptsHeld's storage");

InterruptsHeld::InterruptsHeld() {
  const sigset_t set = linuxos::InterruptSet();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &set, &before);
  std::memcpy(heldFrom_.data(), &before, sizeof before);
}

InterruptsHeld::~InterruptsHeld() {
  sigset_t before;
  std::memcpy(&before, heldFrom_.data(), sizeof before);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace pagekit::platform
