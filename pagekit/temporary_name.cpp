// SPDX-License-Identifier: MIT
#include "temporary_name.h"

#include <charconv>
#include <chrono>

namespace pagekit {
namespace {

constexpr std::string_view kEnd = ".tmp";
constexpr std::uint32_t kNumbers = 1000000;

// The number that text ends with, written as std::to_string writes it (no
// sign, no leading zero), taken off text; nothing where there is none.
std::optional<std::uint64_t> TakeTrailingNumber(std::string_view& text) {
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  const std::string_view digits = text.substr(start);
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc()) return std::nullopt;
  text.remove_suffix(digits.size());
  return value;
}

// The pages the two programs write: the table page and the hundred slides.
bool IsPageName(std::string_view name) {
  if (name == "tm.htm") return true;
  if (name.size() != 7 || !name.ends_with(".htm")) return false;
  const std::string_view digits = name.substr(0, 3);
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return error == std::errc() && end == digits.data() + digits.size() && number >= 1 &&
         number <= 100;
}

}  // namespace

std::string TemporaryNameFor(std::string_view fileName, std::uint64_t process,
                             std::uint32_t number) {
  std::string name = ".";
  name.append(fileName);
  name += '.';
  name += std::to_string(process);
  name += '-';
  name += std::to_string(number % kNumbers);
  name.append(kEnd);
  return name;
}

std::optional<std::uint64_t> TemporaryNameOwner(std::string_view name,
                                                std::uint64_t largestProcess) {
  // ".tmp" alone starts with the dot of its ending: too short to take both off.
  if (name.size() <= kEnd.size() || !name.starts_with('.') || !name.ends_with(kEnd)) {
    return std::nullopt;
  }
  name.remove_prefix(1);
  name.remove_suffix(kEnd.size());
  const auto number = TakeTrailingNumber(name);
  if (!number || *number >= kNumbers || !name.ends_with('-')) return std::nullopt;
  name.remove_suffix(1);
  const auto process = TakeTrailingNumber(name);
  if (!process || *process == 0 || *process > largestProcess || !name.ends_with('.')) {
    return std::nullopt;
  }
  name.remove_suffix(1);
  if (!IsPageName(name)) return std::nullopt;
  return process;
}

std::uint32_t NextTemporaryNumber() {
  static std::uint32_t counter = 0;
  static const auto start = static_cast<std::uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() % kNumbers);
  return (start + counter++) % kNumbers;
}

}  // namespace pagekit
