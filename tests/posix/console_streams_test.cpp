// SPDX-License-Identifier: MIT
#include "console_streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "failure.h"
#include "library_error.h"

namespace {

using namespace std::string_literals;

// A descriptor reading exactly bytes.
int InputOf(const std::string& bytes) {
  const int fd = memfd_create("input", MFD_CLOEXEC);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::vector<std::string> ReadLines(const std::string& bytes, int count) {
  const int fd = InputOf(bytes);
  pagekit::LineReader reader(fd);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(reader.ReadLine());
  close(fd);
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
  const int fd = InputOf(longLine + "\n" + longLine + "\n" + "\n" + longLine + "\n7\n");
  std::uint64_t usable = 4U << 20;
  pagekit::LineReader reader(fd, [&usable] { return usable; });
  EXPECT_EQ(reader.ReadLine(), longLine);
  usable = 1U << 20;  // less than the line needs
  EXPECT_LIBRARY_ERROR(reader.ReadLine(), "EOutOfMemory", "Out of memory");
  reader.SkipLine();  // the rest of that line
  usable = 0;
  reader.SkipLine();
  reader.SkipLine();
  EXPECT_EQ(reader.ReadLine(), "7");
  close(fd);
}

TEST(LineReader, ReportsANonReadableDescriptorAs104) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pagekit::LineReader reader(fds[1]);  // the write end
  EXPECT_LIBRARY_ERROR((void)reader.ReadLine(), "EInOutError", "I/O error 104");
  close(fds[0]);
  close(fds[1]);
}

TEST(LineReader, ReportsAReadErrorWithTheSystemNumber) {
  const int fd = open("/", O_RDONLY | O_DIRECTORY);
  pagekit::LineReader reader(fd);
  EXPECT_LIBRARY_ERROR((void)reader.ReadLine(), "EInOutError", "I/O error 21");  // EISDIR
  close(fd);
}

// What has reached the pipe so far.
std::string Available(int fd) {
  std::string got;
  char chunk[512];
  ssize_t n = 0;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
  return got;
}

TEST(OutputBuffer, HandsOverExactly128BytesAtATimeUntilFlushed) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  pagekit::OutputBuffer output(fds[1]);
  EXPECT_FALSE(output.IsConsole());
  output.Append(std::string(127, 'a'));
  output.Append("b");
  EXPECT_EQ(Available(fds[0]), "");  // full, but not yet handed over
  output.Append("c");
  EXPECT_EQ(Available(fds[0]), std::string(127, 'a') + "b");
  output.Append(std::string(300, 'd'));
  EXPECT_EQ(Available(fds[0]), "c" + std::string(255, 'd'));
  output.Flush();
  EXPECT_EQ(Available(fds[0]), std::string(45, 'd'));
  close(fds[0]);
  close(fds[1]);
}

TEST(OutputBuffer, ReportsWriteFailuresAndDropsWhatFailed) {
  struct Case {
    const char* path;
    int flags;
    const char* message;
  };
  for (const auto& [path, flags, message] :
       {Case{"/dev/full", O_WRONLY, "Disk full"}, Case{"/dev/null", O_RDONLY, "I/O error 105"}}) {
    const int fd = open(path, flags);
    pagekit::OutputBuffer output(fd);
    SCOPED_TRACE(path);
    EXPECT_LIBRARY_ERROR(
        {
          output.Append("text");
          output.Flush();
        },
        "EInOutError", message);
    close(fd);
  }
}

}  // namespace
