// SPDX-License-Identifier: MIT
#include "page_lines.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "failure.h"

namespace pagekit {
namespace {

constexpr std::size_t kSmallestBuffer = 4096;
// From this size on a buffer is mapped on its own, in huge pages where the
// system has them, and populated at once: that is several times faster than
// taking the page faults one by one while the page is built, and a shortage
// shows as a clean failure here rather than as the process killed later.
constexpr std::size_t kSmallestMapping = std::size_t{8} << 20;

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it
#endif

char* Allocate(std::size_t capacity, bool mapped) {
  if (!mapped) {
    void* data = std::malloc(capacity);
    if (data == nullptr) RaiseOutOfMemory();
    return static_cast<char*>(data);
  }
  void* data = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) RaiseOutOfMemory();
  madvise(data, capacity, MADV_HUGEPAGE);
  if (madvise(data, capacity, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
    munmap(data, capacity);
    RaiseOutOfMemory();
  }
  return static_cast<char*>(data);
}

void Release(char* data, std::size_t capacity, bool mapped) {
  if (data == nullptr) return;
  if (mapped) {
    munmap(data, capacity);
  } else {
    std::free(data);
  }
}

}  // namespace

PageLines::~PageLines() { Release(data_, capacity_, mapped_); }

PageLines::PageLines(PageLines&& other) noexcept
    : readings_(other.readings_),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      count_(std::exchange(other.count_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

PageLines& PageLines::operator=(PageLines&& other) noexcept {
  if (this != &other) {
    Release(data_, capacity_, mapped_);
    readings_ = other.readings_;
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    count_ = std::exchange(other.count_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

void PageLines::Reserve(std::uint64_t totalBytes) {
  if (totalBytes <= capacity_) return;
  if (totalBytes > std::numeric_limits<std::size_t>::max() / 2 ||
      totalBytes > UsableMemory(*readings_)) {
    RaiseOutOfMemory();
  }
  Reallocate(static_cast<std::size_t>(totalBytes));
}

void PageLines::Grow(std::size_t moreBytes) {
  if (moreBytes > std::numeric_limits<std::size_t>::max() / 4 - size_) RaiseOutOfMemory();
  const std::size_t needed = size_ + moreBytes;
  std::size_t capacity = std::max({needed, capacity_ * 2, kSmallestBuffer});
  // A large buffer is obtained whole at once: past what the system can back
  // the kernel would kill the run instead of letting it report, so growth
  // is held to what the process may use (the old buffer already counted).
  if (capacity >= kSmallestMapping) {
    const std::uint64_t usable = UsableMemory(*readings_);
    if (needed > usable) RaiseOutOfMemory();
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, usable));
  }
  Reallocate(capacity);
}

void PageLines::Reallocate(std::size_t capacity) {
  const bool mapped = capacity >= kSmallestMapping;
  char* data = Allocate(capacity, mapped);
  if (size_ > 0) std::memcpy(data, data_, size_);
  Release(data_, capacity_, mapped_);
  data_ = data;
  capacity_ = capacity;
  mapped_ = mapped;
}

}  // namespace pagekit
