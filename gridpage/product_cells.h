// SPDX-License-Identifier: MIT
// A table row's product cells, written straight into the page: the cell
// texts, their exact size, and the writer that puts them in place.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "row_digits.h"

namespace gridpage {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kCellStart = "    <TD>&nbsp;";
// The cell's end with its line end, written as one piece.
inline constexpr std::string_view kCellEndLine = "&nbsp</TD>\r\n";
inline constexpr std::size_t kCellBytes = kCellStart.size() + kCellEndLine.size();

// Total decimal length of row x 1 to row x range, from how many of these
// products reach each power of ten.
inline std::uint64_t ProductDigits(std::uint64_t row, std::uint64_t range) {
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

// The exact bytes of the cells of row step x 1 to step x cells.
inline std::uint64_t ProductCellsBytes(std::uint64_t step, std::uint64_t cells) {
  return cells * kCellBytes + ProductDigits(step, cells);
}

// The exact bytes of the cells of row step x first to step x (first + cells - 1).
inline std::uint64_t ProductCellsBytes(std::uint64_t step, std::uint64_t first,
                                       std::uint64_t cells) {
  return ProductCellsBytes(step, first - 1 + cells) - ProductCellsBytes(step, first - 1);
}

namespace detail {

// One cell of digits digits, whose text writeDigits puts at the pointer it
// is given (it may store past them: the cell's end overwrites that).
template <typename WriteDigits>
char* WriteCell(char* at, unsigned digits, WriteDigits writeDigits) {
  std::memcpy(at, kCellStart.data(), kCellStart.size());
  writeDigits(at + kCellStart.size());
  std::memcpy(at + kCellStart.size() + digits, kCellEndLine.data(), kCellEndLine.size());
  return at + kCellBytes + digits;
}

}  // namespace detail

// Writes the cells of row step x first to step x (first + cells - 1) at at,
// exactly ProductCellsBytes(step, first, cells) bytes, and returns where
// they end.
inline char* WriteProductCells(char* at, std::uint64_t step, std::uint64_t first,
                               std::size_t cells) {
  DecimalLength length;
  std::uint64_t value = step * (first - 1);
  if (step * (first - 1 + cells) < RowDigits::kLimit) {
    // Odd and even columns in two counters, whose adds can then overlap.
    RowDigits odd(step * first, 2 * step);
    RowDigits even(step * (first + 1), 2 * step);
    const auto writeProduct = [&](const RowDigits& product) {
      value += step;
      const unsigned digits = length.Of(value);
      // Eight bytes are stored; the cell's end overwrites those past the digits.
      at = detail::WriteCell(at, digits, [&](char* to) {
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
    return at;
  }
  constexpr std::size_t kLongestNumber = 20;
  for (std::size_t column = 0; column < cells; ++column) {
    value += step;
    at = detail::WriteCell(at, length.Of(value),
                           [&](char* to) { std::to_chars(to, to + kLongestNumber, value); });
  }
  return at;
}

}  // namespace gridpage
