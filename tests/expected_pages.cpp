// SPDX-License-Identifier: MIT
#include "expected_pages.h"

#include "month_names.h"

#include <cstdio>
#include <ctime>

namespace expected {

// Builds the exact bytes that tests compare with what the programs write. The page builders start
// from Opening, append their own lines to the vector and pass it to Join, which ends every line,
// the last included, with CR LF; no lines give an empty string. The date line is a parameter, so a
// test can build the page for the date before a run and for the date after it. The console texts
// are literals that already hold their line ends.
std::string Join(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) bytes += line + "\r\n";
  return bytes;
}

// On 8 November 2012 this gives "<!-- Plik wygenerowano: 08 November 2012r. -->". tm_mon counts
// from 0, so it indexes the month table directly, while tm_year counts from 1900.
std::string TodaysDateLine() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = *std::localtime(&now);  // the tests run on one thread
  char day[16];
  std::snprintf(day, sizeof day, "%02d", local.tm_mday);
  return std::string("<!-- Plik wygenerowano: ") + day + " " +
         testing_support::kEnglishMonths.at(static_cast<std::size_t>(local.tm_mon)) + " " +
         std::to_string(local.tm_year + 1900) + "r. -->";
}

std::vector<std::string> Opening(const std::string& dateLine,
                                 const std::vector<std::string>& extraHeadLines) {
  // The literal is split because a hex escape takes every hex digit after it: the "e" of "enia"
  // would become part of \xBF. The bytes are windows-1250, as the page's META line declares.
  const std::string title =
      "Tabliczka mno\xBF"
      "enia";
  std::vector<std::string> lines = {
      "<HTML>",
      "<HEAD><TITLE>Kwadrel - zespol Kwadrel</TITLE>",
      R"(<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=windows-1250">)",
      R"(<META NAME="keywords" CONTENT=")" + title + " Kwadrel, " + title +
          " Zesp\xF3\xB3 Kwadrel, " + title + ", Kwadrel, Kwadrel, Zesp\xF3\xB3\">",
  };
  // Extra lines must go in before "</HEAD>", which opens the second part.
  lines.insert(lines.end(), extraHeadLines.begin(), extraHeadLines.end());
  const std::vector<std::string> rest = {
      "</HEAD>",
      R"(<BODY BGCOLOR="white">)",
      R"(<CENTER><FONT NAME="Verdana" SIZE="12" COLOR="#000080">)" + title + "</FONT><BR>",
      R"(        <FONT NAME="Verdana" SIZE="4" COLOR="black">Zesp)"
      "\xF3\xB3 Kwadrel</FONT></CENTER><BR>",
      "",
      "",
      "<!-- " + title + " -->",
      "<!-- Autorzy: zespol Kwadrel -->",
      dateLine,
  };
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

std::string TablePage(int n, const std::string& dateLine) {
  std::vector<std::string> lines = Opening(dateLine);
  lines.push_back("<CENTER>");
  lines.push_back(R"(<FONT NAME="Verdana" SIZE="3">)");
  lines.push_back(
      R"(<TABLE BORDER="1" BGCOLOR="#FFFFFF" STYLE="border-collapse: collapse" bordercolor="#000000">)");
  lines.push_back(R"(<TR WIDTH="20" BGCOLOR="#99CCFF" ALIGN="right"><TD>&nbsp;</TD>)");
  for (int j = 1; j <= n; ++j) {
    lines.push_back("    <TD>&nbsp;<B>" + std::to_string(j) + "</B>&nbsp;</TD>");
  }
  lines.push_back("</TR>");
  // The counters are long long so that i * j is not computed in int, which a product such as 46341
  // * 46341 would overflow. These cells end in "&nbsp" without a semicolon, unlike the column
  // headings; comparisons are by byte, so the difference matters.
  for (long long i = 1; i <= n; ++i) {
    lines.push_back(
        R"(<TR WIDTH="20" BGCOLOR="white" ALIGN="right"><TD BGCOLOR="#99CCFF">&nbsp;<B>)" +
        std::to_string(i) + "</B>&nbsp</TD>");
    for (long long j = 1; j <= n; ++j) {
      lines.push_back("    <TD>&nbsp;" + std::to_string(i * j) + "&nbsp</TD>");
    }
    lines.push_back("</TR>");
  }
  lines.push_back("</TABLE></FONT>");
  lines.push_back("</CENTER>");
  lines.push_back("</BODY>");
  lines.push_back("</HTML>");
  return Join(lines);
}

std::string SlidePage(int k, const std::string& dateLine) {
  // Pages 1 to 100 walk the table row by row: k = 47 gives a = 46 / 10 + 1 = 5 and b = 46 % 10 + 1
  // = 7, so the slide reads "5 * 7 = 35".
  const int a = (k - 1) / 10 + 1;
  const int b = (k - 1) % 10 + 1;
  char next[16];
  // Page 100 links back to 001, which closes the chain into a loop.
  std::snprintf(next, sizeof next, "%03d", k == 100 ? 1 : k + 1);
  std::vector<std::string> lines = Opening(
      dateLine, {std::string(R"(<META HTTP-EQUIV="refresh" CONTENT="1; URL=)") + next + ".htm\">"});
  lines.push_back(R"(<BR><BR><BR><CENTER><FONT NAME="Verdana" STYLE="font-size: 78pt"><B>)" +
                  std::to_string(a) + " * " + std::to_string(b) + " = " + std::to_string(a * b) +
                  "</B></FONT></CENTER>");
  lines.push_back("</BODY>");
  lines.push_back("</HTML>");
  return Join(lines);
}

std::string GridpageUpToPrompt() {
  return "--== Kwadrel (2012-10-11) ==--\r\n"
         "Autorzy: zespol Kwadrel\r\n"
         "\r\n"
         "\r\n"
         "     1   2   3   4   5\r\n"
         " 1   1   2   3   4   5\r\n"
         " 2   2   4   6   8  10\r\n"
         " 3   3   6   9  12  15\r\n"
         " 4   4   8  12  16  20\r\n"
         " 5   5  10  15  20  25\r\n"
         "\r\n"
         "\r\n"
         "Podaj zakres: ";
}

std::string GridpageAfterAccepted() { return "\r\n\r\nNacisnij klawisz ENTER..."; }

// Ends with the same ENTER prompt as the accepted case.
std::string GridpageAfterRejected() {
  return "\r\n"
         "BLAD -?Podana wartosc jest za mala!\r\n"
         "       Nalezy podac wartosc minimum 5.\r\n"
         "\r\n\r\nNacisnij klawisz ENTER...";
}

std::string SlidechainConsole() {
  return "--== Kwadrel (2012-11-08) ==--\r\nAutorzy: zespol Kwadrel\r\n\r\n";
}

}  // namespace expected
