// SPDX-License-Identifier: MIT
#include "shared_texts.h"

#include <string>

#include "console.h"
#include "generation_date.h"

namespace pagekit {
namespace {

// "Tabliczka mnożenia" in windows-1250.
constexpr std::string_view kTableTitle =
    "Tabliczka mno\xBF"
    "enia";

// Joins the pieces in order, byte for byte, so windows-1250 text passes through unconverted; an
// empty list gives an empty string.
std::string Concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const auto piece : pieces) text.append(piece);
  return text;
}

}  // namespace

void WriteBanner(std::string_view versionDate) {
  WriteLine(Concat({"--== Kwadrel (", versionDate, ") ==--"}));
  WriteLine(AuthorCredit);
}

// Without extra head lines this adds 13 lines; each extra one adds one more, placed just before
// the head is closed. BODY and HTML stay open until AddPageClosing.
void AddPageOpening(PageLines& lines, std::initializer_list<std::string_view> extraHeadLines) {
  lines.Add("<HTML>");
  lines.Add(Concat({"<HEAD><TITLE>Kwadrel ", TitleCredit, "</TITLE>"}));
  // The charset must match the bytes of kTableTitle and AuthorName: 0xBF, 0xF3 and 0xB3 are Polish
  // letters only when read as windows-1250.
  lines.Add(R"(<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=windows-1250">)");
  lines.Add(Concat({R"(<META NAME="keywords" CONTENT=")", kTableTitle, " ", AuthorShortName, ", ",
                    kTableTitle, " ", AuthorName, ", ", kTableTitle, ", ", AuthorShortName, ", ",
                    AuthorSortName, "\">"}));
  for (const auto line : extraHeadLines) lines.Add(line);
  lines.Add("</HEAD>");
  lines.Add(R"(<BODY BGCOLOR="white">)");
  // CENTER opens here and is closed at the end of the next line added, so the two belong together.
  lines.Add(Concat(
      {R"(<CENTER><FONT NAME="Verdana" SIZE="12" COLOR="#000080">)", kTableTitle, "</FONT><BR>"}));
  lines.Add(Concat({R"(        <FONT NAME="Verdana" SIZE="4" COLOR="black">)", AuthorName,
                    "</FONT></CENTER><BR>"}));
  lines.Add("");
  lines.Add("");
  lines.Add(Concat({"<!-- ", kTableTitle, " -->"}));
  lines.Add(Concat({"<!-- ", AuthorCredit, " -->"}));
  lines.Add(GenerationDateLine());
}

void AddPageClosing(PageLines& lines) {
  lines.Add("</BODY>");
  lines.Add("</HTML>");
}

}  // namespace pagekit
