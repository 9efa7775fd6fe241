#include "page_lines.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <utility>

#include "failure.h"

namespace pagekit {
namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// Linux writes at most about 2 GiB at once; larger pages go in chunks.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

// Closes a descriptor it still holds; Release hands it over for a checked close.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::uint64_t AddressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return kUnlimited;
  const std::uint64_t used = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

std::uint64_t PhysicalMemoryAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kibibytes = 0;
  std::string unit;
  while (meminfo >> key >> kibibytes >> unit) {
    if (key == "MemAvailable:") return kibibytes * 1024;
  }
  return kUnlimited;
}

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

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), std::min(bytes.size(), kLargestWrite));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A new file beside path, created exclusively, so that no other file is ever
// opened through it; its mode is that of any new file (0666 less the umask).
FileDescriptor CreateFileBeside(const std::string& path, std::string& temporaryPath) {
  const auto slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static unsigned counter = 0;
  const auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporaryPath = directory + "." + base + "." + std::to_string(getpid()) + "-" +
                    std::to_string((seed + counter++) % 1000000) + ".tmp";
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return FileDescriptor(fd);
  }
  return FileDescriptor(-1);
}

// Where no new file can be made in the directory, an existing page that may
// be written is rewritten in place; a link is never followed there.
void SaveInPlace(std::string_view bytes, const std::string& path, int createError) {
  FileDescriptor file(open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!file.IsOpen()) RaiseFCreateError(path, createError);
  const bool written = WriteAll(file.Get(), bytes);
  if (close(file.Release()) != 0 || !written) RaiseWriteError();
}

}  // namespace

PageLines::~PageLines() { Release(data_, capacity_, mapped_); }

PageLines::PageLines(PageLines&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      count_(std::exchange(other.count_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

PageLines& PageLines::operator=(PageLines&& other) noexcept {
  if (this != &other) {
    Release(data_, capacity_, mapped_);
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
  if (totalBytes > std::numeric_limits<std::size_t>::max() / 2 || totalBytes > AvailableMemory()) {
    RaiseOutOfMemory();
  }
  Reallocate(static_cast<std::size_t>(totalBytes));
}

void PageLines::Grow(std::size_t moreBytes) {
  if (moreBytes > std::numeric_limits<std::size_t>::max() / 4 - size_) RaiseOutOfMemory();
  Reallocate(std::max({size_ + moreBytes, capacity_ * 2, kSmallestBuffer}));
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

std::uint64_t AvailableMemory() { return std::min(AddressSpaceLeft(), PhysicalMemoryAvailable()); }

void SavePage(const PageLines& lines, std::string_view fileName) {
  const std::string path(fileName);
  std::string temporaryPath;
  FileDescriptor file = CreateFileBeside(path, temporaryPath);
  if (!file.IsOpen()) {
    const int createError = errno;
    if (createError == EACCES || createError == EPERM) {
      SaveInPlace(lines.Bytes(), path, createError);
      return;
    }
    RaiseFCreateError(path, createError);
  }

  const bool written = WriteAll(file.Get(), lines.Bytes());
  // close can report a write that failed late (a full disk, a quota).
  if (close(file.Release()) != 0 || !written) {
    unlink(temporaryPath.c_str());
    RaiseWriteError();
  }
  if (rename(temporaryPath.c_str(), path.c_str()) != 0) {
    const int renameError = errno;
    unlink(temporaryPath.c_str());
    RaiseFCreateError(path, renameError);
  }
}

}  // namespace pagekit
