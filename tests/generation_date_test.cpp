// SPDX-License-Identifier: MIT
#include "generation_date.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

std::tm DateOf(int year, int month, int day) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  return date;
}

TEST(FormatGenerationDate, IsTwoDigitDayMonthNameAndFourDigitYear) {
  const auto& english = pagekit::EnglishMonthNames();
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(2012, 11, 8), english), "08 November 2012");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(2013, 5, 1), english), "01 May 2013");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(2026, 12, 31), english), "31 December 2026");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(987, 1, 3), english), "03 January 0987");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(12345, 2, 10), english), "10 February 12345");
}

}  // namespace
