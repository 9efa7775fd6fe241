// SPDX-License-Identifier: MIT
// The locale's month names on POSIX, from locales made for the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "generation_date.h"
#include "month_names.h"

namespace {

// Sets the locale environment for one lookup, restoring it afterwards.
class LocaleEnvironment {
 public:
  // LC_ALL would override the other locale variables, and LC_TIME or LC_CTYPE would override LANG
  // for its own category, so all three are unset to let lang alone decide. A null value means
  // unset, which differs from an empty string.
  LocaleEnvironment(const char* locpath, const char* lang) {
    Set("LOCPATH", locpath);
    Set("LC_ALL", nullptr);
    Set("LC_TIME", nullptr);
    Set("LC_CTYPE", nullptr);
    Set("LANG", lang);
  }
  // A variable that was absent before is unset again rather than left empty. Set runs once per
  // name, so the order of restoring does not matter.
  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value.has_value()) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

 private:
  void Set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before setenv or unsetenv runs, as either may invalidate the pointer
    // getenv returned.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value != nullptr) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LocaleMonthNames, AreEnglishUnderTheCLocaleAndAnUnknownOne) {
  {
    // The inner block ends this environment before the next one is set up.
    const LocaleEnvironment c("", "C");
    EXPECT_EQ(pagekit::LocaleMonthNames(), pagekit::EnglishMonthNames());
  }
  const LocaleEnvironment unknown("", "xx_YY.UTF-8");
  EXPECT_EQ(pagekit::LocaleMonthNames(), pagekit::EnglishMonthNames());
}

TEST(LocaleMonthNames, ArePolishStandaloneNamesInWindows1250UnderPlPl) {
  const LocaleEnvironment polish(TEST_LOCPATH, "pl_PL.UTF-8");
  const pagekit::MonthNames& expected = testing_support::kPolishMonths;
  EXPECT_EQ(pagekit::LocaleMonthNames(), expected);
}

TEST(LocaleMonthNames, KeepEnglishWhereWindows1250HasNoLetterForTheName) {
  // The whole table is compared, so a mix of Greek and English names would fail.
  const LocaleEnvironment greek(TEST_LOCPATH, "el_GR.UTF-8");
  EXPECT_EQ(pagekit::LocaleMonthNames(), pagekit::EnglishMonthNames());
}

}  // namespace
