// SPDX-License-Identifier: MIT
#include "temporary_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The name is a dot, the page, the process number, a dash, the attempt number and ".tmp".
TEST(TemporaryName, IsHiddenBesideThePageAndNamesItsRun) {
  EXPECT_EQ(pagekit::TemporaryNameFor("tm.htm", 4321, 17), ".tm.htm.4321-17.tmp");
  EXPECT_EQ(pagekit::TemporaryNameFor("001.htm", 1, 999999), ".001.htm.1-999999.tmp");
  // Attempt numbers wrap at a million, so 1000000 gives 0 and the number never takes more than six
  // digits.
  EXPECT_EQ(pagekit::TemporaryNameFor("001.htm", 1, 1000000), ".001.htm.1-0.tmp");
  // Two calls in one process must differ, or two attempts at the same page would share a name.
  EXPECT_NE(pagekit::NextTemporaryNumber(), pagekit::NextTemporaryNumber());
}

// Only the names made for the programs' pages, by a number that can be a
// process here, are a run's temporary file; the user's own hidden files,
// however alike, never are.
TEST(TemporaryName, TellsTheRunThatWroteItAndNothingElse) {
  // Passed in as the highest process number to accept: 4194303 still has an owner, 4194304 has
  // none.
  constexpr std::uint64_t kLargest = 4194303;
  struct Case {
    std::string what;
    std::string name;
    std::optional<std::uint64_t> owner;
  };
  // Most rejected names differ from a valid one in a single part, so a failure points at the check
  // that let it through. Leading zeros are refused because TemporaryNameFor writes plain decimals:
  // 04321 is not a spelling it would give for process 4321. The slides run from 001 to 100, always
  // with three digits.
  const std::vector<Case> cases = {
      {"the table page's", ".tm.htm.4321-17.tmp", 4321},
      {"the first slide's", ".001.htm.1-999999.tmp", 1},
      {"the last slide's", ".100.htm.77-0.tmp", 77},
      {"the largest process number", ".tm.htm.4194303-1.tmp", kLargest},
      {"a process number past the largest", ".tm.htm.4194304-1.tmp", std::nullopt},
      {"process 0", ".tm.htm.0-1.tmp", std::nullopt},
      {"a process number past 64 bits", ".tm.htm.123456789012345678901-1.tmp", std::nullopt},
      {"a leading zero", ".tm.htm.04321-17.tmp", std::nullopt},
      {"a leading zero of two digits", ".tm.htm.05-17.tmp", std::nullopt},
      {"an attempt number with a leading zero", ".tm.htm.4321-07.tmp", std::nullopt},
      {"an attempt number past the last", ".tm.htm.4321-1000000.tmp", std::nullopt},
      {"a user's backup", ".backup.20240115-093000.tmp", std::nullopt},
      {"a user's notes", ".notes.2024-01.tmp", std::nullopt},
      {"a user's photos", ".photos.1999-12.tmp", std::nullopt},
      {"notes without a dash", ".notes.2024.1.tmp", std::nullopt},
      {"a page that no program writes", ".index.htm.4321-17.tmp", std::nullopt},
      {"slide 0", ".000.htm.4321-17.tmp", std::nullopt},
      {"slide 101", ".101.htm.4321-17.tmp", std::nullopt},
      {"a slide without its zeros", ".7.htm.4321-17.tmp", std::nullopt},
      {"not hidden", "tm.htm.4321-17.tmp", std::nullopt},
      {"another ending", ".tm.htm.4321-17.tmp~", std::nullopt},
      {"no number", ".tm.htm.4321-.tmp", std::nullopt},
      {"no process", ".tm.htm.-17.tmp", std::nullopt},
      {"no dash", ".tm.htm.432117.tmp", std::nullopt},
      {"letters in the process", ".tm.htm.43a1-17.tmp", std::nullopt},
      {"no dot before the process", ".tm.htm4321-17.tmp", std::nullopt},
      {"only the ending", ".tmp", std::nullopt},
  };
  for (const auto& [what, name, owner] : cases) {
    EXPECT_EQ(pagekit::TemporaryNameOwner(name, kLargest), owner) << what << ": " << name;
  }
  // Ties the two functions together: a change to the name's form in only one of them fails here.
  // The owner is the process number, 99, and not the attempt number, 5.
  for (const char* page : {"tm.htm", "001.htm", "050.htm", "100.htm"}) {
    EXPECT_EQ(pagekit::TemporaryNameOwner(pagekit::TemporaryNameFor(page, 99, 5), kLargest), 99U)
        << page;
  }
}

}  // namespace
