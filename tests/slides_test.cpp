// SPDX-License-Identifier: MIT
#include "slides.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tables of input and expected result pin the zero padding of page numbers and the slide file
// names. Letters are padded as digits are, but empty text stays empty.
TEST(PadPageNumber, PadsOneAndTwoCharactersToThree) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"7", "007"},  {"42", "042"}, {"100", "100"}, {"1000", "1000"},  {"", ""},
      {"ab", "0ab"}, {"0", "000"},  {"99", "099"},  {"12345", "12345"}};
  for (const auto& [text, padded] : cases) {
    // The quotes keep the empty case visible in a failure message.
    EXPECT_EQ(slidechain::PadPageNumber(text), padded) << "text \"" << text << "\"";
  }
}

TEST(SlideFileName, RunsFrom001To100) {
  // Each bound of the padding and its neighbours.
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "001.htm"},  {9, "009.htm"},   {10, "010.htm"},  {11, "011.htm"},   {23, "023.htm"},
      {99, "099.htm"}, {100, "100.htm"}, {101, "101.htm"}, {1000, "1000.htm"}};
  // Three digits are a minimum, not a limit: 1000 keeps all four.
  for (const auto& [page, name] : cases) EXPECT_EQ(slidechain::SlideFileName(page), name) << page;
}

}  // namespace
