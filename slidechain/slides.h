// SPDX-License-Identifier: MIT
// The slide pages: one product of the 10 x 10 table per page, each leading
// to the next after one second, the last back to the first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "page_lines.h"

namespace slidechain {

inline constexpr std::int64_t SlideCount = 100;

// text with leading zeros to three characters; other lengths unchanged.
std::string PadPageNumber(std::string_view text);

// The file name of page k, "001.htm" to "100.htm".
std::string SlideFileName(std::int64_t page);

// Appends the whole page for page number page: multiplicand a times
// multiplier b.
void AddSlidePage(pagekit::PageLines& lines, std::int64_t page, std::int64_t a, std::int64_t b);

}  // namespace slidechain
