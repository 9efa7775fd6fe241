// SPDX-License-Identifier: MIT
// The month names the pages must carry, written out here for the tests.
#pragma once

#include <array>
#include <string>

namespace testing_support {

inline const std::array<std::string, 12> kEnglishMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// pl_PL's names of the months by themselves, in windows-1250.
inline const std::array<std::string, 12> kPolishMonths = {"stycze\xF1",
                                                          "luty",
                                                          "marzec",
                                                          "kwiecie\xF1",
                                                          "maj",
                                                          "czerwiec",
                                                          "lipiec",
                                                          "sierpie\xF1",
                                                          "wrzesie\xF1",
                                                          "pa\x9F"
                                                          "dziernik",
                                                          "listopad",
                                                          "grudzie\xF1"};

// A date line with its English month name given the Polish one.
inline std::string WithPolishMonth(std::string line) {
  for (std::size_t m = 0; m < kEnglishMonths.size(); ++m) {
    const auto at = line.find(" " + kEnglishMonths[m] + " ");
    if (at != std::string::npos)
      return line.replace(at + 1, kEnglishMonths[m].size(), kPolishMonths[m]);
  }
  return line;
}

}  // namespace testing_support
