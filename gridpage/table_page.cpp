#include "table_page.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>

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

// Writes the decimal text of value, which has length digits, at `at`; may
// write up to kLongestNumber bytes, past its end too. Below 10^8, every cell up
// to range 10000, the digits are made eight at once in one 64-bit word (two
// 4-digit halves, split into 2-digit and then 1-digit lanes).
[[gnu::noinline]] void WriteLongDecimal(char* at, std::uint64_t value) {
  std::to_chars(at, at + kLongestNumber, value);
}

[[gnu::always_inline]] inline void WriteDecimal(char* at, std::uint64_t value, unsigned length) {
  if (value >= 100'000'000) [[unlikely]] {
    WriteLongDecimal(at, value);
    return;
  }
  // Lanes in memory order: the leading four digits, then the trailing four.
  const std::uint64_t halves = (value / 10000) | ((value % 10000) << 32);
  const std::uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;  // lane / 100
  const std::uint64_t pairs = hundreds | ((halves - 100 * hundreds) << 16);
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;  // lane / 10
  const std::uint64_t digits = tens | ((pairs - 10 * tens) << 8);
  // The leading zero digits are the low bytes; shift them out.
  const std::uint64_t text = (digits + 0x3030303030303030ULL) >> (8 * (8 - length));
  std::memcpy(at, &text, sizeof text);
}

// The digit count of a rising sequence of numbers, kept up as it rises, so
// that where each line ends never waits for its digits to be made.
class DecimalLength {
 public:
  unsigned Of(std::uint64_t value) {
    while (value >= nextPower_ && length_ < 20) {
      ++length_;
      nextPower_ = length_ == 20 ? ~std::uint64_t{0} : nextPower_ * 10;
    }
    return length_;
  }

 private:
  unsigned length_ = 1;
  std::uint64_t nextPower_ = 10;
};

// Appends Start + value + End as one line; the texts are template arguments
// so that their copies compile to a few fixed-size moves, which matters for
// the millions of cells of a large table.
template <const std::string_view& Start, const std::string_view& End>
void AddNumberLine(PageLines& lines, std::uint64_t value) {
  lines.AddWritten(Start.size() + kLongestNumber + End.size(), [value](char* at) {
    std::memcpy(at, Start.data(), Start.size());
    at = std::to_chars(at + Start.size(), at + Start.size() + kLongestNumber, value).ptr;
    std::memcpy(at, End.data(), End.size());
    return at + End.size();
  });
}

std::uint64_t DigitCount(std::uint64_t value) {
  std::uint64_t length = 1;
  for (; value >= 10; value /= 10) ++length;
  return length;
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

std::uint64_t TableBytes(std::int64_t range, std::uint64_t atMost) {
  // Far beyond any memory, and low enough that no sum below can overflow.
  atMost = std::min<std::uint64_t>(atMost, std::uint64_t{1} << 60);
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
  return bytes;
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
  lines.AddLinesWritten(cells, rowBytes, [&](char* at) {
    std::uint64_t product = 0;
    DecimalLength length;
    for (std::size_t column = 0; column < cells; ++column) {
      product += step;
      const unsigned digits = length.Of(product);
      std::memcpy(at, kCellStart.data(), kCellStart.size());
      WriteDecimal(at + kCellStart.size(), product, digits);
      std::memcpy(at + kCellStart.size() + digits, "&nbsp</TD>\r\n", kCellLine - kCellStart.size());
      at += kCellLine + digits;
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
  const std::uint64_t limit = pagekit::AvailableMemory();
  lines.Reserve(lines.Bytes().size() + TableBytes(range, limit) + kClosingBytes);
  AddTable(lines, range);
  pagekit::AddPageClosing(lines);
}

}  // namespace gridpage
