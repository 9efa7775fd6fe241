#include "shared_texts.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

std::vector<std::string> SplitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  for (std::size_t end = 0; (end = bytes.find("\r\n")) != std::string_view::npos;) {
    lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 2);
  }
  EXPECT_EQ(bytes, "") << "bytes after the last line end";
  return lines;
}

// Today's date line as the C library formats it in English.
std::string TodaysDateLine() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[64];
  std::strftime(date, sizeof date, "%d %B %Y", &local);
  return std::string("<!-- Plik wygenerowano: ") + date + "r. -->";
}

const std::vector<std::string> kOpening = {
    "<HTML>",
    "<HEAD><TITLE>Kwadrel - zespol Kwadrel</TITLE>",
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1250\">",
    "<META NAME=\"keywords\" CONTENT=\"Tabliczka mno\xBF"
    "enia Kwadrel, Tabliczka mno\xBF"
    "enia Zesp\xF3\xB3 Kwadrel, Tabliczka mno\xBF"
    "enia, Kwadrel, Kwadrel, Zesp\xF3\xB3\">",
    "</HEAD>",
    "<BODY BGCOLOR=\"white\">",
    "<CENTER><FONT NAME=\"Verdana\" SIZE=\"12\" COLOR=\"#000080\">Tabliczka mno\xBF"
    "enia</FONT><BR>",
    "        <FONT NAME=\"Verdana\" SIZE=\"4\" COLOR=\"black\">Zesp\xF3\xB3 Kwadrel</FONT>"
    "</CENTER><BR>",
    "",
    "",
    "<!-- Tabliczka mno\xBF"
    "enia -->",
    "<!-- Autorzy: zespol Kwadrel -->",
};

// The opening's lines, with the date line checked against the clock read
// before and after it was built (a run may cross midnight).
std::vector<std::string> OpeningWith(std::initializer_list<std::string_view> extra) {
  const std::string before = TodaysDateLine();
  pagekit::PageLines lines;
  pagekit::AddPageOpening(lines, extra);
  const std::string after = TodaysDateLine();
  std::vector<std::string> got = SplitLines(lines.Bytes());
  EXPECT_EQ(got.size(), lines.Count());
  if (!got.empty() && got.back() == before) got.back() = after;
  EXPECT_EQ(got.back(), after);
  return got;
}

TEST(AddPageOpening, IsThirteenLinesEndingInTodaysDate) {
  std::vector<std::string> expected = kOpening;
  expected.push_back(TodaysDateLine());
  EXPECT_EQ(OpeningWith({}), expected);
}

TEST(AddPageOpening, PutsExtraHeadLinesAtTheEndOfTheHead) {
  std::vector<std::string> expected = kOpening;
  expected.insert(expected.begin() + 4, {"<META extra one>", "<META extra two>"});
  expected.push_back(TodaysDateLine());
  EXPECT_EQ(OpeningWith({"<META extra one>", "<META extra two>"}), expected);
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
  for (const char c : pagekit::AuthorCredit) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

}  // namespace
