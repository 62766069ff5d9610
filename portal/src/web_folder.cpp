/*
 * Maps request paths to open regular files inside a web folder that is held open as a directory
 * descriptor. TryOpen walks each path component with openat and refuses symlinks, dot-dot pieces
 * and absolute names. It reports when a name hit a folder, and OpenWebFile then retries once with
 * default.htm appended. WebFile and WebFolder each close the descriptor they own when destroyed,
 * and WebFile also closes its own when moved over.
 */
#include "qm/portal/web_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qm::portal {

WebFile& WebFile::operator=(WebFile&& other) noexcept {
  if (this != &other) {
    // Releases this object's own descriptor before taking the other's. The source is left at -1,
    // so its destructor does not close the moved descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    modified_ = other.modified_;
    other.fd_ = -1;
  }
  return *this;
}

WebFile::~WebFile() {
  if (fd_ >= 0) ::close(fd_);
}

WebFolder::WebFolder(std::string path) : path_(std::move(path)) {
  if (!path_.empty()) dirfd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

WebFolder::~WebFolder() {
  if (dirfd_ >= 0) ::close(dirfd_);
}

namespace {

enum class Outcome { Found, NotFound, TryDefault };

struct Attempt {
  Outcome outcome = Outcome::NotFound;
  WebFile file;
};

Attempt TryOpen(int root, std::string_view name) {
  Attempt a;
  if (root < 0) return a;
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return a;  // absolute

  std::vector<std::string> parts;
  size_t start = 0;
  // The <= lets the loop see the empty piece after a trailing separator. "a//b/" yields the parts
  // a and b, then start passes the size and the loop ends.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // A single dot-dot piece rejects the whole name, so no path can climb above the folder.
    if (part == "..") return a;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  const bool folder_named = !name.empty() && (name.back() == '/' || name.back() == '\\');
  if (parts.empty()) {
    a.outcome = Outcome::TryDefault;  // the folder itself
    return a;
  }

  int dir = root;
  auto close_dir = [&] {
    // Only descriptors opened here are closed; the caller's root stays open.
    if (dir != root) ::close(dir);
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next =
        ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close_dir();
    if (next < 0) return a;
    dir = next;
  }
  // O_NONBLOCK keeps a fifo from holding the thread; reads of plain files ignore it.
  const int fd = ::openat(dir, parts.back().c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // errno is saved first because close_dir may change it.
  const int err = errno;
  close_dir();
  if (fd < 0) {
    // Permission denied or a directory sends the caller to try default.htm; any other error is a
    // plain miss.
    if (err == EACCES || err == EISDIR) a.outcome = Outcome::TryDefault;
    return a;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return a;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    a.outcome = Outcome::TryDefault;
    return a;
  }
  // A name ending in a separator must be a folder, so a regular file named that way counts as
  // missing, as do fifos and devices.
  if (!S_ISREG(st.st_mode) || folder_named) {
    ::close(fd);
    return a;
  }
  a.outcome = Outcome::Found;
  a.file = WebFile(fd, static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec);
  return a;
}

}  // namespace

WebFile OpenWebFile(const WebFolder& folder, std::string_view path) {
  std::string name(path);
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  Attempt first = TryOpen(folder.Handle(), name);
  if (first.outcome != Outcome::TryDefault) return std::move(first.file);
  // "docs" becomes "docs/default.htm", "docs/" becomes "docs/default.htm", and an empty name
  // becomes "default.htm".
  if (!name.empty() && name.back() != '/' && name.back() != '\\') name += '/';
  name += "default.htm";
  Attempt second = TryOpen(folder.Handle(), name);
  if (second.outcome == Outcome::Found) return std::move(second.file);
  // A second TryDefault, such as a folder named default.htm, is not retried.
  return {};
}

}  // namespace qm::portal
