// SPDX-License-Identifier: MIT
// What a file's blocks cover, so that a reservation refused part way can
// give back what it took.
#pragma once

#include <cstdint>
#include <vector>

namespace pagekit::linuxos {

struct ByteRange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;  // past the last byte
};

// The ranges within [from, to) of the file fd has open that no block holds
// (its holes), as its extent map gives them; none where the map cannot be
// read, so that nothing is ever taken for a hole on a guess.
std::vector<ByteRange> UnheldRanges(int fd, std::uint64_t from, std::uint64_t to);

// Gives back the blocks that a refused reservation took in ranges, which
// held none before it: punched out, the file's size kept. Past the file's
// end a punch does nothing; a truncate to its size gives those back.
void PunchBack(int fd, const std::vector<ByteRange>& ranges);

}  // namespace pagekit::linuxos
