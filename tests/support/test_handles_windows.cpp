// SPDX-License-Identifier: MIT
#include <windows.h>

#include <stdexcept>

#include "test_handles.h"

namespace testing_support {
namespace {

// Builds the stream tests' handles from Win32 objects, converting between HANDLE and the
// platform's own handle type at each border. Input is a temporary file, filled, rewound and then
// handed out; it goes away when its handle is closed. The pipe is looked into before each read, so
// a test can ask what has arrived without hanging.
HANDLE AsHandle(pagekit::platform::Handle handle) { return reinterpret_cast<HANDLE>(handle); }
pagekit::platform::Handle FromHandle(HANDLE handle) {
  return reinterpret_cast<pagekit::platform::Handle>(handle);
}

std::wstring TemporaryFile() {
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t name[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, folder);
  // With 0 as the number, the system picks an unused name and creates the empty file, which
  // OpenForReadingOnly needs for its OPEN_EXISTING.
  if (GetTempFileNameW(folder, L"kwt", 0, name) == 0) throw std::runtime_error("no temporary file");
  return name;
}

}  // namespace

InputHandle::InputHandle(const std::string& bytes) {
  const HANDLE file =
      CreateFileW(TemporaryFile().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE ||
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == 0 ||
      written != bytes.size()) {
    throw std::runtime_error("cannot make the input");
  }
  // Reading starts at the file pointer, which WriteFile left after the last byte.
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  handle_ = FromHandle(file);
}

InputHandle::~InputHandle() { ::CloseHandle(AsHandle(handle_)); }

Pipe::Pipe() {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16) == 0) {
    throw std::runtime_error("CreatePipe failed");
  }
  read_ = FromHandle(readEnd);
  write_ = FromHandle(writeEnd);
}

Pipe::~Pipe() {
  ::CloseHandle(AsHandle(read_));
  ::CloseHandle(AsHandle(write_));
}

std::string Pipe::Available() const {
  std::string got;
  DWORD waiting = 0;
  // ReadFile on an empty pipe would wait while the write end is open, so only the bytes the peek
  // counted are asked for.
  while (PeekNamedPipe(AsHandle(read_), nullptr, 0, nullptr, &waiting, nullptr) != 0 &&
         waiting > 0) {
    std::string chunk(waiting, '\0');
    DWORD n = 0;
    if (ReadFile(AsHandle(read_), chunk.data(), waiting, &n, nullptr) == 0) break;
    got.append(chunk, 0, n);
  }
  return got;
}

pagekit::platform::Handle OpenForReadingOnly() {
  const std::wstring name = TemporaryFile();
  return FromHandle(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

void CloseHandle(pagekit::platform::Handle handle) { ::CloseHandle(AsHandle(handle)); }

}  // namespace testing_support
