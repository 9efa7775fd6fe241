// SPDX-License-Identifier: MIT
// The date each page carries, with the programs run at clocks chosen on
// purpose: libfaketime is preloaded into them, and every date line expected
// is written out here in full, so that no formatting of the tests' own can
// agree with a fault of the programs'.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;

// What a run at a clock of its own needs besides the clock: a time zone
// that needs no zone files, so that the clock reads the same locally.
// start: "@YYYY-MM-DD hh:mm:ss", a clock that starts there and runs on;
// a step after it (" i0.05") moves it on by that much at every reading.
std::map<std::string, std::string> AtClock(const std::string& start) {
  std::map<std::string, std::string> environment = {
      {"FAKETIME", start}, {"TZ", "UTC0"}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
#ifdef KWADREL_EMULATOR_RUN
  // The emulator's launcher preloads the library into the program alone.
  environment["LD_PRELOAD"] = FAKETIME_LIBRARY_PATH;
#endif
  return environment;
}

// The shell words that start program at the clock that FAKETIME names,
// with libfaketime preloaded into the program alone: preloaded into the
// shell that then starts it, it leaves the clock's shared memory behind in
// /dev/shm, where a later process of the same number trips over it. Under
// an emulator its launcher preloads it so. Under Wine, whose programs
// start through a chain of others, through faketime's own command, which
// keeps that memory for the whole run and removes it after.
std::string Clocked(const std::string& program) {
  // A clock that a faketime around the suite shares with every process
  // (FAKETIME_SHARED) is not the case's: its stepped readings would have
  // counted on long before the run.
  const std::string own = "exec env -u FAKETIME_SHARED ";
#ifdef KWADREL_EMULATOR_RUN
  return own + e2e::Command(program);
#else
  if (e2e::OnWindows()) {
    return own + testing_support::ShellQuote(FAKETIME_PROGRAM_PATH) + " -f \"$FAKETIME\" " +
           e2e::Command(program);
  }
  return own + "LD_PRELOAD=" + testing_support::ShellQuote(FAKETIME_LIBRARY_PATH) + " " +
         testing_support::ShellQuote(program);
#endif
}

// What runs the programs at a clock, where this build has it.
std::string MissingClockTool() {
  if (std::string(FAKETIME_LIBRARY_PATH).empty()) {
    return "no libfaketime for this build's programs (Debian's libfaketime)";
  }
  if (e2e::OnWindows() && std::string(FAKETIME_PROGRAM_PATH).empty()) {
    return "no faketime (Debian's faketime)";
  }
  return "";
}

// Whether the chosen clock reaches a program of this build: a 32-bit build
// with 64-bit time (armhf) reads the clock through functions that
// libfaketime 0.9.10 does not stand in for. Wine's programs are no programs
// of this build, and the clock reaches them.
std::string ClockUnreached() {
  if (e2e::OnWindows()) return "";
  const RunResult probe = RunProgram({.command = Clocked(CLOCK_PROBE_PATH),
                                      .directory = std::filesystem::temp_directory_path(),
                                      .environment = AtClock("@2001-02-03 04:05:06")});
  if (probe.exitCode == 0 && probe.out == "2001-02-03\n") return "";
  return "a clock preloaded by faketime does not reach this build's programs (a probe read " +
         probe.out + probe.Report() + "): libfaketime stands in for no 64-bit time calls of a " +
         std::to_string(8 * sizeof(void*)) + "-bit build";
}

// The time locale of a run: C's English month names, or the Polish ones of
// the tests' own pl_PL.UTF-8; under Wine, a Windows of the system's locale.
std::map<std::string, std::string> WithTimeLocale(std::map<std::string, std::string> environment,
                                                  bool polish) {
  static const std::map<std::string, std::string> kPolish = {
      {"LC_ALL", ""}, {"LANG", "C"}, {"LC_TIME", "pl_PL.UTF-8"}, {"LOCPATH", TEST_LOCPATH}};
  static const std::map<std::string, std::string> kEnglish = {
      {"LC_ALL", ""}, {"LANG", "C"}, {"LC_TIME", "C"}, {"LOCPATH", TEST_LOCPATH}};
  static const std::map<std::string, std::string> kPolishWindows = {{"LC_ALL", ""},
                                                                    {"LANG", "pl_PL.UTF-8"}};
  static const std::map<std::string, std::string> kEnglishWindows = {{"LC_ALL", "C"}};
  const auto& locale = e2e::OnWindows() ? (polish ? kPolishWindows : kEnglishWindows)
                                        : (polish ? kPolish : kEnglish);
  environment.insert(locale.begin(), locale.end());
  return environment;
}

// The locales a case runs under: Wine is a Polish Windows only where the
// system has the Polish locale.
std::vector<bool> PolishOrNot() {
  if (e2e::OnWindows() && !e2e::HasPolishLocale()) return {false};
  return {false, true};
}

std::string PageName(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "%03d.htm", k);
  return name;
}

class DatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(KWADREL_SANITIZE)
    // Seen here: an instrumented program with libfaketime preloaded aborts
    // in one Polish run of three ("The futex facility returned an
    // unexpected error code."); the other builds run these cases.
    GTEST_SKIP() << "libfaketime's semaphore aborts an instrumented program";
#endif
    std::string missing = MissingClockTool();
    if (missing.empty()) missing = ClockUnreached();
    if (!missing.empty()) {
      if (std::getenv("KWADREL_REQUIRE_ALL_TOOLS") != nullptr) FAIL() << missing;
      GTEST_SKIP() << missing;
    }
  }

  RunResult RunGridpage(const std::map<std::string, std::string>& environment) {
    RunResult result = RunProgram({.command = Clocked(e2e::kGridpage),
                                   .directory = dir.Path(),
                                   .input = "5\n",
                                   .environment = environment});
    EXPECT_FALSE(result.TimedOut()) << result;
    EXPECT_EQ(result.exitCode, 0) << result;
    return result;
  }

  RunResult RunSlidechain(const std::map<std::string, std::string>& environment) {
    RunResult result = RunProgram({.command = Clocked(e2e::kSlidechain) + " </dev/null",
                                   .directory = dir.Path(),
                                   .environment = environment});
    EXPECT_FALSE(result.TimedOut()) << result;
    EXPECT_EQ(result.exitCode, 0) << result;
    return result;
  }

  ScratchDir dir;
};

// A case's clock and locale, for its failures.
std::string Described(const std::string& clock, bool polish) {
  std::string text = clock;
  text += polish ? " under pl_PL.UTF-8" : " under C";
  return text;
}

struct DatedClock {
  const char* clock;
  const char* english;  // the date line under LC_TIME=C
  const char* polish;   // and under pl_PL.UTF-8, in windows-1250
};

// A day in each month, among them days of one digit and their last, the
// first of two digits, the last day of months of 30 and 31 days, a leap day
// and a midnight.
const DatedClock kClocks[] = {
    {"@2027-01-03 12:00:00", "<!-- Plik wygenerowano: 03 January 2027r. -->",
     "<!-- Plik wygenerowano: 03 stycze\xF1 2027r. -->"},
    {"@2026-02-09 08:30:00", "<!-- Plik wygenerowano: 09 February 2026r. -->",
     "<!-- Plik wygenerowano: 09 luty 2026r. -->"},
    {"@2028-02-29 12:00:00", "<!-- Plik wygenerowano: 29 February 2028r. -->",
     "<!-- Plik wygenerowano: 29 luty 2028r. -->"},
    {"@2027-03-01 00:00:00", "<!-- Plik wygenerowano: 01 March 2027r. -->",
     "<!-- Plik wygenerowano: 01 marzec 2027r. -->"},
    {"@2026-04-30 23:59:00", "<!-- Plik wygenerowano: 30 April 2026r. -->",
     "<!-- Plik wygenerowano: 30 kwiecie\xF1 2026r. -->"},
    {"@2026-05-10 09:00:00", "<!-- Plik wygenerowano: 10 May 2026r. -->",
     "<!-- Plik wygenerowano: 10 maj 2026r. -->"},
    {"@2026-06-01 10:00:00", "<!-- Plik wygenerowano: 01 June 2026r. -->",
     "<!-- Plik wygenerowano: 01 czerwiec 2026r. -->"},
    {"@2026-07-31 18:45:00", "<!-- Plik wygenerowano: 31 July 2026r. -->",
     "<!-- Plik wygenerowano: 31 lipiec 2026r. -->"},
    {"@2026-08-15 07:00:00", "<!-- Plik wygenerowano: 15 August 2026r. -->",
     "<!-- Plik wygenerowano: 15 sierpie\xF1 2026r. -->"},
    {"@2026-09-07 12:00:00", "<!-- Plik wygenerowano: 07 September 2026r. -->",
     "<!-- Plik wygenerowano: 07 wrzesie\xF1 2026r. -->"},
    {"@2026-10-22 12:00:00", "<!-- Plik wygenerowano: 22 October 2026r. -->",
     "<!-- Plik wygenerowano: 22 pa\x9F"
     "dziernik 2026r. -->"},
    {"@2026-11-11 11:11:00", "<!-- Plik wygenerowano: 11 November 2026r. -->",
     "<!-- Plik wygenerowano: 11 listopad 2026r. -->"},
    {"@2026-12-24 20:00:00", "<!-- Plik wygenerowano: 24 December 2026r. -->",
     "<!-- Plik wygenerowano: 24 grudzie\xF1 2026r. -->"},
};

