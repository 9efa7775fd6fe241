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
  // The neighbours of each bound: the last zero-padded day and the first
  // that is not, the first and last days and months, and the years where
  // the padding ends.
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(2012, 11, 9), english), "09 November 2012");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(2012, 11, 10), english), "10 November 2012");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(2013, 1, 1), english), "01 January 2013");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(999, 12, 31), english), "31 December 0999");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(1000, 6, 11), english), "11 June 1000");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(9999, 7, 19), english), "19 July 9999");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(10000, 8, 20), english), "20 August 10000");
  EXPECT_EQ(pagekit::FormatGenerationDate(DateOf(12345, 2, 10), english), "10 February 12345");
}

}  // namespace
