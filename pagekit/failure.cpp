// SPDX-License-Identifier: MIT
#include "failure.h"

#include <errno.h>  // program_invocation_name
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "console.h"
#include "generation_date.h"
#include "interrupt.h"
#include "write_all.h"

// Linker-provided bounds of the executable's image.
extern "C" const char __executable_start[];  // NOLINT(bugprone-reserved-identifier)
extern "C" const char etext[];

namespace pagekit {
namespace {

bool InExecutable(const void* address) {
  const auto* at = static_cast<const char*>(address);
  return at >= __executable_start && at < etext;
}

std::uintptr_t OffsetOf(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(__executable_start);
}

// The offset of the first caller that lies within the executable, found by
// walking the stack: operator new and the C++ library live elsewhere.
std::uintptr_t FirstOffsetInExecutable() {
  std::array<void*, 32> frames{};
  const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
  // Frame 0 is this function and frame 1 its caller, which is never the site.
  for (int i = 2; i < count; ++i) {
    if (InExecutable(frames[static_cast<std::size_t>(i)])) {
      return OffsetOf(frames[static_cast<std::size_t>(i)]);
    }
  }
  return OffsetOf(reinterpret_cast<const void*>(&FirstOffsetInExecutable));
}

// The report's reason text: the system's message without trailing blanks,
// control characters or full stops.
std::string ReasonText(int osError) {
  std::string reason = osError == 0 ? std::string() : std::strerror(osError);
  while (!reason.empty() &&
         (static_cast<unsigned char>(reason.back()) <= 0x20 || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

std::string FullPath(std::string_view fileName) {
  if (!fileName.empty() && fileName.front() == '/') return std::string(fileName);
  std::string cwd(4096, '\0');
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::string(fileName);
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  if (cwd.back() != '/') cwd += '/';
  return cwd.append(fileName);
}

// The executable's file name; without /proc, the name the program was
// started by, both without the directory.
std::string ModuleName() {
  std::array<char, 4096> path{};
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  std::string name = length > 0 ? std::string(path.data(), static_cast<std::size_t>(length))
                                : std::string(program_invocation_name);
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

[[noreturn]] void RaiseOutOfMemoryFromNewHandler() {
  throw LibraryError("EOutOfMemory", "Out of memory", FirstOffsetInExecutable());
}

}  // namespace

LibraryError::LibraryError(std::string className, const std::string& message,
                           std::uintptr_t codeOffset)
    : std::runtime_error(message), className_(std::move(className)), codeOffset_(codeOffset) {}

[[gnu::noinline]] void RaiseFCreateError(std::string_view fileName, int osError) {
  throw LibraryError("EFCreateError",
                     "Cannot create file \"" + FullPath(fileName) + "\". " + ReasonText(osError),
                     OffsetOf(__builtin_return_address(0)));
}

[[gnu::noinline]] void RaiseWriteError() {
  throw LibraryError("EWriteError", "Stream write error", OffsetOf(__builtin_return_address(0)));
}

[[gnu::noinline]] void RaiseOutOfMemory() {
  throw LibraryError("EOutOfMemory", "Out of memory", OffsetOf(__builtin_return_address(0)));
}

[[gnu::noinline]] void RaiseInOutError(int osError) {
  throw LibraryError("EInOutError", InOutErrorMessage(osError),
                     OffsetOf(__builtin_return_address(0)));
}

[[gnu::noinline]] void RaiseHandleNotOpen(int runtimeErrorNumber) {
  throw LibraryError("EInOutError", "I/O error " + std::to_string(runtimeErrorNumber),
                     OffsetOf(__builtin_return_address(0)));
}

std::string InOutErrorMessage(int osError) {
  switch (osError) {
    case ENOENT:
      return "File not found";
    case ENOTDIR:
    case ENAMETOOLONG:
      return "Invalid filename";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EROFS:
      return "File access denied";
    case ENOSPC:
      return "Disk full";
    default:
      return "I/O error " + std::to_string(osError);
  }
}

std::string FailureReport(const LibraryError& error, std::string_view module) {
  std::array<char, 9> address{};
  std::snprintf(address.data(), address.size(), "%08X",
                static_cast<unsigned>(error.CodeOffset() & 0xFFFFFFFFU));
  std::string message = error.what();
  if (!message.empty() && message.back() != '.') message += '.';
  std::string report = "Exception " + error.ClassName() + " in module ";
  report.append(module).append(" at ").append(address.data()).append(".\r\n");
  return report + message + "\r\n\r\n";
}

int RunReportingFailures(const std::function<void()>& body) {
  // A closed pipe or a file size limit must end the run with a report, not
  // with a signal: the failing write then returns an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  InstallInterruptCleanup();
  // backtrace loads its unwinder on first use, which must not happen while
  // memory is exhausted.
  (void)FirstOffsetInExecutable();
  std::set_new_handler(&RaiseOutOfMemoryFromNewHandler);

  const auto report = [](const LibraryError& error) {
    FlushOutputQuietly();
    (void)WriteAll(STDERR_FILENO, FailureReport(error, ModuleName()));  // nowhere else to report
    return 1;
  };
  try {
    ReadMonthNames();
    body();
    FlushOutput();
    return 0;
  } catch (const LibraryError& error) {
    return report(error);
  } catch (const std::bad_alloc&) {
    return report(LibraryError("EOutOfMemory", "Out of memory",
                               OffsetOf(reinterpret_cast<const void*>(&RunReportingFailures))));
  } catch (const std::length_error&) {
    return report(LibraryError("EOutOfMemory", "Out of memory",
                               OffsetOf(reinterpret_cast<const void*>(&RunReportingFailures))));
  }
}

}  // namespace pagekit
