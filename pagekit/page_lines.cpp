#include "page_lines.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
  const auto seed = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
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

void PageLines::Clear() {
  bytes_.clear();
  count_ = 0;
}

void PageLines::Reserve(std::uint64_t totalBytes) {
  if (totalBytes <= bytes_.capacity()) return;
  if (totalBytes >= bytes_.max_size() || totalBytes > AvailableMemory()) RaiseOutOfMemory();
  bytes_.reserve(static_cast<std::size_t>(totalBytes));
}

std::uint64_t AvailableMemory() {
  return std::min(AddressSpaceLeft(), PhysicalMemoryAvailable());
}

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
