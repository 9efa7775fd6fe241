// SPDX-License-Identifier: MIT
// slidechain: writes the 10 x 10 multiplication table as 100 pages,
// 001.htm to 100.htm, that run as an endless slide show.
#include <cstdint>

#include "console.h"
#include "page_lines.h"
#include "page_saver.h"
#include "shared_texts.h"
#include "slides.h"
#include "startup.h"

namespace {

void Run() {
  pagekit::WriteBanner("2012-11-08");
  pagekit::WriteLine();

  pagekit::PageLines lines;
  // One saver for every page, which puts them on the disk together (page_saver.h).
  pagekit::PageSaver saver;
  std::int64_t page = 0;
  for (std::int64_t a = 1; a <= 10; ++a) {
    for (std::int64_t b = 1; b <= 10; ++b) {
      ++page;
      lines.Clear();
      slidechain::AddSlidePage(lines, page, a, b);
      saver.Save(lines, slidechain::SlideFileName(page));
    }
  }
  saver.Finish();
  pagekit::HoldOwnWindowOpen();
}

}  // namespace

int main() { return pagekit::RunReportingFailures(Run); }
