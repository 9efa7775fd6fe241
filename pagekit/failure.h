// SPDX-License-Identifier: MIT
// Errors raised by the library services and the one place that reports them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pagekit {

// A failed library service. Nothing in the programs catches it: it ends the
// run through RunReportingFailures.
class LibraryError : public std::runtime_error {
 public:
  LibraryError(std::string className, const std::string& message, std::uintptr_t codeOffset);

  const std::string& ClassName() const { return className_; }
  // Where the failing call stands, as an offset within the executable.
  std::uintptr_t CodeOffset() const { return codeOffset_; }

 private:
  std::string className_;
  std::uintptr_t codeOffset_;
};

// Each raises from the call site of its caller, whose offset the report shows.
[[noreturn]] void RaiseFCreateError(std::string_view fileName, int systemError);
[[noreturn]] void RaiseWriteError();
[[noreturn]] void RaiseOutOfMemory();
// A console read or write failed with the system error systemError.
[[noreturn]] void RaiseInOutError(int systemError);
// Its message: the runtime's text where the system's error means the same
// ("Disk full"), else "I/O error n".
std::string InOutErrorMessage(int systemError);
// Standard input (104) or standard output (105) is not open for its use.
[[noreturn]] void RaiseHandleNotOpen(int runtimeErrorNumber);
// Memory ran out inside the C++ runtime: the site is the innermost caller
// within the executable.
[[noreturn]] void RaiseOutOfMemoryInRuntime();

// The report text for an error, with CR LF line ends, ending in an empty line.
std::string FailureReport(const LibraryError& error, std::string_view module);

}  // namespace pagekit
