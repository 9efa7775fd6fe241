// SPDX-License-Identifier: MIT
#include "page_lines.h"
#include "memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "line_count.h"

#include "failure.h"
#include "library_error.h"

namespace {

using pagekit::PageLines;

PageLines LinesOf(std::initializer_list<std::string_view> lines) {
  PageLines page;
  for (const auto line : lines) page.Add(line);
  return page;
}

TEST(PageLines, HoldsEachLineWithCrLfInOrderKeepingEmptyAndEqualLines) {
  EXPECT_EQ(LinesOf({"<HTML>", ""}).Bytes(), "<HTML>\r\n\r\n");
  const PageLines page = LinesOf({"a", "a", "", "b"});
  EXPECT_EQ(page.Bytes(), "a\r\na\r\n\r\nb\r\n");
  EXPECT_EQ(testing_support::LinesIn(page.Bytes()), 4U);
}

TEST(PageLines, ClearEmptiesTheListForTheNextPage) {
  PageLines page = LinesOf({"one", "two"});
  page.Clear();
  EXPECT_EQ(testing_support::LinesIn(page.Bytes()), 0U);
  EXPECT_EQ(page.Bytes(), "");
  page.Add("three");
  EXPECT_EQ(page.Bytes(), "three\r\n");
}

// A machine with `available` bytes that the page may take, which rise by
// `rise` bytes after every reading.
struct RisingMemory {
  explicit RisingMemory(std::uint64_t startsAt, std::uint64_t risesBy = 0)
      : available(startsAt), rise(risesBy) {}

  std::function<std::uint64_t()> Reading() {
    return [this] {
      ++reads;
      return std::exchange(available, available + rise);
    };
  }

