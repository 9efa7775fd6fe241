// SPDX-License-Identifier: MIT
#include "temporary_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(TemporaryName, IsHiddenBesideThePageAndNamesItsRun) {
  EXPECT_EQ(pagekit::TemporaryNameFor("tm.htm", 4321, 17), ".tm.htm.4321-17.tmp");
  EXPECT_EQ(pagekit::TemporaryNameFor("001.htm", 1, 999999), ".001.htm.1-999999.tmp");
  EXPECT_EQ(pagekit::TemporaryNameFor("001.htm", 1, 1000000), ".001.htm.1-0.tmp");
  EXPECT_NE(pagekit::NextTemporaryNumber(), pagekit::NextTemporaryNumber());
}

// Only names of that form are a run's temporary file; the user's own hidden
// files are never taken for one.
TEST(TemporaryName, TellsTheRunThatWroteIt) {
  struct Case {
    std::string what;
    std::string name;
    std::optional<std::uint64_t> owner;
  };
  const std::vector<Case> cases = {
      {"a table page's", ".tm.htm.4321-17.tmp", 4321},
      {"a slide's", ".001.htm.1-999999.tmp", 1},
      {"a name with dots and dashes", ".a-b.c.d.77-0.tmp", 77},
      {"the largest process number", ".tm.htm.18446744073709551615-1.tmp", 18446744073709551615U},
      {"not hidden", "tm.htm.4321-17.tmp", std::nullopt},
      {"another ending", ".tm.htm.4321-17.tmp~", std::nullopt},
      {"no number", ".tm.htm.4321-.tmp", std::nullopt},
      {"no process", ".tm.htm.-17.tmp", std::nullopt},
      {"no dash", ".tm.htm.432117.tmp", std::nullopt},
      {"letters in the process", ".tm.htm.43a1-17.tmp", std::nullopt},
      {"no page name", "..4321-17.tmp", std::nullopt},
      {"no dot before the process", ".tm4321-17.tmp", std::nullopt},
      {"a process number past 64 bits", ".tm.htm.123456789012345678901-1.tmp", std::nullopt},
      {"a plain hidden file", ".notes.tmp", std::nullopt},
      {"only the ending", ".tmp", std::nullopt},
  };
  for (const auto& [what, name, owner] : cases) {
    EXPECT_EQ(pagekit::TemporaryNameOwner(name), owner) << what << ": " << name;
  }
  EXPECT_EQ(pagekit::TemporaryNameOwner(pagekit::TemporaryNameFor("tm.htm", 99, 5)), 99U);
}

}  // namespace
