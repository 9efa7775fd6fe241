// SPDX-License-Identifier: MIT
// The digit engine of the table rows: products kept as decimal digits that
// carry by plain 64-bit adds, so that each cell's text costs a few
// instructions.
#pragma once

#include <bit>
#include <cstdint>

namespace gridpage {

// The digits' bytes are stored to memory as they lie in the register.
static_assert(std::endian::native == std::endian::little,
              "RowDigits writes its digits as a little-endian word");

// The products of one row as eight decimal digits, one a byte, the units in
// the lowest, each held as digit + 246: a byte that passes 9 then carries
// into the next by the plain 64-bit add, so that the next product's digits
// cost a few instructions. For rows whose products stay below 10^8, which is
// every row up to range 10000.
class RowDigits {
 public:
  static constexpr std::uint64_t kLimit = 100'000'000;

  // The digits of first, rising by step.
  RowDigits(std::uint64_t first, std::uint64_t step) {
    for (int digit = 0; digit < 8; ++digit, first /= 10, step /= 10) {
      digits_ += (first % 10) << (8 * digit);
      step_ |= (step % 10) << (8 * digit);
    }
  }

  void Advance() {
    const std::uint64_t sum = digits_ + step_;
    // A byte that carried is now the plain digit, 0 to 9; its high bit is clear.
    const std::uint64_t carried = (~sum & 0x8080808080808080ULL) >> 7;
    digits_ = sum + carried * 246;
  }

  // The text of the last `length` digits, first digit in the lowest byte.
  std::uint64_t Text(unsigned length) const {
    // digit + 246 - 246 + '0' per byte, with no carry between bytes.
    constexpr std::uint64_t kToText = 0x3030303030303030ULL - 0xF6F6F6F6F6F6F6F6ULL;
    return __builtin_bswap64(digits_ + kToText) >> (8 * (8 - length));
  }

 private:
  std::uint64_t digits_ = 0xF6F6F6F6F6F6F6F6ULL;  // zero, to which first is added
  std::uint64_t step_ = 0;
};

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

}  // namespace gridpage
