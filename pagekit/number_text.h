// SPDX-License-Identifier: MIT
// Number texts: integers to plain decimal text and typed text to integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pagekit {

// Plain decimal text: "-" before negative numbers only, no leading zeros.
std::string NumberText(std::int64_t value);

// value right-aligned in a field of width characters; never cut.
std::string NumberField(std::int64_t value, int width);

// text without the bytes 0x00 to 0x20 at either end.
std::string_view TrimText(std::string_view text);

// The 32-bit integer that text spells, or fallback when it spells none.
// Accepted: an optional sign, then decimal digits or one of the hexadecimal
// prefixes "$", "x", "X", "0x", "0X" with hexadecimal digits; leading zeros
// allowed; a NUL byte ends the text. Decimal values must fit in 32 bits
// signed, hexadecimal ones in 32 bits unsigned, read as two's complement.
std::int32_t TextToInt(std::string_view text, std::int32_t fallback);

}  // namespace pagekit
