// SPDX-License-Identifier: MIT
#include "console.h"

#include "console_streams.h"
#include "failure.h"
#include "number_text.h"
#include "platform.h"

namespace pagekit {
namespace {

// Made on first use and shared by every function here that writes, which keeps their texts in
// order.
OutputBuffer& Output() {
  static OutputBuffer output(platform::StandardHandle(platform::Stream::kOutput));
  return output;
}

// One reader serves both ReadLine and WaitForEnter, because its buffer can hold input past the
// current line, which a second reader on the same handle would miss.
LineReader& Input() {
  static LineReader input(platform::StandardHandle(platform::Stream::kInput));
  return input;
}

}  // namespace

void Write(std::string_view text) {
  Output().Append(text);
  Output().Flush();
}

void WriteLine(std::string_view text) {
  Output().Append(text);
  Output().Append("\r\n");
  // Redirected lines stay buffered until the 128 bytes fill or a later flush sends them.
  if (Output().IsConsole()) Output().Flush();
}

void FlushOutput() { Output().Flush(); }

void FlushOutputQuietly() {
  try {
    Output().Flush();
  } catch (const LibraryError&) {
    // The failed flush has dropped what it held; the report comes next.
  }
}

std::string ReadLine() { return Input().ReadLine(); }

void WaitForEnter() { Input().SkipLine(); }

void PromptForEnter() {
  Write("Nacisnij klawisz ENTER...");
  WaitForEnter();
}

void HoldOwnWindowOpen() {
  if (!platform::OwnsConsoleWindow()) return;
  WriteLine();
  WriteLine();
  PromptForEnter();
}

}  // namespace pagekit
