// SPDX-License-Identifier: MIT
#include "startup.h"

#include <new>
#include <stdexcept>

#include "console.h"
#include "failure.h"
#include "generation_date.h"
#include "platform.h"

namespace pagekit {
namespace {

[[noreturn]] void OnAllocationFailure() { RaiseOutOfMemoryInRuntime(); }

int Report(const LibraryError& error) {
  FlushOutputQuietly();
  const std::string report = FailureReport(error, platform::ExecutableName());
  // Nowhere is left to report a failure to write the report.
  (void)platform::WriteAll(platform::StandardHandle(platform::Stream::kError),
                           platform::ForConsole(report));
  // A window of its own would close on the report before it can be read.
  if (platform::OwnsConsoleWindow()) {
    try {
      PromptForEnter();
    } catch (const LibraryError&) {
      // The console itself has failed: the report is all there is.
    }
  }
  return 1;
}

LibraryError OutOfMemoryHere() {
  return LibraryError("EOutOfMemory", "Out of memory",
                      platform::CodeOffset(reinterpret_cast<const void*>(&RunReportingFailures)));
}

}  // namespace

int RunReportingFailures(const std::function<void()>& body) {
  platform::PrepareProcess();
  std::set_new_handler(&OnAllocationFailure);
  try {
    ReadMonthNames();
    body();
    FlushOutput();
    return 0;
  } catch (const LibraryError& error) {
    return Report(error);
  } catch (const std::bad_alloc&) {
    return Report(OutOfMemoryHere());
  } catch (const std::length_error&) {
    return Report(OutOfMemoryHere());
  }
}

}  // namespace pagekit
