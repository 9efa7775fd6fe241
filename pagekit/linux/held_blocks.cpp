// SPDX-License-Identifier: MIT
#include "held_blocks.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pagekit::linuxos {

std::vector<ByteRange> UnheldRanges(int fd, std::uint64_t from, std::uint64_t to) {
  constexpr std::size_t kExtents = 64;
  // The map's head, then room for its extents, as the call fills them in.
  std::vector<std::uint64_t> storage(
      (sizeof(fiemap) + kExtents * sizeof(fiemap_extent)) / sizeof(std::uint64_t) + 1);
  // Storage of 64-bit words gives the head and its extents the alignment their 64-bit fields need.
  auto* map = reinterpret_cast<fiemap*>(storage.data());
  std::vector<ByteRange> unheld;
  std::uint64_t at = from;  // held or mapped up to here
  while (at < to) {
    // Cleared each round, because the previous call left its flags, count and extents here.
    std::fill(storage.begin(), storage.end(), 0);
    map->fm_start = at;
    map->fm_length = to - at;
    map->fm_extent_count = kExtents;
    // A refusal in a later round also drops the holes already found, so the caller gets a whole
    // answer or none.
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) return {};
    if (map->fm_mapped_extents == 0) break;  // a hole to the end
    bool last = false;
    for (std::size_t i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      const std::uint64_t start = extent.fe_logical;
      // With from 4096, to 20480 and one extent at 8192 of 4096 bytes, this adds [4096, 8192), at
      // becomes 12288, and the tail [12288, 20480) is added after the loop.
      if (start > at) unheld.push_back({.from = at, .to = std::min(start, to)});
      at = std::max<std::uint64_t>(at, start + extent.fe_length);
      last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
    }
    // Without the last flag, another round maps on from at, as when the extents outnumber
    // kExtents.
    if (last) break;
  }
  if (at < to) unheld.push_back({.from = at, .to = to});
  return unheld;
}

void PunchBack(int fd, const std::vector<ByteRange>& ranges) {
  for (const ByteRange& range : ranges) {
    // A refused punch does not stop the loop: the remaining ranges are still tried.
    [[maybe_unused]] const int punched =
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(range.from),
                  static_cast<off_t>(range.to - range.from));
  }
}

}  // namespace pagekit::linuxos
