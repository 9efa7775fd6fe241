// SPDX-License-Identifier: MIT
// Errors raised by the library services and the one place that reports them.
#pragma once

#include <cstdint>
#include <functional>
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
[[noreturn]] void RaiseFCreateError(std::string_view fileName, int osError);
[[noreturn]] void RaiseWriteError();
[[noreturn]] void RaiseOutOfMemory();
// A console read or write failed with the system error osError.
[[noreturn]] void RaiseInOutError(int osError);
// Standard input (104) or standard output (105) is not open for its use.
[[noreturn]] void RaiseHandleNotOpen(int runtimeErrorNumber);

// The message for a console failure with the system error osError: the
// runtime's own text where its error means the same, "I/O error n" otherwise.
std::string InOutErrorMessage(int osError);

// The report text for an error, with CR LF line ends, ending in an empty line.
std::string FailureReport(const LibraryError& error, std::string_view module);

// Runs one program: ignores the signals that would end it unreported, reads
// the locale's month names, runs body and returns its exit code, 0; a failure
// flushes standard output, writes the report to standard error and returns 1.
int RunReportingFailures(const std::function<void()>& body);

}  // namespace pagekit
