// SPDX-License-Identifier: MIT
#include "generation_date.h"

#include "number_text.h"
#include "platform.h"

namespace pagekit {
namespace {

// ReadMonthNames assigns into this one array, so references already handed out by
// CurrentMonthNames show the new names.
MonthNames& StoredMonthNames() {
  static MonthNames names = EnglishMonthNames();
  return names;
}

}  // namespace

const MonthNames& EnglishMonthNames() {
  static const MonthNames names = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
  return names;
}

MonthNames LocaleMonthNames() {
  MonthNames names = platform::LocaleMonthNamesOrBlanks();
  const MonthNames& english = EnglishMonthNames();
  for (std::size_t month = 0; month < names.size(); ++month) {
    // Filled month by month, so one blank entry does not discard the locale's other names.
    if (names[month].empty()) names[month] = english[month];
  }
  return names;
}

void ReadMonthNames() { StoredMonthNames() = LocaleMonthNames(); }

const MonthNames& CurrentMonthNames() { return StoredMonthNames(); }

std::string FormatGenerationDate(const std::tm& date, const MonthNames& names) {
  std::string text;
  if (date.tm_mday < 10) text += '0';
  text += NumberText(date.tm_mday);
  text += ' ';
  // tm_mon counts from 0, as the array does: 9 gives October in the English names. at() throws
  // std::out_of_range for a month outside 0 to 11.
  text += names.at(static_cast<std::size_t>(date.tm_mon));
  text += ' ';
  // tm_year counts from 1900: 112 gives 2012. The 64-bit sum cannot overflow for a 32-bit int.
  std::string year = NumberText(std::int64_t{date.tm_year} + 1900);
  // Pads to four digits: year 987 becomes 0987.
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return text + year;
}

std::string GenerationDateLine() {
  const std::tm local = platform::LocalTimeNow();
  return "<!-- Plik wygenerowano: " + FormatGenerationDate(local, CurrentMonthNames()) + "r. -->";
}

}  // namespace pagekit
