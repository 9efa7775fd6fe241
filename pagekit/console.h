// SPDX-License-Identifier: MIT
// The console: standard output through a 128-byte buffer with CR LF line
// ends, and line reading from standard input. Failures raise EInOutError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pagekit {

// Writes text without a line end and hands it to the system at once, so that
// a prompt is visible before input is read.
void Write(std::string_view text);

// Writes text and a line end; the line reaches the system at once only when
// standard output is a terminal.
void WriteLine(std::string_view text = {});

// Hands pending output to the system.
void FlushOutput();

// Like FlushOutput, but a failure drops the pending output unreported: used
// just before a failure report.
void FlushOutputQuietly();

// Reads one line: bytes up to the next line feed, carriage returns dropped.
// Ctrl-Z or the end of input ends the line and all later reads; the end of
// input is no error.
std::string ReadLine();

// Discards input up to and including the next line feed.
void WaitForEnter();

// Asks for ENTER ("Nacisnij klawisz ENTER...", the one spelling of it) and
// waits for it, as the end of every run does.
void PromptForEnter();

// Where the program has a console window of its own, which would close on
// what it shows, asks for ENTER after two empty lines and waits for it;
// elsewhere does nothing.
void HoldOwnWindowOpen();

}  // namespace pagekit
