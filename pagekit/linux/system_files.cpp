// SPDX-License-Identifier: MIT
#include "system_files.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace pagekit::linuxos {

// Turns system text into strings, views and integers; SplitOn's parts point into the caller's
// text, which must outlive them.
std::optional<std::string> ReadSystemFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  // An empty file sets failbit on text, not badbit on file, so it still gives an empty string.
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    // At npos substr takes all that is left, so the last part needs no separator.
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12kB" parses as 12 but stops at the k, so end gives it away.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace pagekit::linuxos