  std::uint64_t available;
  std::uint64_t rise;
  int reads = 0;
};

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(PageLines, ReserveReadsTheMemoryOnceAndRefusesAPageBeyondIt) {
  // 32 MiB now and far more at every later reading: a second look would let
  // the page through.
  RisingMemory memory(32 * kMiB, std::uint64_t{1} << 40);
  PageLines page(memory.Reading());
  page.Add("kept");
  EXPECT_LIBRARY_ERROR(page.Reserve(64 * kMiB), "EOutOfMemory", "Out of memory");
  EXPECT_EQ(memory.reads, 1);
  EXPECT_EQ(page.Bytes(), "kept\r\n");
  EXPECT_LIBRARY_ERROR(page.Reserve(std::numeric_limits<std::uint64_t>::max()), "EOutOfMemory",
                       "Out of memory");
  EXPECT_EQ(page.Bytes(), "kept\r\n");

  // What fits below the reading is reserved.
  RisingMemory enough(64 * kMiB);
  PageLines fits(enough.Reading());
  fits.Reserve(16 * kMiB);
  fits.Add("line");
  EXPECT_EQ(fits.Bytes(), "line\r\n");
}

TEST(PageLines, GrowingPastTheReservationIsCheckedAgainstTheSameLimit) {
  RisingMemory memory(16 * kMiB);
  PageLines page(memory.Reading());
  page.Reserve(9 * kMiB);
  const std::string row(kMiB - 2, 'x');
  for (int i = 0; i < 9; ++i) page.Add(row);  // exactly the reservation
  // The doubled buffer would not fit; what is needed still does.
  page.Add(row);
  EXPECT_EQ(testing_support::LinesIn(page.Bytes()), 10U);
  // Past what the process may use, growth is refused and the page kept.
  RisingMemory little(8 * kMiB);
  PageLines small(little.Reading());
  small.Reserve(8 * kMiB);
  small.AddLinesWritten(8 * kMiB, [](char* at) { return std::fill_n(at, 8 * kMiB, 'y'); });
  EXPECT_LIBRARY_ERROR(small.Add(std::string(kMiB, 'z')), "EOutOfMemory", "Out of memory");
  EXPECT_EQ(small.Bytes().size(), 8 * kMiB);
}

TEST(PageLines, GrowsFromSmallToMappedBuffersKeepingEveryLine) {
  PageLines page;
  const std::string line(30, 'x');
  constexpr std::size_t kLines = 400000;  // 12.8 MB, past the mapped size
  for (std::size_t i = 0; i < kLines; ++i) page.Add(i % 1000 == 0 ? std::to_string(i) : line);
  EXPECT_EQ(testing_support::LinesIn(page.Bytes()), kLines);
  const std::string_view bytes = page.Bytes();
  EXPECT_TRUE(bytes.starts_with("0\r\n" + line + "\r\n"));
  EXPECT_TRUE(bytes.ends_with(line + "\r\n"));
  EXPECT_NE(bytes.find("\r\n399000\r\n"), std::string_view::npos);

  PageLines moved = std::move(page);
  EXPECT_EQ(testing_support::LinesIn(moved.Bytes()), kLines);
  moved.Clear();
  moved.Reserve(std::uint64_t{20} << 20);
  moved.AddLinesWritten(12, [](char* at) { return std::copy_n("one\r\nthree\r\n", 12, at); });
  EXPECT_EQ(moved.Bytes(), "one\r\nthree\r\n");
  EXPECT_EQ(testing_support::LinesIn(moved.Bytes()), 2U);
}

// A page in pieces hands on exactly the bytes a page held whole has, in
// pieces no larger than its buffer, every one full but the last.
TEST(PageLines, InPiecesHandsOnTheSameBytesAPieceAtATime) {
  std::vector<std::string> pieces;
  const pagekit::platform::PieceSink sink = [&](std::string_view piece) {
    pieces.emplace_back(piece);
  };
  PageLines whole;
  PageLines inPieces{PageLines::InPieces{}};
  inPieces.SendPiecesTo(&sink);
  const std::string line(1000, 'x');
  const std::string fileBytes = "opening\r\n" + std::string(3 * kMiB, 'o') + "\r\n";
  for (auto* page : {&whole, &inPieces}) {
    page->AddFileBytes(fileBytes);
    for (int i = 0; i < 3000; ++i) page->Add(i % 7 == 0 ? std::to_string(i) : line);
    page->AddLinesWritten(5, [](char* at) { return std::copy_n("end\r\n", 5, at); });
  }
  inPieces.SendPiece();
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i].size(), PageLines::kPieceBytes);
    if (i + 1 < pieces.size()) {
      EXPECT_GT(pieces[i].size(), PageLines::kPieceBytes - 1002) << i;
    }
    joined += pieces[i];
  }
  EXPECT_GE(pieces.size(), 6U);  // 5.6 MiB
  EXPECT_TRUE(joined == whole.Bytes()) << "the pieces differ from the page held whole";
  EXPECT_EQ(inPieces.BytesSent(), whole.Bytes().size());
  EXPECT_EQ(inPieces.Bytes(), "");
}

// A sink that fails stops the page where it stands; lines added at once
// past a piece are a fault of the code that adds them.
TEST(PageLines, InPiecesStopsAtASinkThatFailsAndTakesNoLinesPastAPiece) {
  int calls = 0;
  const pagekit::platform::PieceSink failing = [&](std::string_view /*piece*/) {
    ++calls;
    pagekit::RaiseWriteError();
  };
  PageLines page{PageLines::InPieces{}};
  page.SendPiecesTo(&failing);
  const std::string line(kMiB / 4, 'x');
  const auto addMany = [&] {
    for (int i = 0; i < 100; ++i) page.Add(line);
  };
  EXPECT_LIBRARY_ERROR(addMany(), "EWriteError", "Stream write error");
  EXPECT_EQ(calls, 1);
  PageLines unsent{PageLines::InPieces{}};
  EXPECT_THROW(unsent.AddLinesWritten(PageLines::kPieceBytes + 1, [](char* at) { return at; }),
               std::logic_error);
}

// What the rest of the run takes besides the page is kept back from every
// reading, on both platforms alike.
TEST(UsableMemory, KeepsTheMarginForTheRestOfTheRunBack) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {1024 * kMiB, 992 * kMiB},
      {33 * kMiB, kMiB},
      {32 * kMiB, 0},
      {10 * kMiB, 0},
      {0, 0},
      {~std::uint64_t{0}, ~std::uint64_t{0}},  // no limit known stays none
  };
  for (const auto& [left, usable] : cases) {
    EXPECT_EQ(pagekit::LessTheMarginForTheRun(left), usable) << left;
  }
}

}  // namespace
