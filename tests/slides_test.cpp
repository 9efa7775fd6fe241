// SPDX-License-Identifier: MIT
#include "slides.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PadPageNumber, PadsOneAndTwoCharactersToThree) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"7", "007"}, {"42", "042"}, {"100", "100"}, {"1000", "1000"}, {"", ""}, {"ab", "0ab"}};
  for (const auto& [text, padded] : cases) {
    EXPECT_EQ(slidechain::PadPageNumber(text), padded) << "text \"" << text << "\"";
  }
}

TEST(SlideFileName, RunsFrom001To100) {
  EXPECT_EQ(slidechain::SlideFileName(1), "001.htm");
  EXPECT_EQ(slidechain::SlideFileName(23), "023.htm");
  EXPECT_EQ(slidechain::SlideFileName(100), "100.htm");
}

}  // namespace
