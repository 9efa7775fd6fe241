// SPDX-License-Identifier: MIT
#include "scratch_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const fs::path& suffix) {
  // Under the system's temporary folder (TMPDIR on POSIX), a name no other
  // test takes at the same moment.
  std::random_device random;
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("cannot make a scratch folder");
    char name[32];
    std::snprintf(name, sizeof name, "kwadrel-test-%08x", random());
    fs::path candidate = fs::temp_directory_path() / name;
    candidate += suffix;
    if (fs::create_directory(candidate)) path_ = candidate;
  }
  // Reachable by the unprivileged user that some tests run as.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests leave read-only directories behind; open them up before removal.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_symlink(ignored)) continue;
    // Directories to be entered, and files (read-only ones, on Windows) to
    // be removed.
    fs::permissions(it->path(),
                    it->is_directory(ignored) ? fs::perms::owner_all : fs::perms::owner_write,
                    fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void ScratchDir::WriteFile(const std::string& name, const std::string& bytes) const {
  WriteWholeFile(path_ / name, bytes);
}

void WriteWholeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string ScratchDir::ReadFile(const std::string& name) const {
  return ReadWholeFile(path_ / name);
}

std::string ScratchDir::Listing() const { return ListingOf(path_); }

std::string ScratchDir::ListingOf(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  std::string listing;
  for (const auto& name : names) listing += name + "\n";
  return listing;
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The system's reason, which tells a file that is not there from a file
  // system that has failed.
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

WorkingDirectory::WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) {
  fs::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

}  // namespace testing_support
