// SPDX-License-Identifier: MIT
// The console streams over real system handles, the same cases on both
// platforms.
#include "console_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "library_error.h"
#include "test_handles.h"

namespace {

using namespace std::string_literals;
using testing_support::InputHandle;
using testing_support::Pipe;

std::vector<std::string> ReadLines(const std::string& bytes, int count) {
  const InputHandle input(bytes);
  pagekit::LineReader reader(input.Get());
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(reader.ReadLine());
  return lines;
}

struct LineCase {
  std::string input;
  std::vector<std::string> lines;  // what successive reads give
};

TEST(LineReader, SplitsInputAsTheConsoleDoes) {
  const std::vector<LineCase> cases = {
      {"7\n", {"7", "", ""}},
      {"7\r\n8\r\n", {"7", "8", ""}},
      {"6", {"6", "", ""}},  // the end of input ends the line
      {"", {"", ""}},        // and is no error, again and again
      {"\n\n", {"", "", ""}},
      {"a\rb\r\r\n", {"ab", ""}},            // every carriage return is dropped
      {"12\x1Athe rest\n", {"12", "", ""}},  // Ctrl-Z ends the input for good
      {"\x1A", {"", ""}},
      {"a\0b\n"s, {"a\0b"s, ""}},  // other bytes stay as they are
      {"\xA0\t\xFF\n", {"\xA0\t\xFF"}},
      // The neighbours of the bytes that mean something stay as they are:
      // 0x09 and 0x0B around the line feed, 0x0C and 0x0E around the
      // carriage return, 0x19 and 0x1B around Ctrl-Z.
      {"\x09\x0B\x0C\x0E\x19\x1B\n", {"\x09\x0B\x0C\x0E\x19\x1B", ""}},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(ReadLines(input, static_cast<int>(expected.size())), expected)
        << "input \"" << input << "\"";
  }
}

TEST(LineReader, HasNoLineLengthLimit) {
  const std::string longLine(100000, 'q');
  EXPECT_EQ(ReadLines(longLine + "\r\nnext\n", 2), (std::vector<std::string>{longLine, "next"}));
}

// A line longer than the memory left is EOutOfMemory, and one that fits is
// read whole; a skipped line takes no memory at all.
TEST(LineReader, GrowsALineOnlyAsFarAsTheMemoryAllows) {
  const std::string longLine(1U << 20, 'q');
  const InputHandle input(longLine + "\n" + longLine + "\n" + "\n" + longLine + "\n7\n");
  std::uint64_t usable = 4U << 20;
  pagekit::LineReader reader(input.Get(), [&usable] { return usable; });
  EXPECT_EQ(reader.ReadLine(), longLine);
  usable = 1U << 20;  // less than the line needs
  EXPECT_LIBRARY_ERROR(reader.ReadLine(), "EOutOfMemory", "Out of memory");
  reader.SkipLine();  // the rest of that line
  usable = 0;
  reader.SkipLine();
  reader.SkipLine();
  EXPECT_EQ(reader.ReadLine(), "7");
}

TEST(LineReader, ReportsAHandleNotOpenForReadingAs104) {
  const Pipe pipe;
  pagekit::LineReader reader(pipe.WriteEnd());
  EXPECT_LIBRARY_ERROR((void)reader.ReadLine(), "EInOutError", "I/O error 104");
}

TEST(OutputBuffer, HandsOverExactly128BytesAtATimeUntilFlushed) {
  const Pipe pipe;
  pagekit::OutputBuffer output(pipe.WriteEnd());
  EXPECT_FALSE(output.IsConsole());
  output.Append(std::string(127, 'a'));
  output.Append("b");
  EXPECT_EQ(pipe.Available(), "");  // full, but not yet handed over
  output.Append("c");
  EXPECT_EQ(pipe.Available(), std::string(127, 'a') + "b");
  output.Append(std::string(300, 'd'));
  EXPECT_EQ(pipe.Available(), "c" + std::string(255, 'd'));
  output.Flush();
  EXPECT_EQ(pipe.Available(), std::string(45, 'd'));
}

TEST(OutputBuffer, ReportsAHandleNotOpenForWritingAs105) {
  const pagekit::platform::Handle readOnly = testing_support::OpenForReadingOnly();
  pagekit::OutputBuffer output(readOnly);
  EXPECT_LIBRARY_ERROR(
      {
        output.Append("text");
        output.Flush();
      },
      "EInOutError", "I/O error 105");
  testing_support::CloseHandle(readOnly);
}

}  // namespace
