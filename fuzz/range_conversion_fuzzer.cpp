// SPDX-License-Identifier: MIT
// Checks the range conversion against an independent reading of its rules,
// and that every 32-bit value written in any accepted form converts back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "number_text.h"

namespace {

// Two checks run on each input. The first converts the raw bytes with pagekit and with Reference,
// which reaches its answer through a regular expression, and compares the two. The second takes a
// 32-bit value from the input, lets Form write it in one of eight notations, puts blanks around it
// and expects the same value back. Check ends the process on the first mismatch, after printing
// the text concerned.
void Check(bool holds, const std::string& text, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "%s for \"%s\"\n", what, text.c_str());
  std::abort();
}

// The rules read plainly: trim, cut at NUL, match the grammar, then bound.
std::int32_t Reference(std::string text) {
  // The length 33 is given because the set starts with a NUL, which would otherwise end the
  // literal at once. It holds the bytes 0 to 0x20.
  const auto first =
      text.find_first_not_of(std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\t\n"
                                         "\x0B\x0C\r\x0E\x0F\x10\x11\x12\x13\x14"
                                         "\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E"
                                         "\x1F ",
                                         33));
  if (first == std::string::npos) return -1;
  // The loop below needs no lower bound: text[first] is above 0x20 and stops it.
  std::size_t last = text.size();
  while (static_cast<unsigned char>(text[last - 1]) <= 0x20) --last;
  text = text.substr(first, last - first);
  // This comes after the trim, so leading NULs are already gone, and only one inside the text cuts
  // it: "7", NUL, "x" is read as "7".
  text = text.substr(0, text.find('\0'));

  static const std::regex grammar("([+-]?)(?:([0-9]+)|(?:\\$|x|X|0x|0X)([0-9A-Fa-f]+))");
  std::smatch match;
  if (!std::regex_match(text, match, grammar)) return -1;
  const bool negative = match[1] == "-";
  const bool hex = match[3].matched;
  std::string digits = hex ? match[3].str() : match[2].str();
  // Leading zeros do not count towards the length, but one digit has to stay: for "000" the search
  // finds nothing, so size - 1 = 2 characters go and "0" remains.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  // Eight hex digits fill 32 bits, and ten decimal digits fit easily in 64, so strtoull cannot
  // overflow.
  if (digits.size() > (hex ? 8U : 10U)) return -1;
  const unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  if (hex) {
    // Hex is taken as a bit pattern and wraps: "$FFFFFFFF" gives -1, and "-$FFFFFFFF" gives 1.
    const auto bits = static_cast<std::uint32_t>(negative ? 0ULL - value : value);
    return static_cast<std::int32_t>(bits);
  }
  if (value > (negative ? 2147483648ULL : 2147483647ULL)) return -1;
  // The sign is applied in 64 bits, as 2147483648 has no positive 32-bit form.
  return negative ? static_cast<std::int32_t>(-static_cast<long long>(value))
                  : static_cast<std::int32_t>(value);
}

// Writes value in the notation form % 8 selects, with up to 11 padding zeros in all but the plain
// decimal one. The hex notations print the two's complement bits, so a negative value needs no
// sign there.
std::string Form(std::int32_t value, unsigned form, unsigned zeros) {
  const auto bits = static_cast<std::uint32_t>(value);
  const std::string pad(zeros % 12, '0');
  char text[64];
  switch (form % 8) {
    case 0:
      std::snprintf(text, sizeof text, "%d", value);
      break;
    case 1:
      // Unsigned subtraction gives the magnitude even for the lowest value, where negating the int
      // would overflow.
      std::snprintf(text, sizeof text, "%s%s%u", value < 0 ? "-" : "+", pad.c_str(),
                    static_cast<unsigned>(value < 0 ? 0U - bits : bits));
      break;
    case 2:
      std::snprintf(text, sizeof text, "$%s%X", pad.c_str(), bits);
      break;
    case 3:
      std::snprintf(text, sizeof text, "x%s%x", pad.c_str(), bits);
      break;
    case 4:
      std::snprintf(text, sizeof text, "X%s%X", pad.c_str(), bits);
      break;
    case 5:
      std::snprintf(text, sizeof text, "0x%s%x", pad.c_str(), bits);
      break;
    case 6:
      std::snprintf(text, sizeof text, "+0X%s%X", pad.c_str(), bits);
      break;
    default:
      // The minus sign undoes the negation: 5 is written as -$FFFFFFFB, whose negation has the low
      // 32 bits 5.
      std::snprintf(text, sizeof text, "-$%s%X", pad.c_str(), 0U - bits);
      break;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(pagekit::TextToInt(pagekit::TrimText(text), -1) == Reference(text), text,
        "conversion differs from the rules");

  // Bytes 0 to 3 are the value, byte 4 picks the notation and byte 5 the zeros.
  if (size >= 6) {
    std::int32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    // Blanks and control bytes around the number, taken from the rest.
    std::string around;
    // The remainder by 0x21 is 0 to 0x20, just the bytes that trimming removes.
    for (std::size_t i = 6; i < size && around.size() < 8; ++i)
      around += static_cast<char>(data[i] % 0x21);
    const std::string written = around + Form(value, data[4], data[5]) + around;
    // With -1 as the fallback, a refused text for the value -1 would pass unnoticed.
    Check(pagekit::TextToInt(pagekit::TrimText(written), 12345) == value, written,
          "a written value does not convert back");
  }
  return 0;
}
