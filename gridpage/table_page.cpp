// SPDX-License-Identifier: MIT
#include "table_page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "row_digits.h"
#include "shared_texts.h"

namespace gridpage {
namespace {

using pagekit::PageLines;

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
constexpr std::string_view kCellStart = "    <TD>&nbsp;";
constexpr std::string_view kCellEnd = "&nbsp</TD>";
constexpr std::string_view kRowEnd = "</TR>";
constexpr std::uint64_t kLineEnd = 2;

constexpr std::size_t kLongestNumber = 20;

std::size_t DigitCount(std::uint64_t value) {
  std::size_t length = 1;
  for (; value >= 10; value /= 10) ++length;
  return length;
}

// Appends Start + value + End as one line, the head cells and row heads; the
// texts are template arguments, so their copies are fixed-size moves.
template <const std::string_view& Start, const std::string_view& End>
void AddNumberLine(PageLines& lines, std::uint64_t value) {
  const std::size_t digits = DigitCount(value);
  lines.AddLinesWritten(Start.size() + digits + End.size() + kLineEnd, [&](char* at) {
    std::memcpy(at, Start.data(), Start.size());
    std::to_chars(at + Start.size(), at + Start.size() + digits, value);
    std::memcpy(at + Start.size() + digits, End.data(), End.size());
    std::memcpy(at + Start.size() + digits + End.size(), "\r\n", kLineEnd);
    return at + Start.size() + digits + End.size() + kLineEnd;
  });
}

// Total decimal length of row x 1 to row x range, from how many of these
// products reach each power of ten.
std::uint64_t ProductDigits(std::uint64_t row, std::uint64_t range) {
  std::uint64_t digits = range;
  std::uint64_t power = 10;
  for (int exponent = 1; exponent <= 19; ++exponent, power *= 10) {
    const std::uint64_t below = (power - 1) / row;  // products under power
    if (below >= range) break;
    digits += range - below;
    if (exponent == 19) break;  // 10^20 does not fit in 64 bits
  }
  return digits;
}

template <std::size_t Count>
std::uint64_t LinesBytes(const std::string_view (&fixed)[Count]) {
  std::uint64_t bytes = 0;
  for (const auto line : fixed) bytes += line.size() + kLineEnd;
  return bytes;
}

}  // namespace

std::uint64_t TableBytes(std::int64_t range) {
  // Low enough that no sum below can overflow; the rows are summed only
  // until the size passes it, so even the largest range is sized at once.
  constexpr std::uint64_t atMost = kFarPastAnyMemory;
  const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(range, 0));
  const std::uint64_t cellBytes = kCellStart.size() + kCellEnd.size() + kLineEnd;
  std::uint64_t bytes = LinesBytes(kTableStart) + LinesBytes(kTableEnd);
  bytes += kHeadRowStart.size() + kLineEnd + kRowEnd.size() + kLineEnd;
  bytes += n * (kHeadCellStart.size() + kHeadCellEnd.size() + kLineEnd) + ProductDigits(1, n);
  for (std::uint64_t row = 1; row <= n && bytes <= atMost; ++row) {
    bytes += kRowStart.size() + DigitCount(row) + kRowHeadEnd.size() + kLineEnd;
    bytes += n * cellBytes + ProductDigits(row, n);
    bytes += kRowEnd.size() + kLineEnd;
  }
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
  const auto cells = static_cast<std::size_t>(std::max<std::int64_t>(range, 0));
  constexpr std::size_t kCellLine = kCellStart.size() + kCellEnd.size() + kLineEnd;
  // The row's exact size: a page reserved whole must not grow for its last row.
  const std::size_t rowBytes = cells * kCellLine + ProductDigits(step, cells);
  lines.AddLinesWritten(rowBytes, [&](char* at) {
    const auto writeCell = [&at](unsigned digits, auto writeDigits) {
      std::memcpy(at, kCellStart.data(), kCellStart.size());
      writeDigits(at + kCellStart.size());
      std::memcpy(at + kCellStart.size() + digits, "&nbsp</TD>\r\n", kCellLine - kCellStart.size());
      at += kCellLine + digits;
    };
    DecimalLength length;
    if (step * cells < RowDigits::kLimit) {
      // Odd and even columns in two counters, whose adds can then overlap.
      RowDigits odd(step, 2 * step);
      RowDigits even(2 * step, 2 * step);
      std::uint64_t value = 0;
      const auto writeProduct = [&](const RowDigits& product) {
        value += step;
        const unsigned digits = length.Of(value);
        // Eight bytes are stored; the cell's end overwrites those past the digits.
        writeCell(digits, [&](char* to) {
          const std::uint64_t text = product.Text(digits);
          std::memcpy(to, &text, sizeof text);
        });
      };
      for (std::size_t column = 1; column < cells; column += 2) {
        writeProduct(odd);
        writeProduct(even);
        odd.Advance();
        even.Advance();
      }
      if (cells % 2 == 1) writeProduct(odd);
    } else {
      std::uint64_t value = 0;
      for (std::size_t column = 0; column < cells; ++column) {
        value += step;
        writeCell(length.Of(value),
                  [&](char* to) { std::to_chars(to, to + kLongestNumber, value); });
      }
    }
    return at;
  });
  lines.Add(kRowEnd);
}

void AddTable(PageLines& lines, std::int64_t range) {
  for (const auto line : kTableStart) lines.Add(line);
  AddTableHeadRow(lines, range);
  for (std::int64_t row = 1; row <= range; ++row) AddTableRow(lines, row, range);
  for (const auto line : kTableEnd) lines.Add(line);
}

void AddTablePage(PageLines& lines, std::int64_t range) {
  constexpr std::uint64_t kClosingBytes = sizeof("</BODY>\r\n</HTML>\r\n") - 1;
  pagekit::AddPageOpening(lines, {});
  lines.Reserve(lines.Bytes().size() + TableBytes(range) + kClosingBytes);
  AddTable(lines, range);
  pagekit::AddPageClosing(lines);
}

}  // namespace gridpage
