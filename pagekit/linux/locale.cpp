// SPDX-License-Identifier: MIT
// The user locale's month names and the local time on Linux.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "platform.h"

namespace pagekit::platform {
namespace {

constexpr std::array<nl_item, 12> kStandaloneMonthItems = {
    ALTMON_1, ALTMON_2, ALTMON_3, ALTMON_4,  ALTMON_5,  ALTMON_6,
    ALTMON_7, ALTMON_8, ALTMON_9, ALTMON_10, ALTMON_11, ALTMON_12};
constexpr std::array<nl_item, 12> kMonthItems = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                                 MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};

struct LocaleDeleter {
  void operator()(locale_t locale) const { freelocale(locale); }
};
using LocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

struct Converter {
  explicit Converter(const char* fromCodeset) : handle(iconv_open("WINDOWS-1250", fromCodeset)) {}
  ~Converter() {
    if (handle != reinterpret_cast<iconv_t>(-1)) iconv_close(handle);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The text in windows-1250, or nothing when a letter has no place there.
  std::optional<std::string> Convert(std::string_view text) const {
    if (handle == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    std::string in(text);
    std::string out(text.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    if (iconv(handle, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
      return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
  }

  iconv_t handle;
};

// The user's locale for dates, by the usual precedence: LC_ALL, then
// LC_TIME, then LANG.
std::string TimeLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

}  // namespace

std::array<std::string, 12> LocaleMonthNamesOrBlanks() {
  std::array<std::string, 12> names;
  // Only this lookup follows the user's locale; the programs' own texts and
  // the system's error texts stay as they are. The names' code set is that
  // of the same locale, whatever LC_CTYPE says.
  const std::string localeName = TimeLocaleName();
  LocaleHandle locale(newlocale(LC_TIME_MASK | LC_CTYPE_MASK, localeName.c_str(), nullptr));
  if (!locale) return names;
  const Converter converter(nl_langinfo_l(CODESET, locale.get()));
  for (std::size_t month = 0; month < names.size(); ++month) {
    // The name a month has by itself ("maj"), not inside a date ("maja").
    std::string_view name = nl_langinfo_l(kStandaloneMonthItems[month], locale.get());
    if (name.empty()) name = nl_langinfo_l(kMonthItems[month], locale.get());
    if (name.empty()) continue;
    if (auto converted = converter.Convert(name); converted && !converted->empty()) {
      names[month] = std::move(*converted);
    }
  }
  return names;
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace pagekit::platform
