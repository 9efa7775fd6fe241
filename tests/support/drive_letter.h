// SPDX-License-Identifier: MIT
// A drive letter of Wine's prefix (as a mapped network drive or a SUBST
// drive is on Windows) for a folder while it lives: the first free one
// from M:.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testing_support {

class DriveLetter {
 public:
  explicit DriveLetter(const std::filesystem::path& folder) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) return;
    for (char letter = 'm'; letter <= 'y'; ++letter) {
      const std::filesystem::path link =
          std::filesystem::path(prefix) / "dosdevices" / (std::string(1, letter) + ":");
      std::error_code taken;
      std::filesystem::create_symlink(folder, link, taken);
      if (!taken) {
        link_ = link;
        letter_ = static_cast<char>(letter - 'a' + 'A');
        return;
      }
    }
  }
  ~DriveLetter() {
    std::error_code ignored;
    if (!link_.empty()) std::filesystem::remove(link_, ignored);
  }
  DriveLetter(const DriveLetter&) = delete;
  DriveLetter& operator=(const DriveLetter&) = delete;

  // "M:", or "" where none was free.
  std::string Name() const { return letter_ == 0 ? "" : std::string(1, letter_) + ":"; }

 private:
  std::filesystem::path link_;
  char letter_ = 0;
};

}  // namespace testing_support