TEST_F(DatesTest, GridpageDatesItsPageByTheClockInEachMonthAndLocale) {
  for (const DatedClock& at : kClocks) {
    for (const bool polish : PolishOrNot()) {
      SCOPED_TRACE(Described(at.clock, polish));
      RunGridpage(WithTimeLocale(AtClock(at.clock), polish));
      EXPECT_EQ(dir.ReadFile("tm.htm"), expected::TablePage(5, polish ? at.polish : at.english));
    }
  }
}

TEST_F(DatesTest, SlidechainDatesEveryPageByTheClock) {
  for (const DatedClock& at : {kClocks[0], kClocks[2], kClocks[10]}) {
    for (const bool polish : PolishOrNot()) {
      SCOPED_TRACE(Described(at.clock, polish));
      RunSlidechain(WithTimeLocale(AtClock(at.clock), polish));
      for (int k = 1; k <= 100; ++k) {
        ASSERT_EQ(dir.ReadFile(PageName(k)),
                  expected::SlidePage(k, polish ? at.polish : at.english))
            << PageName(k);
      }
    }
  }
}

// A run that crosses midnight at the end of a year: the clock starts two
// seconds before it and moves on by a twentieth of a second at each reading.
// gridpage's page carries one of the two dates whole; slidechain reads the
// clock for every page, so its first pages carry the old year's last day,
// the rest the new year's first, and none goes back.
TEST_F(DatesTest, ARunAcrossTheYearsMidnightCarriesEitherDateAndNeverGoesBack) {
  const std::string lastDay[] = {"<!-- Plik wygenerowano: 31 December 2026r. -->",
                                 "<!-- Plik wygenerowano: 31 grudzie\xF1 2026r. -->"};
  const std::string firstDay[] = {"<!-- Plik wygenerowano: 01 January 2027r. -->",
                                  "<!-- Plik wygenerowano: 01 stycze\xF1 2027r. -->"};
  for (const bool polish : PolishOrNot()) {
    SCOPED_TRACE(polish ? "pl_PL.UTF-8" : "C");
    const auto environment = WithTimeLocale(AtClock("@2026-12-31 23:59:58 i0.05"), polish);
    RunGridpage(environment);
    const std::string table = dir.ReadFile("tm.htm");
    EXPECT_TRUE(table == expected::TablePage(5, lastDay[polish]) ||
                table == expected::TablePage(5, firstDay[polish]))
        << table.substr(0, 1200);

    RunSlidechain(environment);
    int firstOfNewYear = 0;
    for (int k = 1; k <= 100; ++k) {
      const std::string page = dir.ReadFile(PageName(k));
      if (firstOfNewYear == 0 && page == expected::SlidePage(k, firstDay[polish])) {
        firstOfNewYear = k;
      }
      const std::string& date = firstOfNewYear == 0 ? lastDay[polish] : firstDay[polish];
      ASSERT_EQ(page, expected::SlidePage(k, date)) << PageName(k);
    }
    // Midnight comes within the run's hundred readings, after its first.
    EXPECT_GT(firstOfNewYear, 1);
  }
}

}  // namespace
