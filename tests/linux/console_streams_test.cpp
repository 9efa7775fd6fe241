// SPDX-License-Identifier: MIT
// The console streams over what only POSIX offers: a directory read as a
// file, and a device that is always full.
#include "console_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "library_error.h"

namespace {

TEST(LineReader, ReportsAReadErrorWithTheSystemNumber) {
  const int fd = open("/", O_RDONLY | O_DIRECTORY);
  pagekit::LineReader reader(fd);
  EXPECT_LIBRARY_ERROR((void)reader.ReadLine(), "EInOutError", "I/O error 21");  // EISDIR
  close(fd);
}

TEST(OutputBuffer, ReportsAFullDeviceAsDiskFullAndDropsWhatFailed) {
  const int fd = open("/dev/full", O_WRONLY);
  pagekit::OutputBuffer output(fd);
  EXPECT_LIBRARY_ERROR(
      {
        output.Append("text");
        output.Flush();
      },
      "EInOutError", "Disk full");
  // What failed is gone: the next flush has nothing to hand over.
  output.Flush();
  close(fd);
}

}  // namespace
