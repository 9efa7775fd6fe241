// SPDX-License-Identifier: MIT
// The table page: the N x N multiplication table as an HTML table.
#pragma once

#include <cstdint>

#include "page_lines.h"

namespace gridpage {

// The whole page for range, opening, table and closing, made as it is
// saved: its size is known at once, for a page of any range.
pagekit::Page TablePage(std::int64_t range);

// Far past any memory or disk: a table at least this large is not sized
// further.
inline constexpr std::uint64_t kFarPastAnyMemory = std::uint64_t{1} << 50;

// File bytes of the table's lines (from "<CENTER>" to "</CENTER>") for range,
// exact up to kFarPastAnyMemory and that value for any larger table.
std::uint64_t TableBytes(std::int64_t range);

// The table's lines, and its head row and row i alone.
void AddTable(pagekit::PageLines& lines, std::int64_t range);
void AddTableHeadRow(pagekit::PageLines& lines, std::int64_t range);
void AddTableRow(pagekit::PageLines& lines, std::int64_t row, std::int64_t range);

}  // namespace gridpage
