// The pid file between the service host (writer) and the process backend (reader), and what
// /proc says about the pid it names.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "qm/service_control.h"

namespace qm {

namespace si = service_internal;

namespace {

// Run folder used when neither a run_dir argument nor a non-empty environment variable gives one;
// DefaultRunDir picks between them.
constexpr std::string_view kDefaultRunDir = "/run/quellmark";

// Gives the word written after the pid. ReadPidFile accepts exactly these three words, so a new
// state needs a word here and a matching branch there. The return after the switch is reached only
// for a value outside the enum.
std::string_view StateWord(PidFileState s) {
  switch (s) {
    case PidFileState::Starting:
      return "starting";
    case PidFileState::Running:
      return "running";
    case PidFileState::Stopping:
      return "stopping";
  }
  return "starting";
}

// Reads at most `limit` bytes of a small file; false when it cannot be opened.
bool ReadSmallFile(const std::string& path, size_t limit, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[256];
  // Reads in chunks of at most 256 bytes and stops at limit even when the file is longer. Short
  // reads are looped until end of file or limit.
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    // An interrupted read is retried. End of file (0) or any other error ends the loop, and the
    // function still returns true with whatever was read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Strips trailing newline, carriage return and space only. Leading blanks stay, which is why " 17
// running" later fails, since its space is at index 0.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// An empty variable counts as unset, so the built-in folder is used.
std::string DefaultRunDir() {
  const char* dir = std::getenv("QUELLMARK_RUN_DIR");
  return dir && *dir ? std::string(dir) : std::string(kDefaultRunDir);
}

// Falls back to DefaultRunDir only for an empty run_dir. The name is not checked here, so callers
// validate it first; ("/tmp/r", "svc") gives "/tmp/r/svc.pid".
std::string PidFilePath(std::string_view run_dir, std::string_view name) {
  std::string dir = run_dir.empty() ? DefaultRunDir() : std::string(run_dir);
  return dir + "/" + std::string(name) + ".pid";
}

// The name becomes part of a path and of systemctl arguments. A leading '-' would read as an
// option and a leading '.' allows ".." or hidden files, and '/' never passes the character test.
// For example, "../escape" fails on its first character.
bool IsValidServiceName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name[0] == '-' || name[0] == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return true;
}

// Writes to a unique temporary file in the same folder, then renames it over the pid file. A
// reader therefore sees the old line or the whole new one, never part of a line. On any failure
// the temporary file is unlinked and why gets the path and the errno text.
bool WritePidFile(std::string_view run_dir, std::string_view name, pid_t pid, PidFileState state,
                  std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (!IsValidServiceName(name)) return fail("not a service name: " + std::string(name));
  const std::string dir = run_dir.empty() ? DefaultRunDir() : std::string(run_dir);
  std::string reason;
  if (!si::MakeDirs(dir, &reason)) return fail(dir + ": " + reason);
  const std::string path = PidFilePath(dir, name);
  // For example, pid 4321 with Running gives "4321 running\n".
  const std::string text = std::to_string(pid) + " " + std::string(StateWord(state)) + "\n";
  std::string tmp = path + ".XXXXXX";
  // mkostemp overwrites the six X's in tmp itself with a unique suffix, hence the mutable
  // tmp.data().
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  // Readable by every account: a console that is not root asks too.
  ::fchmod(fd, 0644);
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  // errno from the write loop is saved before close can change it. A close error counts only when
  // the writes themselves succeeded.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // rename within one folder replaces an existing pid file in one step, which is what keeps
  // readers from seeing a half-written line.
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(path + ": " + std::strerror(err));
  }
  return true;
}

// Only "<digits> <word>" passes, after trailing blanks are trimmed; anything else gives nullopt.
// Reading at most 64 bytes keeps a large file from being loaded.
std::optional<PidFileContent> ReadPidFile(std::string_view run_dir, std::string_view name) {
  if (!IsValidServiceName(name)) return std::nullopt;
  std::string text;
  if (!ReadSmallFile(PidFilePath(run_dir, name), 64, text)) return std::nullopt;
  text = Trimmed(std::move(text));
  const size_t space = text.find(' ');
  // The pid needs 1 to 10 digits. A space at 0 means no digits and npos means no word. For
  // example, "99999999999 running" has its space at index 11 and is refused before its digits
  // could overflow.
  if (space == 0 || space == std::string::npos || space > 10) return std::nullopt;
  long long pid = 0;
  for (size_t i = 0; i < space; ++i) {
    // Only decimal digits pass, so "x17" and "-5" stop here.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    pid = pid * 10 + (text[i] - '0');
  }
  // 0 and negative numbers would name process groups to kill().
  if (pid <= 0 || pid > 0x3fffffff) return std::nullopt;
  PidFileContent content;
  content.pid = static_cast<pid_t>(pid);
  // The word must match exactly; any extra text after it, such as "running x", fails.
  const std::string_view word = std::string_view(text).substr(space + 1);
  if (word == "starting")
    content.state = PidFileState::Starting;
  else if (word == "running")
    content.state = PidFileState::Running;
  else if (word == "stopping")
    content.state = PidFileState::Stopping;
  else
    return std::nullopt;
  return content;
}

// Only a certain match counts: Other, OtherByName and Gone all give false.
bool ProcessRunsProgram(pid_t pid, std::string_view program) {
  return si::CheckPid(pid, program) == si::PidCheck::Service;
}

namespace service_internal {

// Checks in order: the run state in stat (zombie or dead gives Gone), then the base name of
// /proc/PID/exe, then the 15-character comm when exe cannot be read. Only the file name is
// compared, so a program of that name in any folder matches.
PidCheck CheckPid(pid_t pid, std::string_view program) {
  if (pid <= 0) return PidCheck::Gone;
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat("/proc/self", &st) != 0) {
    // No /proc: all that can be told is whether the pid lives.
    return ::kill(pid, 0) == 0 || errno == EPERM ? PidCheck::Service : PidCheck::Gone;
  }
  std::string stat_text;
  if (!ReadSmallFile(proc + "/stat", 1024, stat_text)) return PidCheck::Gone;
  // "PID (comm) S ...": the command name may itself hold ") ", so take the last one.
  const size_t close = stat_text.rfind(") ");
  // A missing ") " or nothing after it gives Gone rather than a guess.
  if (close == std::string::npos || close + 2 >= stat_text.size()) return PidCheck::Gone;
  const char run_state = stat_text[close + 2];
  if (run_state == 'Z' || run_state == 'X') return PidCheck::Gone;

