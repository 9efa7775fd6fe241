// SPDX-License-Identifier: MIT
// slidechain: writes the 10 x 10 multiplication table as 100 pages,
// 001.htm to 100.htm, that run as an endless slide show.
#include <cstdint>

#include "console.h"
#include "page_lines.h"
#include "shared_texts.h"
#include "slides.h"
#include "startup.h"

namespace {

void Run() {
  pagekit::WriteBanner("2012-11-08");
  pagekit::WriteLine();

  pagekit::PageLines lines;
  std::int64_t page = 0;
  for (std::int64_t a = 1; a <= 10; ++a) {
    for (std::int64_t b = 1; b <= 10; ++b) {
      ++page;
      lines.Clear();
      slidechain::AddSlidePage(lines, page, a, b);
      pagekit::SavePage(lines, slidechain::SlideFileName(page));
    }
  }
  pagekit::HoldOwnWindowOpen();
}

}  // namespace

int main() { return pagekit::RunReportingFailures(Run); }
