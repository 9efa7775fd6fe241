// SPDX-License-Identifier: MIT
// The number of lines in a page's bytes: each ends in CR LF, and no line
// holds a line break of its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace testing_support {

inline std::size_t LinesIn(std::string_view bytes) {
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = bytes.find("\r\n", at)) != std::string_view::npos; at += 2)
    ++lines;
  return lines;
}

}  // namespace testing_support
