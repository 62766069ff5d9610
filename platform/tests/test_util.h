// Small helpers shared by the platform tests: a scratch folder and whole-file reads and writes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace qm::test {

class TempDir {
 public:
  // Uses $TMPDIR unless it is unset or empty, else /tmp. mkdtemp fills in the XXXXXX inside tmpl's
  // own buffer, so tmpl ends up holding the created folder's name. A failed creation throws, so no
  // object exists without a folder.
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qm-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  // Errors go into ec and are dropped, so the destructor never throws while it removes the folder
  // and everything in it.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so that only one object removes each folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  // Binary mode returns the bytes unchanged.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  // trunc replaces any earlier content, and write errors are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace qm::test
