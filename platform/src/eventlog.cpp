/*
 * Writes numbered events to one of three sinks chosen when the log is opened: a file opened for
 * appending, standard error, or the system log. Each line-based entry carries a local timestamp,
 * the source, a type word, the id in hexadecimal and the text flattened onto one line.
 * OpenEventLog takes a file named by an environment variable first, then syslog when /dev/log is a
 * socket, and standard error otherwise. MemoryEventLog instead keeps entries in a vector behind a
 * mutex, so they can be read back, searched and cleared.
 */
#include "qm/eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace qm {

namespace {

// A value outside the three listed enumerators falls through the switch and is reported as
// "error".
const char* TypeName(EventType type) {
  switch (type) {
    case EventType::Error:
      return "error";
    case EventType::Warning:
      return "warning";
    case EventType::Information:
      return "information";
  }
  return "error";
}

// Local time with its offset, e.g. 2024-03-01T12:00:05+01:00.
std::string IsoNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  // strftime returns 0 when the text does not fit, leaving s empty so no colon is inserted.
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s(buf, n);
  // %z gives the offset without a colon, e.g. +0100; inserting one before the last two characters
  // makes it +01:00.
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

// One entry is one line: a text with line breaks would split it.
std::string OneLine(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

std::string FormatLine(const std::string& source, uint32_t id, EventType type,
                       std::string_view text) {
  std::string line = IsoNow() + " " + source + " " + TypeName(type) + " " + FormatEventId(id);
  if (!text.empty()) line += " " + OneLine(text);
  line += "\n";
  return line;
}

// One write() per entry: with O_APPEND the kernel places each whole line at the end, so entries
// of several threads and processes never interleave.
void WriteLine(int fd, const std::string& line) {
  // A short write leaves done behind the end, so the loop writes the remainder; EINTR retries, and
  // any other failure or a zero-byte write gives up the rest of the entry.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

class StderrEventLog : public EventLog {
 public:
  explicit StderrEventLog(std::string source) : source_(std::move(source)) {}
  void Report(uint32_t id, EventType type, std::string_view text) override {
    // No descriptor is owned here, so nothing is closed on destruction.
    WriteLine(STDERR_FILENO, FormatLine(source_, id, type, text));
  }

 private:
  std::string source_;
};

class FileEventLog : public EventLog {
 public:
  FileEventLog(std::string source, std::string path)
      : source_(std::move(source)), path_(std::move(path)) {
    // The mode applies only when the file is created here.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      // Entries still go somewhere: standard error, after saying why.
      WriteLine(STDERR_FILENO, FormatLine(source_, 0, EventType::Warning,
                                          "event log file " + path_ + ": " + std::strerror(errno) +
                                              "; using standard error"));
    }
  }
  ~FileEventLog() override {
    if (fd_ >= 0) ::close(fd_);
  }
  void Report(uint32_t id, EventType type, std::string_view text) override {
    // fd_ stays -1 after a failed open, so every entry of this log then goes to standard error.
    WriteLine(fd_ >= 0 ? fd_ : STDERR_FILENO, FormatLine(source_, id, type, text));
  }

 private:
  std::string source_;
  std::string path_;
  int fd_ = -1;
};

class SyslogEventLog : public EventLog {
 public:
  explicit SyslogEventLog(std::string source) : source_(std::move(source)) {}
  void Report(uint32_t id, EventType type, std::string_view text) override {
    // Information and any other type map to LOG_INFO.
    int priority = type == EventType::Error     ? LOG_ERR
                   : type == EventType::Warning ? LOG_WARNING
                                                : LOG_INFO;
    std::string message = FormatEventId(id);
    if (!text.empty()) message += " " + OneLine(text);
    // openlog's ident is process-wide and kept by pointer: switch it under a lock so that two
    // sources in one process each log under their own name.
    static std::mutex mu;
    static std::string ident;
    std::lock_guard lk(mu);
    if (ident != source_) {
      closelog();
      ident = source_;
      openlog(ident.c_str(), LOG_PID, LOG_DAEMON);
    }
    syslog(priority, "%s", message.c_str());
  }

 private:
  std::string source_;
};

}  // namespace

std::string FormatEventId(uint32_t id) {
  char buf[16];
  // Always eight upper-case digits, e.g. id 26 gives 0x0000001A.
  std::snprintf(buf, sizeof buf, "0x%08X", id);
  return buf;
}

std::unique_ptr<EventLog> OpenFileEventLog(std::string source, std::string path) {
  return std::make_unique<FileEventLog>(std::move(source), std::move(path));
}

std::unique_ptr<EventLog> OpenStderrEventLog(std::string source) {
  return std::make_unique<StderrEventLog>(std::move(source));
}

std::unique_ptr<EventLog> OpenSyslogEventLog(std::string source) {
  return std::make_unique<SyslogEventLog>(std::move(source));
}

std::unique_ptr<EventLog> OpenEventLog(std::string source) {
  const char* file = std::getenv("QUELLMARK_EVENTLOG_FILE");
  // An empty variable counts as unset.
  if (file && *file) return OpenFileEventLog(std::move(source), file);
  struct stat st {};
  // Checking for a socket avoids logging into nothing on systems without a syslog daemon
  // listening.
  if (::stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode))
    return OpenSyslogEventLog(std::move(source));
  return OpenStderrEventLog(std::move(source));
}

void MemoryEventLog::Report(uint32_t id, EventType type, std::string_view text) {
  std::lock_guard lk(mu_);
  // Each entry records this log's source alongside the caller's values.
  entries_.push_back(EventEntry{source_, id, type, std::string(text)});
}

std::vector<EventEntry> MemoryEventLog::Entries() const {
  std::lock_guard lk(mu_);
  // Returns a copy taken under the lock, so callers can walk it while other threads keep
  // reporting.
  return entries_;
}

bool MemoryEventLog::Has(uint32_t id) const {
  std::lock_guard lk(mu_);
  for (const EventEntry& e : entries_)
    if (e.id == id) return true;
  return false;
}

void MemoryEventLog::Clear() {
  std::lock_guard lk(mu_);
  entries_.clear();
}

}  // namespace qm
