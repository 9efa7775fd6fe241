// SPDX-License-Identifier: MIT
#include "page_lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "failure.h"
#include "platform.h"

namespace pagekit {
namespace {

constexpr std::size_t kSmallestBuffer = 4096;
// From this size on a buffer is the system's own, obtained whole at once.
constexpr std::size_t kSmallestMapping = std::size_t{8} << 20;

char* Allocate(std::size_t capacity, bool mapped) {
  if (mapped) return platform::ObtainBuffer(capacity);
  void* data = std::malloc(capacity);
  if (data == nullptr) RaiseOutOfMemory();
  return static_cast<char*>(data);
}

void Release(char* data, std::size_t capacity, bool mapped) {
  if (data == nullptr) return;
  if (mapped) {
    platform::ReleaseBuffer(data, capacity);
  } else {
    std::free(data);
  }
}

// The memory a page of bytes takes until it is saved: where files are held
// in memory, its file takes as much again as its buffer.
std::uint64_t MemoryFor(std::uint64_t bytes) {
  return platform::FilesHeldInMemory() ? bytes * 2 : bytes;
}

}  // namespace

PageLines::PageLines(InPieces)
    : data_(platform::ObtainBuffer(kPieceBytes)),
      capacity_(kPieceBytes),
      mapped_(true),
      inPieces_(true) {}

PageLines::~PageLines() { Release(data_, capacity_, mapped_); }

PageLines::PageLines(PageLines&& other) noexcept
    : usableMemory_(std::move(other.usableMemory_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      inPieces_(std::exchange(other.inPieces_, false)),
      sink_(std::exchange(other.sink_, nullptr)),
      sent_(std::exchange(other.sent_, 0)) {}

PageLines& PageLines::operator=(PageLines&& other) noexcept {
  if (this != &other) {
    Release(data_, capacity_, mapped_);
    usableMemory_ = std::move(other.usableMemory_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    inPieces_ = std::exchange(other.inPieces_, false);
    sink_ = std::exchange(other.sink_, nullptr);
    sent_ = std::exchange(other.sent_, 0);
  }
  return *this;
}

void PageLines::Reserve(std::uint64_t totalBytes) {
  if (totalBytes <= capacity_) return;
  if (totalBytes > std::numeric_limits<std::size_t>::max() / 2 ||
      MemoryFor(totalBytes) > usableMemory_()) {
    RaiseOutOfMemory();
  }
  Reallocate(static_cast<std::size_t>(totalBytes));
}

void PageLines::AddFileBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    if (size_ == capacity_) MakeRoom(1);
    const std::size_t piece = std::min(bytes.size(), capacity_ - size_);
    std::memcpy(data_ + size_, bytes.data(), piece);
    size_ += piece;
    bytes.remove_prefix(piece);
  }
}

void PageLines::SendPiece() {
  if (size_ == 0) return;
  if (sink_ == nullptr) throw std::logic_error("a page in pieces has nowhere to send them");
  (*sink_)(Bytes());
  sent_ += size_;
  size_ = 0;
}

void PageLines::MakeRoom(std::size_t moreBytes) {
  if (!inPieces_) return Grow(moreBytes);
  SendPiece();
  // A page in pieces never grows: its lines are added a piece at a time.
  if (moreBytes > capacity_) throw std::logic_error("lines added at once past a piece");
}

void PageLines::Grow(std::size_t moreBytes) {
  if (moreBytes > std::numeric_limits<std::size_t>::max() / 4 - size_) RaiseOutOfMemory();
  const std::size_t needed = size_ + moreBytes;
  std::size_t capacity = std::max({needed, capacity_ * 2, kSmallestBuffer});
  // A large buffer is obtained whole at once: past what the system can back
  // the kernel would kill the run instead of letting it report, so growth
  // is held to what the process may use (the old buffer already counted).
  if (capacity >= kSmallestMapping) {
    const std::uint64_t usable = usableMemory_();
    if (MemoryFor(needed) > usable) RaiseOutOfMemory();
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

void PageLines::WrongLength() {
  throw std::logic_error("a line writer ended off its stated length");
}

}  // namespace pagekit
