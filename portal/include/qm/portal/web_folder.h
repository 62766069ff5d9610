// The portal's web folder: static files resolved beneath one folder, never outside it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace qm::portal {

// An open file of the web folder; closes itself.
class WebFile {
 public:
  WebFile() = default;
  WebFile(int fd, uint64_t size, std::time_t modified)
      : fd_(fd), size_(size), modified_(modified) {}
  WebFile(WebFile&& other) noexcept { *this = std::move(other); }
  WebFile& operator=(WebFile&& other) noexcept;
  WebFile(const WebFile&) = delete;
  WebFile& operator=(const WebFile&) = delete;
  ~WebFile();

  explicit operator bool() const { return fd_ >= 0; }
  int Handle() const { return fd_; }
  uint64_t Size() const { return size_; }
  std::time_t Modified() const { return modified_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::time_t modified_ = 0;
};

// Holds the folder open for the life of the process: names resolve against it without the
// process's current directory, component by component, never following a link.
class WebFolder {
 public:
  explicit WebFolder(std::string path);
  WebFolder(const WebFolder&) = delete;
  WebFolder& operator=(const WebFolder&) = delete;
  ~WebFolder();

  bool IsOpen() const { return dirfd_ >= 0; }
  const std::string& Path() const { return path_; }
  int Handle() const { return dirfd_; }

 private:
  std::string path_;
  int dirfd_ = -1;
};

// The static file a request path names: one leading "/" dropped, "/" and "\" both separating
// folders, no decoding. A folder (or a name that may not be opened) is tried once more as
// "<name>/default.htm". Names with a ".." component, absolute names, links and anything that is
// not a plain file count as not found.
WebFile OpenWebFile(const WebFolder& folder, std::string_view path);

}  // namespace qm::portal
