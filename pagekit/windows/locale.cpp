// SPDX-License-Identifier: MIT
// The user locale's month names and the local time on Windows.
#include <windows.h>

#include <string>

#include "platform.h"
#include "text.h"

namespace pagekit::platform {

// The locale's own names of the months by themselves ("maj", not "maja"),
// written in windows-1250 whatever the system's ANSI code page is; a name
// with a letter windows-1250 lacks is left out, for the English one.
std::array<std::string, 12> LocaleMonthNamesOrBlanks() {
  std::array<std::string, 12> names;
  for (std::size_t month = 0; month < names.size(); ++month) {
    wchar_t name[80] = {};
    const LCTYPE item = LOCALE_SMONTHNAME1 + static_cast<LCTYPE>(month);
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, name, 80);
    if (length <= 1) continue;
    bool lossy = false;
    std::string converted = windows::Narrow(
        std::wstring_view(name, static_cast<std::size_t>(length - 1)), 1250, &lossy);
    if (!lossy) names[month] = std::move(converted);
  }
  return names;
}

std::tm LocalTimeNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  local.tm_wday = now.wDayOfWeek;
  return local;
}

}  // namespace pagekit::platform
