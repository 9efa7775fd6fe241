// The table page: the N x N multiplication table as an HTML table.
#pragma once

#include <cstdint>

#include "page_lines.h"

namespace gridpage {

// The smallest range the program accepts.
inline constexpr std::int32_t MinimumRange = 5;

// Appends the whole page for range: opening, table, closing. The page's size
// is reserved first, so a page that memory cannot hold raises EOutOfMemory
// before it is built.
void AddTablePage(pagekit::PageLines& lines, std::int64_t range);

// File bytes of the table's lines (from "<CENTER>" to "</CENTER>") for range,
// or some value above atMost once the size is known to pass it.
std::uint64_t TableBytes(std::int64_t range, std::uint64_t atMost);

// The table's lines, and its head row and row i alone.
void AddTable(pagekit::PageLines& lines, std::int64_t range);
void AddTableHeadRow(pagekit::PageLines& lines, std::int64_t range);
void AddTableRow(pagekit::PageLines& lines, std::int64_t row, std::int64_t range);

}  // namespace gridpage
