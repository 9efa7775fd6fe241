// SPDX-License-Identifier: MIT
// Another program that holds a file open, as a browser, an editor or a
// virus scanner does: hold_open PATH SHARING RELEASE opens PATH for
// reading, sharing what SHARING names ("none", or letters r, w and d for
// reading, writing and deletion), says "held" on its standard output once
// it has, and closes it once the file RELEASE exists (or after two minutes,
// should no one make it).
#include <windows.h>

#include <cstdio>
#include <string_view>

int wmain(int count, wchar_t** arguments) {
  if (count != 4) {
    std::fputs("usage: hold_open PATH SHARING RELEASE\n", stderr);
    return 2;
  }
  DWORD sharing = 0;
  for (const wchar_t letter : std::wstring_view(arguments[2])) {
    if (letter == L'r') sharing |= FILE_SHARE_READ;
    if (letter == L'w') sharing |= FILE_SHARE_WRITE;
    if (letter == L'd') sharing |= FILE_SHARE_DELETE;
  }
  const HANDLE file = CreateFileW(arguments[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_open: cannot open the file: error %lu\n", GetLastError());
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  for (int waited = 0;
       waited < 120000 && GetFileAttributesW(arguments[3]) == INVALID_FILE_ATTRIBUTES;
       waited += 10) {
    Sleep(10);
  }
  CloseHandle(file);
  return 0;
}
