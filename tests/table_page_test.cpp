// SPDX-License-Identifier: MIT
#include "table_page.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include "line_count.h"

namespace {

using pagekit::PageLines;

// Steps back over CR LF pairs from the end, so bytes must end in one and hold more than fromEnd
// lines. With "a\r\nb\r\n" and fromEnd 0, end is 4, the pair before it starts at 1, and the text
// from 3 up to 4 is "b".
std::string LastLineBefore(std::string_view bytes, std::size_t fromEnd) {
  // fromEnd = 0 is the last line.
  std::size_t end = bytes.size() - 2;
  // Searching from end - 1 keeps rfind from finding the pair at end again, which would leave the
  // loop on the same line.
  for (std::size_t i = 0; i < fromEnd; ++i) end = bytes.rfind("\r\n", end - 1);
  // No earlier pair means the first line, which starts at 0 rather than 2 past a pair.
  const std::size_t start = bytes.rfind("\r\n", end - 1);
  return std::string(bytes.substr(start == std::string_view::npos ? 0 : start + 2,
                                  end - (start == std::string_view::npos ? 0 : start + 2)));
}

// Range 2 is the smallest with a product, 2 * 2 = 4, that differs from both of its labels.
TEST(AddTable, HasTheExactLinesOfASmallTable) {
  PageLines lines;
  gridpage::AddTable(lines, 2);
  EXPECT_EQ(lines.Bytes(),
            "<CENTER>\r\n"
            "<FONT NAME=\"Verdana\" SIZE=\"3\">\r\n"
            "<TABLE BORDER=\"1\" BGCOLOR=\"#FFFFFF\" STYLE=\"border-collapse: collapse\" "
            "bordercolor=\"#000000\">\r\n"
            "<TR WIDTH=\"20\" BGCOLOR=\"#99CCFF\" ALIGN=\"right\"><TD>&nbsp;</TD>\r\n"
            "    <TD>&nbsp;<B>1</B>&nbsp;</TD>\r\n"
            "    <TD>&nbsp;<B>2</B>&nbsp;</TD>\r\n"
            "</TR>\r\n"
            "<TR WIDTH=\"20\" BGCOLOR=\"white\" ALIGN=\"right\"><TD BGCOLOR=\"#99CCFF\">&nbsp;"
            "<B>1</B>&nbsp</TD>\r\n"
            "    <TD>&nbsp;1&nbsp</TD>\r\n"
            "    <TD>&nbsp;2&nbsp</TD>\r\n"
            "</TR>\r\n"
            "<TR WIDTH=\"20\" BGCOLOR=\"white\" ALIGN=\"right\"><TD BGCOLOR=\"#99CCFF\">&nbsp;"
            "<B>2</B>&nbsp</TD>\r\n"
            "    <TD>&nbsp;2&nbsp</TD>\r\n"
            "    <TD>&nbsp;4&nbsp</TD>\r\n"
            "</TR>\r\n"
            "</TABLE></FONT>\r\n"
            "</CENTER>\r\n");
}

// The size must be exact: the page is reserved by it and must fit it whole.
TEST(TableBytes, IsTheExactSizeOfTheTable) {
  // Ranges on either side of a change in digits: 9 * 9 is 81 but 10 * 10 is 100, and 317 * 317 =
  // 100489 is the first square with six digits.
  for (const std::int64_t range : {0, 1, 5, 9, 10, 11, 12, 31, 99, 100, 101, 317, 1000}) {
    PageLines lines;
    gridpage::AddTable(lines, range);
    EXPECT_EQ(gridpage::TableBytes(range), lines.Bytes().size()) << "range " << range;
    // Three opening lines, range + 2 for the head row, range + 2 for each of the range rows, and
    // two closing lines; for range 2 that is 3 + 4 + 8 + 2 = 17.
    EXPECT_EQ(testing_support::LinesIn(lines.Bytes()),
              static_cast<std::size_t>(range * range + 3 * range + 7));
  }
}

// Sized from the range alone: exact while a table could be held, then one
// value far past any memory (the ctest timeout guards against a slow loop).
TEST(TableBytes, SaturatesFarPastAnyMemory) {
  // Range 6000 is 1.2 GB, range 100000 about 290 GB, both exact.
  EXPECT_EQ(gridpage::TableBytes(6000), 1196685484U);
  // The shift makes this 290 GiB, 311385128960 bytes, so a size cut to 32 bits would fail.
  EXPECT_GT(gridpage::TableBytes(100'000), std::uint64_t{290} << 30);
  EXPECT_LT(gridpage::TableBytes(100'000), gridpage::kFarPastAnyMemory);
  // At 2147483647 the table has about 4.6 * 10^18 cells of more than 26 bytes each, past what 64
  // bits can count, so the sum must stop at the cap instead of wrapping.
  for (const std::int64_t range : {std::int64_t{100'000'000}, std::int64_t{2147483647}}) {
    EXPECT_EQ(gridpage::TableBytes(range), gridpage::kFarPastAnyMemory) << range;
  }
}

// 50000 * 50000 is 2500000000, above 2^31 = 2147483648, so a product held in a signed 32-bit
// integer could not give this text.
TEST(AddTableRow, GivesExactProductsPastTwoToThe31) {
  PageLines lines;
  gridpage::AddTableRow(lines, 50000, 50000);
  EXPECT_EQ(testing_support::LinesIn(lines.Bytes()), 50002U);
  const std::string_view bytes = lines.Bytes();
  EXPECT_TRUE(
      bytes.starts_with("<TR WIDTH=\"20\" BGCOLOR=\"white\" ALIGN=\"right\"><TD "
                        "BGCOLOR=\"#99CCFF\">&nbsp;<B>50000</B>&nbsp</TD>\r\n"
                        "    <TD>&nbsp;50000&nbsp</TD>\r\n"
                        "    <TD>&nbsp;100000&nbsp</TD>\r\n"));
  EXPECT_EQ(LastLineBefore(bytes, 0), "</TR>");
  EXPECT_EQ(LastLineBefore(bytes, 1), "    <TD>&nbsp;2500000000&nbsp</TD>");
  EXPECT_EQ(LastLineBefore(bytes, 2), "    <TD>&nbsp;2499950000&nbsp</TD>");

  lines.Clear();
  // 46341 is the smallest number whose square passes 2^31 - 1.
  gridpage::AddTableRow(lines, 46341, 46341);
  EXPECT_EQ(LastLineBefore(lines.Bytes(), 1), "    <TD>&nbsp;2147488281&nbsp</TD>");
}

// Rows whose products cross the powers of ten, 10^8 among them.
// A row longer than a piece of a page goes in several, the same bytes.
TEST(AddTableRow, WritesALongRowAcrossPiecesAsWhole) {
  std::string joined;
  // Collects the pieces in the order they are sent; joined is captured by reference, so it must be
  // cleared before each row.
  const pagekit::platform::PieceSink sink = [&](std::string_view piece) { joined += piece; };
  for (const std::int64_t row : {1, 3, 9999, 50000}) {
    SCOPED_TRACE(row);
    PageLines whole;
    gridpage::AddTableRow(whole, row, 50000);
    PageLines inPieces{PageLines::InPieces{}};
    inPieces.SendPiecesTo(&sink);
    joined.clear();
    gridpage::AddTableRow(inPieces, row, 50000);
    // The row's end need not fill a piece, so what remains is sent before comparing.
    inPieces.SendPiece();
    // Proves that the row did not fit in one piece; otherwise the comparison would test no
    // boundary.
    EXPECT_GT(joined.size(), PageLines::kPieceBytes);
    // A plain truth check, since EXPECT_EQ would print both rows, over a million bytes each, on a
    // mismatch.
    EXPECT_TRUE(joined == whole.Bytes());
    EXPECT_EQ(testing_support::LinesIn(joined), 50002U);
  }
}

TEST(AddTableRow, WritesEveryProductAsItsDecimalText) {
  // Row 9999 ends at 99999999, the last product of eight digits, while row 99999 steps over 10^8
  // between columns 1000 and 1001.
  for (const auto& [row, range] : {std::pair<std::int64_t, std::int64_t>{1, 1000},
                                   {7, 1500},
                                   {9999, 10001},
                                   {10000, 10000},  // the last cell exactly 10^8
                                   {10000, 10001},
                                   {99999, 1003}}) {
    PageLines lines;
    gridpage::AddTableRow(lines, row, range);
    std::string expected =
        "<TR WIDTH=\"20\" BGCOLOR=\"white\" ALIGN=\"right\"><TD "
        "BGCOLOR=\"#99CCFF\">&nbsp;<B>" +
        std::to_string(row) + "</B>&nbsp</TD>\r\n";
    for (std::int64_t column = 1; column <= range; ++column) {
      expected += "    <TD>&nbsp;" + std::to_string(row * column) + "&nbsp</TD>\r\n";
    }
    expected += "</TR>\r\n";
    EXPECT_EQ(lines.Bytes(), expected) << "row " << row;
  }
}

// Head cells close with "&nbsp;" but product cells with "&nbsp", so the two kinds cannot share
// their closing text. The 14 lines are the row's opening, 12 numbers and its end.
TEST(AddTableHeadRow, NumbersEveryColumnWithASemicolonAfterNbsp) {
  PageLines lines;
  gridpage::AddTableHeadRow(lines, 12);
  EXPECT_EQ(LastLineBefore(lines.Bytes(), 1), "    <TD>&nbsp;<B>12</B>&nbsp;</TD>");
  EXPECT_EQ(testing_support::LinesIn(lines.Bytes()), 14U);
}

}  // namespace
