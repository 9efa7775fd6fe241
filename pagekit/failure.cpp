// SPDX-License-Identifier: MIT
#include "failure.h"

#include <array>
#include <cstdio>
#include <string>

#include "platform.h"

namespace pagekit {
namespace {

// The report's reason text: the system's message without trailing blanks,
// control characters or full stops.
std::string ReasonText(int systemError) {
  std::string reason = platform::SystemErrorText(systemError);
  while (!reason.empty() &&
         (static_cast<unsigned char>(reason.back()) <= 0x20 || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason;
}

// Each raising function takes its return address itself and passes it in, since
// __builtin_return_address(0) refers to the function it stands in; taken here, it would point into
// this file.
std::uintptr_t CallSite(const void* returnAddress) { return platform::CodeOffset(returnAddress); }

}  // namespace

LibraryError::LibraryError(std::string className, const std::string& message,
                           std::uintptr_t codeOffset)
    : std::runtime_error(message), className_(std::move(className)), codeOffset_(codeOffset) {}

// Must not be inlined: the return address would then be that of the function around the call, and
// the report would show the wrong place.
[[gnu::noinline]] void RaiseFCreateError(std::string_view fileName, int systemError) {
  throw LibraryError(
      "EFCreateError",
      "Cannot create file \"" + platform::FullPath(fileName) + "\". " + ReasonText(systemError),
      CallSite(__builtin_return_address(0)));
}

[[gnu::noinline]] void RaiseWriteError() {
  throw LibraryError("EWriteError", "Stream write error", CallSite(__builtin_return_address(0)));
}

[[gnu::noinline]] void RaiseOutOfMemory() {
  throw LibraryError("EOutOfMemory", "Out of memory", CallSite(__builtin_return_address(0)));
}

// Asks the platform for the site, as its own return address may lie inside the C++ runtime, not in
// the executable.
void RaiseOutOfMemoryInRuntime() {
  throw LibraryError("EOutOfMemory", "Out of memory", platform::CallerOffsetInExecutable());
}

std::string InOutErrorMessage(int systemError) {
  switch (platform::MeaningOf(systemError)) {
    case platform::ErrorMeaning::kFileNotFound:
      return "File not found";
    case platform::ErrorMeaning::kInvalidFilename:
      return "Invalid filename";
    case platform::ErrorMeaning::kTooManyOpenFiles:
      return "Too many open files";
    case platform::ErrorMeaning::kAccessDenied:
      return "File access denied";
    case platform::ErrorMeaning::kDiskFull:
      return "Disk full";
    case platform::ErrorMeaning::kOther:
      break;
  }
  // An error without a text of its own keeps the system's number: 5, if it maps to kOther, gives
  // "I/O error 5".
  return "I/O error " + std::to_string(systemError);
}

[[gnu::noinline]] void RaiseInOutError(int systemError) {
  throw LibraryError("EInOutError", InOutErrorMessage(systemError),
                     CallSite(__builtin_return_address(0)));
}

// The number is already a runtime error number, so it goes into the message directly;
// InOutErrorMessage would take it for a system error and might give it another meaning.
[[gnu::noinline]] void RaiseHandleNotOpen(int runtimeErrorNumber) {
  throw LibraryError("EInOutError", "I/O error " + std::to_string(runtimeErrorNumber),
                     CallSite(__builtin_return_address(0)));
}

std::string FailureReport(const LibraryError& error, std::string_view module) {
  // Eight hex digits and the closing NUL. The mask below keeps the offset to 32 bits, so it always
  // fits: 0x1A2B becomes 00001A2B.
  std::array<char, 9> address{};
  std::snprintf(address.data(), address.size(), "%08X",
                static_cast<unsigned>(error.CodeOffset() & 0xFFFFFFFFU));
  std::string message = error.what();
  // Adds a full stop only where the message lacks one, and leaves an empty message empty.
  if (!message.empty() && message.back() != '.') message += '.';
  std::string report = "Exception " + error.ClassName() + " in module ";
  report.append(module).append(" at ").append(address.data()).append(".\r\n");
  return report + message + "\r\n\r\n";
}

}  // namespace pagekit
