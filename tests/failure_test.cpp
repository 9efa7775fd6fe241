#include "failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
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

}  // namespace
