// SPDX-License-Identifier: MIT
#include "table_page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "product_cells.h"
#include "row_digits.h"
#include "shared_texts.h"

namespace gridpage {
namespace {

using pagekit::PageLines;

// The table exists twice here: TableBytes adds up its size and AddTable appends its lines. Both
// work from the same constants, so a change to which lines are written, or to their order of
// parts, has to be made in both. AddTablePage joins them: it reserves the computed size first and
// then appends the head row and the product rows. Lines with a number in them are written in
// place, with their length worked out beforehand.
constexpr std::string_view kTableStart[] = {
    "<CENTER>",
    R"(<FONT NAME="Verdana" SIZE="3">)",
    R"(<TABLE BORDER="1" BGCOLOR="#FFFFFF" STYLE="border-collapse: collapse" bordercolor="#000000">)",
};
constexpr std::string_view kTableEnd[] = {"</TABLE></FONT>", "</CENTER>"};
constexpr std::string_view kHeadRowStart =
    R"(<TR WIDTH="20" BGCOLOR="#99CCFF" ALIGN="right"><TD>&nbsp;</TD>)";
constexpr std::string_view kHeadCellStart = "    <TD>&nbsp;<B>";
constexpr std::string_view kHeadCellEnd = "</B>&nbsp;</TD>";
constexpr std::string_view kRowStart =
    R"(<TR WIDTH="20" BGCOLOR="white" ALIGN="right"><TD BGCOLOR="#99CCFF">&nbsp;<B>)";
constexpr std::string_view kRowHeadEnd = "</B>&nbsp</TD>";
constexpr std::string_view kRowEnd = "</TR>";

// Appends Start + value + End as one line, the head cells and row heads; the
// texts are template arguments, so their copies are fixed-size moves.
template <const std::string_view& Start, const std::string_view& End>
void AddNumberLine(PageLines& lines, std::uint64_t value) {
  // The count must equal what to_chars writes, because the end text is placed by it: 120 takes 3
  // bytes.
  const std::size_t digits = DecimalLength().Of(value);
  const std::size_t bytes = Start.size() + digits + End.size() + kLineEnd.size();
  // The size is announced before the writer runs, so the writer has to fill exactly that many
  // bytes and return the position after them.
  lines.AddLinesWritten(bytes, [&](char* at) {
    std::memcpy(at, Start.data(), Start.size());
    std::to_chars(at + Start.size(), at + Start.size() + digits, value);
    std::memcpy(at + Start.size() + digits, End.data(), End.size());
    std::memcpy(at + Start.size() + digits + End.size(), kLineEnd.data(), kLineEnd.size());
    return at + bytes;
  });
}

template <std::size_t Count>
std::uint64_t LinesBytes(const std::string_view (&fixed)[Count]) {
  std::uint64_t bytes = 0;
  for (const auto line : fixed) bytes += line.size() + kLineEnd.size();
  return bytes;
}

}  // namespace

std::uint64_t TableBytes(std::int64_t range) {
  // Low enough that no sum below can overflow; the rows are summed only
  // until the size passes it, so even the largest range is sized at once.
  constexpr std::uint64_t atMost = kFarPastAnyMemory;
  // A negative range would turn into a huge unsigned number; as 0 it gives a table with a head row
  // and no cells.
  const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(range, 0));
  std::uint64_t bytes = LinesBytes(kTableStart) + LinesBytes(kTableEnd);
  bytes += kHeadRowStart.size() + kRowEnd.size() + 2 * kLineEnd.size();
  // ProductDigits(1, n) is the combined length of the column numbers: for n = 12 it is 12 digits
  // plus 3 second digits, 15.
  bytes +=
      n * (kHeadCellStart.size() + kHeadCellEnd.size() + kLineEnd.size()) + ProductDigits(1, n);
  for (std::uint64_t row = 1; row <= n && bytes <= atMost; ++row) {
    bytes += kRowStart.size() + DecimalLength().Of(row) + kRowHeadEnd.size() + kLineEnd.size();
    bytes += ProductCellsBytes(row, n);
    bytes += kRowEnd.size() + kLineEnd.size();
  }
  // The last row added may carry the sum past the limit, so it is cut back here.
  return std::min(bytes, atMost);
}

void AddTableHeadRow(PageLines& lines, std::int64_t range) {
  lines.Add(kHeadRowStart);
  for (std::int64_t column = 1; column <= range; ++column) {
    AddNumberLine<kHeadCellStart, kHeadCellEnd>(lines, static_cast<std::uint64_t>(column));
  }
  lines.Add(kRowEnd);
}

void AddTableRow(PageLines& lines, std::int64_t row, std::int64_t range) {
  AddNumberLine<kRowStart, kRowHeadEnd>(lines, static_cast<std::uint64_t>(row));
  // Products in 64 bits: from range 46341 they pass 2^31.
  const auto step = static_cast<std::uint64_t>(row);
  const auto cells = static_cast<std::uint64_t>(std::max<std::int64_t>(range, 0));
  // A row of up to this many cells (46 bytes at most each) fits one piece of
  // a page; a longer one goes in several.
  constexpr std::uint64_t kCellsAtOnce = 16384;
  for (std::uint64_t first = 1; first <= cells; first += kCellsAtOnce) {
    const auto count = static_cast<std::size_t>(std::min(kCellsAtOnce, cells - first + 1));
    lines.AddLinesWritten(static_cast<std::size_t>(ProductCellsBytes(step, first, count)),
                          [&](char* at) { return WriteProductCells(at, step, first, count); });
  }
  lines.Add(kRowEnd);
}

void AddTable(PageLines& lines, std::int64_t range) {
  for (const auto line : kTableStart) lines.Add(line);
  AddTableHeadRow(lines, range);
  for (std::int64_t row = 1; row <= range; ++row) AddTableRow(lines, row, range);
  for (const auto line : kTableEnd) lines.Add(line);
}

pagekit::Page TablePage(std::int64_t range) {
  // Made once, with its date, so that the page is the size it says even
  // where it is written at midnight.
  PageLines opening;
  pagekit::AddPageOpening(opening, {});
  PageLines closing;
  pagekit::AddPageClosing(closing);
  const std::uint64_t bytes = opening.Bytes().size() + TableBytes(range) + closing.Bytes().size();
  return {.bytes = bytes,
          .addLines = [opening = std::string(opening.Bytes()),
                       closing = std::string(closing.Bytes()), range](PageLines& lines) {
            lines.AddFileBytes(opening);
            AddTable(lines, range);
            lines.AddFileBytes(closing);
          }};
}

}  // namespace gridpage
