// SPDX-License-Identifier: MIT
// A program built as the programs under test are, that prints the local
// date as they read it (std::time, localtime_r): "YYYY-MM-DD". The cases at
// chosen clocks ask it first whether a preloaded clock reaches this build's
// programs at all; a 32-bit build with 64-bit time calls functions that an
// older libfaketime does not stand in for.
#include <cstdio>
#include <ctime>

int main() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 1;
  std::printf("%04d-%02d-%02d\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return 0;
}
