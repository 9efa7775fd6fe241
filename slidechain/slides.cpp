// SPDX-License-Identifier: MIT
#include "slides.h"

#include "number_text.h"
#include "shared_texts.h"

namespace slidechain {

std::string PadPageNumber(std::string_view text) {
  std::string padded;
  // Only lengths 1 and 2 are padded, so the unsigned 3 - text.size() cannot wrap: "7" gains "00",
  // "42" gains "0", and an empty text stays empty.
  if (text.size() == 1 || text.size() == 2) padded.assign(3 - text.size(), '0');
  return padded.append(text);
}

std::string SlideFileName(std::int64_t page) {
  return PadPageNumber(pagekit::NumberText(page)) + ".htm";
}

void AddSlidePage(pagekit::PageLines& lines, std::int64_t page, std::int64_t a, std::int64_t b) {
  using pagekit::NumberText;
  // Page 9 leads to "010" and page 100 back to "001"; the padding must match SlideFileName, or the
  // refresh would miss the next file.
  const std::string next = page == SlideCount ? "001" : PadPageNumber(NumberText(page + 1));
  const std::string refresh = R"(<META HTTP-EQUIV="refresh" CONTENT="1; URL=)" + next + ".htm\">";
  pagekit::AddPageOpening(lines, {refresh});
  // For a = 3 and b = 4 this shows 3 * 4 = 12.
  lines.Add(R"(<BR><BR><BR><CENTER><FONT NAME="Verdana" STYLE="font-size: 78pt"><B>)" +
            NumberText(a) + " * " + NumberText(b) + " = " + NumberText(a * b) +
            "</B></FONT></CENTER>");
  pagekit::AddPageClosing(lines);
}

}  // namespace slidechain
