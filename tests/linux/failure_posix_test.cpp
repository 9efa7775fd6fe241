// SPDX-License-Identifier: MIT
// The failure report's POSIX side: error numbers, reasons, paths, and the
// top-level handler writing to the real standard error.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "failure.h"
#include "library_error.h"
#include "platform.h"
#include "startup.h"

namespace {

TEST(InOutErrorMessage, UsesTheRuntimeTextsWhereTheMeaningIsTheSame) {
  const std::vector<std::pair<int, std::string>> cases = {
      {ENOENT, "File not found"},
      {ENOTDIR, "Invalid filename"},
      {ENAMETOOLONG, "Invalid filename"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {EACCES, "File access denied"},
      {EPERM, "File access denied"},
      {EROFS, "File access denied"},
      {ENOSPC, "Disk full"},
      {EFBIG, "I/O error 27"},  // the neighbours of ENOSPC (28)
      {ESPIPE, "I/O error 29"},
      {EPIPE, "I/O error 32"},
      {EIO, "I/O error 5"},
      {EISDIR, "I/O error 21"},
  };
  for (const auto& [osError, message] : cases) {
    EXPECT_EQ(pagekit::InOutErrorMessage(osError), message) << "errno " << osError;
  }
}

TEST(RaiseFCreateError, NamesTheFullPathAndTheSystemReason) {
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_LIBRARY_ERROR(pagekit::RaiseFCreateError("tm.htm", EACCES), "EFCreateError",
                       "Cannot create file \"" + cwd + "/tm.htm\". Permission denied");
  EXPECT_LIBRARY_ERROR(pagekit::RaiseFCreateError("tm.htm", 0), "EFCreateError",
                       "Cannot create file \"" + cwd + "/tm.htm\". ");
}

// Runs RunReportingFailures(body) with standard error caught.
std::pair<int, std::string> RunCatchingStandardError(const std::function<void()>& body) {
  const int saved = dup(STDERR_FILENO);
  const int capture = memfd_create("stderr", MFD_CLOEXEC);
  dup2(capture, STDERR_FILENO);
  const int exitCode = pagekit::RunReportingFailures(body);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text(4096, '\0');
  const ssize_t got = pread(capture, text.data(), text.size(), 0);
  close(capture);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return {exitCode, text};
}

// The module is this test program; the address varies with the build.
std::string WithoutAddress(std::string report) {
  const auto at = report.find(" at ");
  if (at != std::string::npos && report.size() > at + 12) report.replace(at + 4, 8, "XXXXXXXX");
  return report;
}

TEST(RunReportingFailures, ReturnsZeroAfterANormalRun) {
  bool ran = false;
  EXPECT_EQ(RunCatchingStandardError([&] { ran = true; }), std::make_pair(0, std::string()));
  EXPECT_TRUE(ran);
}

TEST(RunReportingFailures, ReportsALibraryErrorOnceAndReturnsOne) {
  const auto [exitCode, report] =
      RunCatchingStandardError([] { pagekit::RaiseFCreateError("/x/tm.htm", ENOENT); });
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(WithoutAddress(report),
            "Exception EFCreateError in module unit_tests at XXXXXXXX.\r\n"
            "Cannot create file \"/x/tm.htm\". No such file or directory.\r\n\r\n");
}

char* volatile keptInSight = nullptr;
volatile std::size_t tooLarge = std::numeric_limits<std::size_t>::max() / 2 + 1;

TEST(RunReportingFailures, ReportsExhaustedMemoryAsOutOfMemory) {
  const std::string expected =
      "Exception EOutOfMemory in module unit_tests at XXXXXXXX.\r\nOut of memory.\r\n\r\n";
  const auto thrown = RunCatchingStandardError([] { throw std::bad_alloc(); });
  EXPECT_EQ(thrown.first, 1);
  EXPECT_EQ(WithoutAddress(thrown.second), expected);
  const auto tooLong = RunCatchingStandardError([] { throw std::length_error("too long"); });
  EXPECT_EQ(WithoutAddress(tooLong.second), expected);
#if !defined(KWADREL_SANITIZE)  // the sanitizers end a run on such a request themselves
  const auto refused = RunCatchingStandardError([] {
    // More than half the address space, which the C library refuses at
    // once, on 32-bit systems as on 64-bit ones; read at run time, as the
    // compiler refuses to build a request it can see is too large. Where the
    // block is seen by nobody, the compiler may leave out the request and
    // its failure with it (GCC 16 does at -O2).
    keptInSight = static_cast<char*>(::operator new(tooLarge));
  });
  EXPECT_EQ(refused.first, 1);
  EXPECT_EQ(WithoutAddress(refused.second), expected);
#endif
}

}  // namespace
