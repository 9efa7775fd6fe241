// SPDX-License-Identifier: MIT
// The table page: the N x N multiplication table as an HTML table.
#pragma once

#include <cstdint>

#include "page_lines.h"

namespace gridpage {

// Appends the whole page for range: opening, table, closing. The page's
// exact size is reserved first, so a page larger than the memory the process
// may use raises EOutOfMemory before it is built.
void AddTablePage(pagekit::PageLines& lines, std::int64_t range);

// Far past any memory: a table at least this large is not sized further.
inline constexpr std::uint64_t kFarPastAnyMemory = std::uint64_t{1} << 50;

// File bytes of the table's lines (from "<CENTER>" to "</CENTER>") for range,
// exact up to kFarPastAnyMemory and that value for any larger table.
std::uint64_t TableBytes(std::int64_t range);

// The table's lines, and its head row and row i alone.
void AddTable(pagekit::PageLines& lines, std::int64_t range);
void AddTableHeadRow(pagekit::PageLines& lines, std::int64_t range);
void AddTableRow(pagekit::PageLines& lines, std::int64_t row, std::int64_t range);

}  // namespace gridpage
