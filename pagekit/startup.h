// SPDX-License-Identifier: MIT
// The start and end of every run, shared by both programs.
#pragma once

#include <functional>

namespace pagekit {

// Runs one program: prepares the process (signals, interrupts), reads the
// locale's month names, runs body and returns its exit code, 0. A failure of
// a library service flushes standard output, writes the report to standard
// error and returns 1.
int RunReportingFailures(const std::function<void()>& body);

}  // namespace pagekit
