// SPDX-License-Identifier: MIT
#include "long_paths.h"

#include <windows.h>

#include "temporary_name.h"
#include "text.h"

namespace pagekit::windows {

std::wstring SystemName(std::string_view name) { return Widen(name, CP_ACP); }
std::string ProgramName(std::wstring_view name, bool* lossy) { return Narrow(name, CP_ACP, lossy); }

std::wstring DirectoryOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
}

std::wstring FullPathOf(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  full.resize(written);
  return full;
}

std::wstring LongPathOf(const std::wstring& path) {
  const std::wstring full = FullPathOf(path);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring TemporaryPathFor(const std::wstring& page) {
  const std::wstring directory = DirectoryOf(page);
  const std::string base = ProgramName(page.substr(directory.size()));
  return LongPathOf(
      directory + SystemName(TemporaryNameFor(base, GetCurrentProcessId(), NextTemporaryNumber())));
}

}  // namespace pagekit::windows
