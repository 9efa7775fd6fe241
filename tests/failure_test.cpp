// SPDX-License-Identifier: MIT
#include "failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "library_error.h"

namespace {

// Checks the text of a failure report and the errors that the Raise functions throw. A report
// prints the code offset as eight upper-case hex digits, padded with zeros, and ends with an empty
// line.
TEST(FailureReport, NamesClassModuleAddressAndMessageWithCrLfAndAnEmptyLine) {
  const pagekit::LibraryError error("EInOutError", "I/O error 105", 0x1A2B);
  EXPECT_EQ(pagekit::FailureReport(error, "gridpage"),
            "Exception EInOutError in module gridpage at 00001A2B.\r\n"
            "I/O error 105.\r\n\r\n");
}

TEST(FailureReport, AddsNoSecondFullStopAndNoneToAnEmptyMessage) {
  EXPECT_EQ(pagekit::FailureReport({"EWriteError", "Done.", 0xFFFFFFFF}, "slidechain"),
            "Exception EWriteError in module slidechain at FFFFFFFF.\r\nDone.\r\n\r\n");
  // An empty message still takes its own line, hence three CR LF in a row.
  EXPECT_EQ(pagekit::FailureReport({"EOutOfMemory", "", 0}, "gridpage"),
            "Exception EOutOfMemory in module gridpage at 00000000.\r\n\r\n\r\n");
}

// The raise sites are different calls, so their offsets differ.
TEST(Raise, GivesTheCallSiteWithinTheExecutable) {
  // Returns the offset carried by the error thrown, or 0 when nothing is thrown, which the check
  // against 0 below then catches.
  const auto offsetOf = [](const std::function<void()>& raise) {
    try {
      raise();
    } catch (const pagekit::LibraryError& error) {
      return error.CodeOffset();
    }
    return std::uintptr_t{0};
  };
  EXPECT_LIBRARY_ERROR(pagekit::RaiseWriteError(), "EWriteError", "Stream write error");
  EXPECT_LIBRARY_ERROR(pagekit::RaiseOutOfMemory(), "EOutOfMemory", "Out of memory");
  EXPECT_LIBRARY_ERROR(pagekit::RaiseHandleNotOpen(105), "EInOutError", "I/O error 105");
  const std::uintptr_t first = offsetOf([] { pagekit::RaiseWriteError(); });
  const std::uintptr_t second = offsetOf([] { pagekit::RaiseOutOfMemory(); });
  EXPECT_NE(first, 0U);
  EXPECT_NE(first, second);
  // The offset must fit the report's eight hex digits; the 64-bit type keeps the shift by 32
  // defined.
  EXPECT_LT(std::uint64_t{first}, std::uint64_t{1} << 32);
}

}  // namespace
