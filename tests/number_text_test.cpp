// SPDX-License-Identifier: MIT
#include "number_text.h"

#include "console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct Conversion {
  std::string typed;
  std::int32_t expected;
};

// Typed range lines as the program trims and converts them.
TEST(TextToInt, ConvertsTrimmedTextsByTheRangeRules) {
  const std::vector<Conversion> cases = {
      // The documented table.
      {"7", 7},
      {"  7  ", 7},
      {"+7", 7},
      {"07", 7},
      {"-7", -7},
      {"$A", 10},
      {"x0a", 10},
      {"0XA", 10},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$100000000", -1},
      {"2147483647", 2147483647},
      {"2147483648", -1},
      {"1.5", -1},
      {"1 2", -1},
      {"- 5", -1},
      {"5x", -1},
      {"", -1},
      // Bounds and their neighbours.
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -1},
      {"+2147483647", 2147483647},
      {"00000000000000000002147483647", 2147483647},
      {"99999999999999999999", -1},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", -2147483647 - 1},
      {"-$80000000", -2147483647 - 1},
      {"-$FFFFFFFF", 1},
      {"+$FFFFFFFF", -1},
      {"$0000000000FF", 255},
      {"0x", -1},
      {"$", -1},
      {"x", -1},
      {"X", -1},
      {"-", -1},
      {"+", -1},
      {"0", 0},
      {"-0", 0},
      {"0x1f", 31},
      {"0X1F", 31},
      {"xFf", 255},
      {"$G", -1},
      {"0x-5", -1},
      {"$-5", -1},
      {"--5", -1},
      {"+-5", -1},
      {"5-", -1},
      {"1e3", -1},
      {"1,000", -1},
      {"0b101", -1},
      {"00x5", -1},
      {"0x0x5", -1},
      // Every prefix in each of its spellings, with digits of either case.
      {"$a", 10},
      {"$0A", 10},
      {"xA", 10},
      {"x0a", 10},
      {"XA", 10},
      {"X0a", 10},
      {"Xff", 255},
      {"-XA", -10},
      {"+X7FFFFFFF", 2147483647},
      {"X80000000", -2147483647 - 1},
      {"X100000000", -1},
      {"0xA", 10},
      {"0xff", 255},
      {"0XA", 10},
      {"0Xff", 255},
      {"-0XA", -10},
      // The neighbours of each bound: the decimal limits...
      {"2147483646", 2147483646},
      {"-2147483647", -2147483647},
      // ...the most hexadecimal digits...
      {"$FFFFFFFE", -2},
      {"$1FFFFFFFF", -1},
      {"$000000000", 0},
      // ...the digits' ranges ('/' and ':' around 0-9, '@' and 'G' around A-F,
      // '`' and 'g' around a-f)...
      {"/", -1},
      {"9", 9},
      {":", -1},
      {"$9", 9},
      {"$:", -1},
      {"$@", -1},
      {"$F", 15},
      {"$`", -1},
      {"$f", 15},
      {"$g", -1},
      // ...and what trimming removes: up to 0x20, not 0x21.
      {" "
       "5 ",
       5},
      {"!5", -1},
      {"5!", -1},
      // Trimming: control bytes and blanks at the ends only; 0xA0 stays.
      {"\t\r\n 12 \x01\x1F", 12},
      {"1\t2", -1},
      {"\xA0"
       "5",
       -1},
      {"5\xA0", -1},
      {"\x7F"
       "5",
       -1},
      {" \t ", -1},
      // A NUL ends the text.
      {"7\0garbage"s, 7},
      {"\0"
       "7"s,
       7},
      {"7 \0x"s, -1},
      {"12\0"s, 12},
      {"\0"s, -1},
  };
  for (const auto& [typed, expected] : cases) {
    EXPECT_EQ(pagekit::TextToInt(pagekit::TrimText(typed), -1), expected)
        << "typed \"" << typed << "\"";
  }
}

TEST(TextToInt, ReturnsTheGivenFallback) {
  EXPECT_EQ(pagekit::TextToInt("abc", 42), 42);
  EXPECT_EQ(pagekit::TextToInt("-1", 42), -1);
}

TEST(TrimText, RemovesBytesUpToBlankFromBothEndsOnly) {
  EXPECT_EQ(pagekit::TrimText(" \x00\x20 a b \x1F"s), "a b");
  EXPECT_EQ(pagekit::TrimText("\xA0x\xA0"), "\xA0x\xA0");
  EXPECT_EQ(pagekit::TrimText("\x01\x02\x03"), "");
}

TEST(NumberText, IsPlainDecimal) {
  EXPECT_EQ(pagekit::NumberText(0), "0");
  EXPECT_EQ(pagekit::NumberText(-5), "-5");
  EXPECT_EQ(pagekit::NumberText(2500000000), "2500000000");
  EXPECT_EQ(pagekit::NumberText(INT64_MIN), "-9223372036854775808");
}

TEST(NumberField, RightAlignsAndNeverCuts) {
  EXPECT_EQ(pagekit::NumberField(1, 4), "   1");
  EXPECT_EQ(pagekit::NumberField(1, 2), " 1");
  EXPECT_EQ(pagekit::NumberField(-5, 4), "  -5");
  EXPECT_EQ(pagekit::NumberField(12345, 4), "12345");
  EXPECT_EQ(pagekit::NumberField(7, 0), "7");
  // A text one shorter than the field, as long, and one longer.
  EXPECT_EQ(pagekit::NumberField(12, 3), " 12");
  EXPECT_EQ(pagekit::NumberField(123, 3), "123");
  EXPECT_EQ(pagekit::NumberField(1234, 3), "1234");
  EXPECT_EQ(pagekit::NumberField(-1, 3), " -1");
  EXPECT_EQ(pagekit::NumberField(-10, 3), "-10");
  EXPECT_EQ(pagekit::NumberField(-100, 3), "-100");
  EXPECT_EQ(pagekit::NumberField(5, 1), "5");
  EXPECT_EQ(pagekit::NumberField(5, -1), "5");
}

}  // namespace
