// SPDX-License-Identifier: MIT
// The executable, code addresses and start-up on Linux.
#include <errno.h>  // program_invocation_name
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <string>

#include "interrupt.h"
#include "platform.h"

// Linker-provided bounds of the executable's image.
extern "C" const char __executable_start[];  // NOLINT(bugprone-reserved-identifier)
extern "C" const char etext[];

namespace pagekit::platform {
namespace {

bool InExecutable(const void* address) {
  const auto* at = static_cast<const char*>(address);
  return at >= __executable_start && at < etext;
}

}  // namespace

// The file /proc/self/exe names; without /proc, the name the program was
// started by.
std::string ExecutableName() {
  std::array<char, 4096> path{};
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  std::string name = length > 0 ? std::string(path.data(), static_cast<std::size_t>(length))
                                : std::string(program_invocation_name);
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::uintptr_t CodeOffset(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(__executable_start);
}

// Found by walking the stack: operator new and the C++ library live elsewhere.
std::uintptr_t CallerOffsetInExecutable() {
  std::array<void*, 32> frames{};
  const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
  // Frame 0 is this function and frame 1 its caller, which is never the site.
  for (int i = 2; i < count; ++i) {
    if (InExecutable(frames[static_cast<std::size_t>(i)])) {
      return CodeOffset(frames[static_cast<std::size_t>(i)]);
    }
  }
  return CodeOffset(reinterpret_cast<const void*>(&CallerOffsetInExecutable));
}

void PrepareProcess() {
  // A closed pipe or a file size limit must end the run with a report, not
  // with a signal: the failing write then returns an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  linuxos::InstallInterruptCleanup();
  // backtrace loads its unwinder on first use, which must not happen while
  // memory is exhausted.
  (void)CallerOffsetInExecutable();
}

}  // namespace pagekit::platform
