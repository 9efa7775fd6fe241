// SPDX-License-Identifier: MIT
#include "number_text.h"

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

}  // namespace
