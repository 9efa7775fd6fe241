// SPDX-License-Identifier: MIT
// The generation date that every page carries, with the month named as the
// user's locale names it, in windows-1250.
#pragma once

#include <array>
#include <ctime>
#include <string>

namespace pagekit {

using MonthNames = std::array<std::string, 12>;

// The English names, used where the locale gives none.
const MonthNames& EnglishMonthNames();

// Reads the locale's month names once, for the whole run.
void ReadMonthNames();

// The names read at start (the English ones before that).
const MonthNames& CurrentMonthNames();

// The user locale's month names in windows-1250; a month the locale does not
// name, or names with letters windows-1250 lacks, keeps its English name.
MonthNames LocaleMonthNames();

// "dd mmmm YYYY" for the date in `date`.
std::string FormatGenerationDate(const std::tm& date, const MonthNames& names);

// "<!-- Plik wygenerowano: " + today's date + "r. -->", read from the clock now.
std::string GenerationDateLine();

}  // namespace pagekit
