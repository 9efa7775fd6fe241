// SPDX-License-Identifier: MIT
#include "temporary_name.h"

#include <charconv>
#include <chrono>

namespace pagekit {
namespace {

constexpr std::string_view kEnd = ".tmp";
constexpr std::uint32_t kNumbers = 1000000;

// The decimal digits that end text (as many as there are), or nothing.
std::optional<std::uint64_t> TrailingNumber(std::string_view& text) {
  std::size_t start = text.size();
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (start == text.size() || error != std::errc()) return std::nullopt;
  text.remove_suffix(text.size() - start);
  return value;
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

std::optional<std::uint64_t> TemporaryNameOwner(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return std::nullopt;
  name.remove_prefix(1);
  name.remove_suffix(kEnd.size());
  if (!TrailingNumber(name) || !name.ends_with('-')) return std::nullopt;
  name.remove_suffix(1);
  const auto process = TrailingNumber(name);
  // What is left is the page's name and its dot: ".x." at the least.
  if (!process || name.size() < 2 || !name.ends_with('.')) return std::nullopt;
  return process;
}

std::uint32_t NextTemporaryNumber() {
  static std::uint32_t counter = 0;
  static const auto start = static_cast<std::uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() % kNumbers);
  return (start + counter++) % kNumbers;
}

}  // namespace pagekit
