// SPDX-License-Identifier: MIT
#include "mount_table.h"

#include <algorithm>

#include "system_files.h"

namespace pagekit::linuxos {
namespace {

// mountinfo writes blanks and backslashes in paths as octal escapes.
std::string Unescape(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte; "\040" gives 0 * 64 + 4 * 8 + 0 =
    // 32, a blank.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
      plain += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                 (text[i + 3] - '0'));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

}  // namespace

// "id parent major:minor root point options [optional...] - type source superoptions"
std::vector<MountEntry> ParseMountTable(std::string_view text) {
  std::vector<MountEntry> entries;
  for (const auto line : SplitOn(text, '\n')) {
    const auto fields = SplitOn(line, ' ');
    // Optional fields vary in number, so the type and superoptions are counted from the dash.
    // Paths are unescaped only after the split, or a blank in one would shift the fields.
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // Guards fields[4] and dash[3] below; an empty line falls out here too.
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    entries.push_back({std::string(fields[2]), Unescape(fields[3]), Unescape(fields[4]),
                       std::string(dash[1]), std::string(dash[3])});
  }
  return entries;
}

bool HasToken(std::string_view list, std::string_view token) {
  // Whole items are compared, since a substring search would find "auto_da_alloc" inside
  // "noauto_da_alloc".
  const auto items = SplitOn(list, ',');
  return std::find(items.begin(), items.end(), token) != items.end();
}

}  // namespace pagekit::linuxos
