// SPDX-License-Identifier: MIT
// A FUSE file system whose disk is a directory and whose daemon keeps the
// bytes written to a file in its own memory until that file is flushed
// (fsync): names, links and modes reach the disk at once, data only then.
// Flushing a directory or the whole file system puts nothing on the disk,
// as with a daemon that has no flush of its own for either. What the disk
// directory holds at any moment is what a power cut would leave, whatever
// the kernel flushes: a case copies it.
//   flush_each_file_fs DISK MOUNTPOINT [FUSE option...]
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::string disk;

std::string OnDisk(const char* path) { return disk + path; }

// The bytes written and not yet flushed, whole, by the file's inode on the
// disk (which a rename keeps).
std::map<ino_t, std::string> unflushed;

int Failed() { return -errno; }

ino_t InodeOf(int fd) {
  struct stat status = {};
  return fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// The file's bytes as the daemon has them: unflushed ones, else the disk's.
std::string& HeldBytes(int fd) {
  const ino_t inode = InodeOf(fd);
  const auto held = unflushed.find(inode);
  if (held != unflushed.end()) return held->second;
  std::string bytes;
  char chunk[65536];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, chunk, sizeof chunk, at);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
  return unflushed[inode] = std::move(bytes);
}

// Forgets what a name's file held, where the name was its last.
void ForgetIfLast(const std::string& path) {
  struct stat status = {};
  if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1) {
    unflushed.erase(status.st_ino);
  }
}

int GetAttr(const char* path, struct stat* status, fuse_file_info* /*file*/) {
  if (lstat(OnDisk(path).c_str(), status) != 0) return Failed();
  const auto held = unflushed.find(status->st_ino);
  if (held != unflushed.end()) status->st_size = static_cast<off_t>(held->second.size());
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
            fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
  DIR* directory = opendir(OnDisk(path).c_str());
  if (directory == nullptr) return Failed();
  while (const dirent* entry = readdir(directory)) {
    fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  closedir(directory);
  return 0;
}

int Open(const char* path, fuse_file_info* file) {
  const int fd = open(OnDisk(path).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Failed();
  file->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* file) {
  const int fd = open(OnDisk(path).c_str(),
                      O_RDWR | O_CREAT | O_CLOEXEC | (file->flags & (O_EXCL | O_TRUNC)), mode);
  if (fd < 0) return Failed();
  file->fh = static_cast<std::uint64_t>(fd);
  unflushed[InodeOf(fd)].clear();
  return 0;
}

int Read(const char* /*path*/, char* into, size_t size, off_t offset, fuse_file_info* file) {
  const std::string& bytes = HeldBytes(static_cast<int>(file->fh));
  const auto at = static_cast<std::size_t>(offset);
  if (at >= bytes.size()) return 0;
  const std::size_t count = std::min(size, bytes.size() - at);
  std::copy_n(bytes.data() + at, count, into);
  return static_cast<int>(count);
}

int Write(const char* /*path*/, const char* from, size_t size, off_t offset, fuse_file_info* file) {
  std::string& bytes = HeldBytes(static_cast<int>(file->fh));
  const auto at = static_cast<std::size_t>(offset);
  if (bytes.size() < at + size) bytes.resize(at + size);
  std::copy_n(from, size, bytes.data() + at);
  return static_cast<int>(size);
}

int Truncate(const char* path, off_t size, fuse_file_info* file) {
  const int fd =
      file != nullptr ? static_cast<int>(file->fh) : open(OnDisk(path).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Failed();
  HeldBytes(fd).resize(static_cast<std::size_t>(size));
  if (file == nullptr) close(fd);
  return 0;
}

// The one flush that reaches the disk.
int FlushFile(const char* /*path*/, int /*dataOnly*/, fuse_file_info* file) {
  const int fd = static_cast<int>(file->fh);
  const auto held = unflushed.find(InodeOf(fd));
  if (held == unflushed.end()) return 0;
  const std::string& bytes = held->second;
  if (ftruncate(fd, 0) != 0) return Failed();
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t put = pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (put < 0) return Failed();
    at += static_cast<std::size_t>(put);
  }
  if (fsync(fd) != 0) return Failed();
  unflushed.erase(held);
  return 0;
}

int FlushDirectory(const char* /*path*/, int /*dataOnly*/, fuse_file_info* /*file*/) { return 0; }

int Release(const char* /*path*/, fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  if ((flags & RENAME_NOREPLACE) == 0) ForgetIfLast(OnDisk(to));
  return renameat2(AT_FDCWD, OnDisk(from).c_str(), AT_FDCWD, OnDisk(to).c_str(), flags) == 0
             ? 0
             : Failed();
}

int Link(const char* from, const char* to) {
  return link(OnDisk(from).c_str(), OnDisk(to).c_str()) == 0 ? 0 : Failed();
}

int Unlink(const char* path) {
  ForgetIfLast(OnDisk(path));
  return unlink(OnDisk(path).c_str()) == 0 ? 0 : Failed();
}

int MakeDirectory(const char* path, mode_t mode) {
  return mkdir(OnDisk(path).c_str(), mode) == 0 ? 0 : Failed();
}

int RemoveDirectory(const char* path) { return rmdir(OnDisk(path).c_str()) == 0 ? 0 : Failed(); }

int ChangeMode(const char* path, mode_t mode, fuse_file_info* /*file*/) {
  return chmod(OnDisk(path).c_str(), mode) == 0 ? 0 : Failed();
}

int ChangeOwner(const char* path, uid_t user, gid_t group, fuse_file_info* /*file*/) {
  return lchown(OnDisk(path).c_str(), user, group) == 0 ? 0 : Failed();
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* /*file*/) {
  return utimensat(AT_FDCWD, OnDisk(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Failed();
}

int StatFs(const char* /*path*/, struct statvfs* status) {
  return statvfs(disk.c_str(), status) == 0 ? 0 : Failed();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DISK MOUNTPOINT [FUSE option...]\n", argv[0]);
    return 2;
  }
  disk = argv[1];
  fuse_operations operations = {};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.truncate = Truncate;
  operations.fsync = FlushFile;
  operations.fsyncdir = FlushDirectory;
  operations.release = Release;
  operations.rename = Rename;
  operations.link = Link;
  operations.unlink = Unlink;
  operations.mkdir = MakeDirectory;
  operations.rmdir = RemoveDirectory;
  operations.chmod = ChangeMode;
  operations.chown = ChangeOwner;
  operations.utimens = SetTimes;
  operations.statfs = StatFs;
  // One thread: the daemon's memory needs no lock. It goes into the
  // background once mounted, as the other FUSE drivers do.
  std::vector<char*> arguments = {argv[0], argv[2], const_cast<char*>("-s")};
  for (int k = 3; k < argc; ++k) arguments.push_back(argv[k]);
  return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