  char buf[4096];
  ssize_t n = ::readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string exe(buf, static_cast<size_t>(n));
    // A program replaced on disk while it runs (a rebuild, a package upgrade).
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted))
      exe.resize(exe.size() - kDeleted.size());
    // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole link is taken as the
    // base name.
    const std::string base = exe.substr(exe.rfind('/') + 1);
    return base == program ? PidCheck::Service : PidCheck::Other;
  }
  // Other readlink errors, such as no permission, fall through to the comm check below.
  if (errno == ENOENT) return PidCheck::Gone;  // ended meanwhile, or a kernel thread
  // Another user's process: its command name (the program's file name, cut to 15 characters).
  std::string comm;
  if (!ReadSmallFile(proc + "/comm", 64, comm)) return PidCheck::Gone;
  comm = Trimmed(std::move(comm));
  return comm == program.substr(0, 15) ? PidCheck::Service : PidCheck::OtherByName;
}

// Makes the parent first by recursion, then this level. A component that exists but is not a
// folder fails. For example, with "plain" a file, stat of "plain/run" fails, the recursion reaches
// "plain" and reports "not a folder".
bool MakeDirs(const std::string& path, std::string* why) {
  if (path.empty()) {
    if (why) *why = "no folder";
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    if (why) *why = "not a folder";
    return false;
  }
  const size_t slash = path.find_last_of('/');
  // slash > 0 stops the recursion at the root of an absolute path. A relative path stops at its
  // first component, which mkdir then makes.
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), why))
    return false;
  if (::mkdir(path.c_str(), 0755) != 0) {
    if (errno == EEXIST) return true;  // made by someone else meanwhile
    if (why) *why = std::strerror(errno);
    return false;
  }
  ::chmod(path.c_str(), 0755);
  return true;
}

// Gives an empty string on any readlink failure, not only when /proc is absent.
std::string SelfExecutable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace service_internal
}  // namespace qm
