// SPDX-License-Identifier: MIT
// Checks the line reader against the plain reading of its rules: input up to
// Ctrl-Z, split at line feeds, every carriage return dropped, then empty lines
// for ever after the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> expected(1);
  for (const char c : input.substr(0, input.find('\x1A'))) {
    if (c == '\n') {
      expected.emplace_back();
    } else if (c != '\r') {
      expected.back() += c;
    }
  }
  expected.emplace_back();
  expected.emplace_back();

  const int fd = memfd_create("input", MFD_CLOEXEC);
  if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    std::abort();
  }
  lseek(fd, 0, SEEK_SET);
  pagekit::LineReader reader(fd);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (reader.ReadLine() != expected[i]) {
      std::fprintf(stderr, "line %zu differs\n", i);
      std::abort();
    }
  }
  close(fd);
  return 0;
}
