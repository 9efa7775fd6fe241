// SPDX-License-Identifier: MIT
#include "number_text.h"

#include <array>
#include <charconv>

namespace pagekit {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The cast keeps bytes from 0x80 up, negative where char is signed, from counting as blanks.
bool IsTrimmedAway(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::string NumberText(std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has room and
  // its error code needs no check.
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.begin(), digits.end(), value);
  return {digits.data(), result.ptr};
}

std::string_view TrimText(std::string_view text) {
  while (!text.empty() && IsTrimmedAway(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmedAway(text.back())) text.remove_suffix(1);
  return text;
}

std::int32_t TextToInt(std::string_view text, std::int32_t fallback) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }

  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    base = 16;
    text.remove_prefix(1);
  }
  // A sign or prefix alone, such as "-" or "0x", spells no number.
  if (text.empty()) return fallback;

  // Decimal texts may reach 2^31 (for "-2147483648"), hexadecimal ones
  // 2^32 - 1; 64 bits hold either, checked digit by digit.
  const std::uint64_t limit =
      base == 16 ? 0xFFFFFFFFULL : (negative ? 0x80000000ULL : 0x7FFFFFFFULL);
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = base == 16 ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return fallback;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Tested after each digit, so value is at most 2^32 - 1 before the next multiplication and
    // cannot overflow 64 bits, however long the text.
    if (value > limit) return fallback;
  }
  // The 32-bit pattern read as two's complement, negated modulo 2^32.
  auto bits = static_cast<std::uint32_t>(value);
  // "-$FFFFFFFF" gives 1, as 0 - 0xFFFFFFFF wraps; "-2147483648" keeps the pattern 0x80000000, the
  // smallest int32.
  if (negative) bits = 0U - bits;
  return static_cast<std::int32_t>(bits);
}

std::string NumberField(std::int64_t value, int width) {
  std::string field = NumberText(value);
  // width is tested as positive before the cast, which would turn a negative one into a huge size.
  if (width > 0 && static_cast<std::size_t>(width) > field.size()) {
    field.insert(0, static_cast<std::size_t>(width) - field.size(), ' ');
  }
  return field;
}

}  // namespace pagekit
