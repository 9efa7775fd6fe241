// SPDX-License-Identifier: MIT
#include "failure.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(FailureReport, NamesClassModuleAddressAndMessageWithCrLfAndAnEmptyLine) {
  const pagekit::LibraryError error("EInOutError", "I/O error 105", 0x1A2B);
  EXPECT_EQ(pagekit::FailureReport(error, "gridpage"),
            "Exception EInOutError in module gridpage at 00001A2B.\r\n"
            "I/O error 105.\r\n\r\n");
}

TEST(FailureReport, AddsNoSecondFullStopAndNoneToAnEmptyMessage) {
  EXPECT_EQ(pagekit::FailureReport({"EWriteError", "Done.", 0xFFFFFFFF}, "slidechain"),
            "Exception EWriteError in module slidechain at FFFFFFFF.\r\nDone.\r\n\r\n");
  EXPECT_EQ(pagekit::FailureReport({"EOutOfMemory", "", 0}, "gridpage"),
            "Exception EOutOfMemory in module gridpage at 00000000.\r\n\r\n\r\n");
}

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
      {EPIPE, "I/O error 32"},
      {EIO, "I/O error 5"},
      {EISDIR, "I/O error 21"},
  };
  for (const auto& [osError, message] : cases) {
    EXPECT_EQ(pagekit::InOutErrorMessage(osError), message) << "errno " << osError;
  }
}

// The raise sites are different calls, so their offsets differ.
TEST(Raise, GivesTheCallSiteWithinTheExecutable) {
  std::uintptr_t first = 0;
  std::uintptr_t second = 0;
  try {
    pagekit::RaiseWriteError();
  } catch (const pagekit::LibraryError& error) {
    EXPECT_EQ(error.ClassName(), "EWriteError");
    EXPECT_STREQ(error.what(), "Stream write error");
    first = error.CodeOffset();
  }
  try {
    pagekit::RaiseOutOfMemory();
  } catch (const pagekit::LibraryError& error) {
    EXPECT_EQ(error.ClassName(), "EOutOfMemory");
    EXPECT_STREQ(error.what(), "Out of memory");
    second = error.CodeOffset();
  }
  EXPECT_NE(first, 0U);
  EXPECT_NE(first, second);
  EXPECT_LT(first, std::uintptr_t{1} << 32);
}

TEST(RaiseFCreateError, NamesTheFullPathAndTheSystemReason) {
  const std::string cwd = std::filesystem::current_path().string();
  const auto messageFor = [](int osError) {
    try {
      pagekit::RaiseFCreateError("tm.htm", osError);
    } catch (const pagekit::LibraryError& error) {
      EXPECT_EQ(error.ClassName(), "EFCreateError");
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(messageFor(EACCES), "Cannot create file \"" + cwd + "/tm.htm\". Permission denied");
  EXPECT_EQ(messageFor(0), "Cannot create file \"" + cwd + "/tm.htm\". ");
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
    std::vector<char> huge(std::size_t{1} << 60);
    huge[0] = 1;
  });
  EXPECT_EQ(refused.first, 1);
  EXPECT_EQ(WithoutAddress(refused.second), expected);
#endif
}

}  // namespace
