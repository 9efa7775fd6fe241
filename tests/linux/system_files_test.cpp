// SPDX-License-Identifier: MIT
#include "system_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_dir.h"

namespace {

using pagekit::linuxos::ParseNumber;
using pagekit::linuxos::ReadSystemFile;
using pagekit::linuxos::SplitOn;

// Tests the three helpers for reading the kernel's text files: one turns a text into a number, one
// cuts it into parts, one fetches a whole file. The first two run through tables, the last reads
// scratch files and one real file in /proc. Throughout, no value is kept apart from an empty or
// zero one: "0" is a number while "" is none, and an empty file is not a missing one.
TEST(ParseNumber, TakesANumberAloneAsTheKernelWritesItAndNothingElse) {
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"4194304\n", 4194304},
      {"0", 0},
      {"42 \n", 42},
      {"18446744073709551615\n", 18446744073709551615U},
      {"18446744073709551616\n", std::nullopt},  // past 64 bits
      {"max\n", std::nullopt},                   // a cgroup v2 group without a limit
      {"-1\n", std::nullopt},
      {"12abc\n", std::nullopt},
      {" 12\n", std::nullopt},
      {"1 2\n", std::nullopt},
      {"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(ParseNumber(text), number) << '"' << text << '"';
  }
}

// There is always one part more than there are separators, so a closing newline yields a last
// empty part and an empty text yields one empty part, not none.
TEST(SplitOn, KeepsEveryPartEmptyOnesIncluded) {
  const struct {
    std::string_view text;
    char separator;
    std::vector<std::string_view> parts;
  } cases[] = {
      {"a\nb\n", '\n', {"a", "b", ""}},
      {"a\nb", '\n', {"a", "b"}},
      {"", '\n', {""}},
      {"rw,,memory", ',', {"rw", "", "memory"}},
      {"36 32 0:33", ' ', {"36", "32", "0:33"}},
  };
  for (const auto& [text, separator, parts] : cases) {
    EXPECT_EQ(SplitOn(text, separator), parts) << '"' << text << '"';
  }
}

TEST(ReadSystemFile, ReadsAWholeFileAndNothingWhereThereIsNone) {
  const testing_support::ScratchDir dir;
  const std::string text = "MemTotal:       16000000 kB\nMemAvailable:    8000000 kB\n";
  dir.WriteFile("meminfo", text);
  dir.WriteFile("empty", "");
  EXPECT_EQ(ReadSystemFile((dir / "meminfo").string()), text);
  EXPECT_EQ(ReadSystemFile((dir / "empty").string()), "");
  EXPECT_EQ(ReadSystemFile((dir / "missing").string()), std::nullopt);
  // A file of the kernel's own, whose size stat does not give.
  const std::string own = ReadSystemFile("/proc/self/stat").value_or("");
  // A file that could not be read becomes "" above and fails here too; the closing newline shows
  // that the read reached the end.
  EXPECT_TRUE(own.ends_with("\n")) << own;
}

}  // namespace
