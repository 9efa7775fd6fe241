// SPDX-License-Identifier: MIT
#include "shared_texts.h"

#include "expected_pages.h"

#include <gtest/gtest.h>

#include <ctime>

#include <string>
#include <vector>
#include "line_count.h"

namespace {

// Checks the lines that open and close a generated page, and the author strings offered beside
// them. The opening tests go through OpeningWith, which builds the lines, cuts their bytes up with
// SplitLines and settles which date is right; the closing is compared byte for byte. SplitLines
// takes only CR LF as a line end, so bytes left after the last one count as a failure and are not
// returned as a line.
std::vector<std::string> SplitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  for (std::size_t end = 0; (end = bytes.find("\r\n")) != std::string_view::npos;) {
    lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 2);
  }
  EXPECT_EQ(bytes, "") << "bytes after the last line end";
  return lines;
}

// The opening's lines, with the date line checked against the clock read
// before and after it was built (a run may cross midnight).
std::vector<std::string> OpeningWith(std::initializer_list<std::string_view> extra) {
  const std::string before = expected::TodaysDateLine();
  pagekit::PageLines lines;
  pagekit::AddPageOpening(lines, extra);
  const std::string after = expected::TodaysDateLine();
  std::vector<std::string> got = SplitLines(lines.Bytes());
  EXPECT_EQ(got.size(), testing_support::LinesIn(lines.Bytes()));
  // A line built just before midnight equals the earlier reading; rewriting it to the later one
  // leaves a single date to check and return.
  if (!got.empty() && got.back() == before) got.back() = after;
  EXPECT_EQ(got.back(), after);
  return got;
}

TEST(AddPageOpening, IsThirteenLinesEndingInTodaysDate) {
  EXPECT_EQ(OpeningWith({}), expected::Opening(expected::TodaysDateLine()));
}

TEST(AddPageOpening, PutsExtraHeadLinesAtTheEndOfTheHead) {
  const std::vector<std::string> opening = expected::Opening(expected::TodaysDateLine());
  std::vector<std::string> lines = OpeningWith({"<META extra one>", "<META extra two>"});
  ASSERT_EQ(lines.size(), 15U);
  EXPECT_EQ(lines[4], "<META extra one>");
  EXPECT_EQ(lines[5], "<META extra two>");
  // With the extras at indexes 4 and 5 gone, the other 13 lines must match the plain opening in
  // order.
  lines.erase(lines.begin() + 4, lines.begin() + 6);
  EXPECT_EQ(lines, opening);
}

TEST(AddPageClosing, EndsBodyAndPage) {
  pagekit::PageLines lines;
  pagekit::AddPageClosing(lines);
  EXPECT_EQ(lines.Bytes(), "</BODY>\r\n</HTML>\r\n");
}

TEST(AuthorTexts, HoldNoDoubleQuotesOrLineBreaksAndTheCreditIsAscii) {
  for (const auto text : {pagekit::AuthorCredit, pagekit::TitleCredit, pagekit::AuthorName,
                          pagekit::AuthorShortName, pagekit::AuthorSortName}) {
    EXPECT_EQ(text.find_first_of("\"\r\n"), std::string_view::npos) << text;
  }
  // Where char is signed, a byte such as 0xC3 is negative and would pass as below 0x80 without the
  // cast.
  for (const char c : pagekit::AuthorCredit) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

}  // namespace
