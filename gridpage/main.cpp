// SPDX-License-Identifier: MIT
// gridpage: shows the 5 x 5 multiplication table, asks for a range N and
// writes the N x N table as the page tm.htm.
#include <cstdint>
#include <string>

#include "console.h"
#include "number_text.h"
#include "page_lines.h"
#include "page_saver.h"
#include "shared_texts.h"
#include "startup.h"
#include "table_page.h"

namespace {

// Run holds the whole dialogue, and main passes it to RunReportingFailures. The preview goes
// straight to the console, while the page is first collected in memory as PageLines and saved once
// it is complete. A refused range and a saved page both lead to the same closing prompt.
constexpr std::int64_t PreviewSize = 5;
// The smallest range the dialogue accepts.
constexpr std::int32_t MinimumRange = 5;

// The two blanks at the start of the head stand above the row numbers, which are given width 2.
// Heads and products are both given width 4, so that the columns line up.
void WritePreview() {
  std::string head = "  ";
  for (std::int64_t column = 1; column <= PreviewSize; ++column) {
    head += pagekit::NumberField(column, 4);
  }
  pagekit::Write(head);
  for (std::int64_t row = 1; row <= PreviewSize; ++row) {
    pagekit::WriteLine();
    std::string line = pagekit::NumberField(row, 2);
    for (std::int64_t column = 1; column <= PreviewSize; ++column) {
      line += pagekit::NumberField(row * column, 4);
    }
    pagekit::Write(line);
  }
  pagekit::WriteLine();
}

void Run() {
  pagekit::WriteBanner("2012-10-11");
  pagekit::WriteLine();
  pagekit::WriteLine();
  WritePreview();
  pagekit::WriteLine();
  pagekit::WriteLine();

  pagekit::Write("Podaj zakres: ");
  const std::string typed = pagekit::ReadLine();
  const std::int32_t range = pagekit::TextToInt(pagekit::TrimText(typed), -1);
  if (range < MinimumRange) {
    pagekit::WriteLine();
    pagekit::WriteLine("BLAD -?Podana wartosc jest za mala!");
    pagekit::WriteLine("       Nalezy podac wartosc minimum 5.");
  } else {
    pagekit::SavePage(gridpage::TablePage(range), "tm.htm");
  }

  pagekit::WriteLine();
  pagekit::WriteLine();
  pagekit::PromptForEnter();
}

}  // namespace

int main() { return pagekit::RunReportingFailures(Run); }
