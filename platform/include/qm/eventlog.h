// Event log: entries carry an event identifier (e.g. 0xC0000010) under a source ("Quellmark",
// "Portalsvc"). Goes to syslog when /dev/log exists, else one line per entry on standard error;
// $QUELLMARK_EVENTLOG_FILE sends entries to a file instead (tests read it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

enum class EventType { Error, Warning, Information };

struct EventEntry {
  std::string source;
  uint32_t id = 0;
  EventType type = EventType::Error;
  std::string text;
};

class EventLog {
 public:
  virtual ~EventLog() = default;
  virtual void Report(uint32_t id, EventType type, std::string_view text = {}) = 0;
  void Error(uint32_t id, std::string_view text = {}) { Report(id, EventType::Error, text); }
  void Info(uint32_t id, std::string_view text = {}) { Report(id, EventType::Information, text); }
};

// The sink the environment asks for (see above).
std::unique_ptr<EventLog> OpenEventLog(std::string source);
std::unique_ptr<EventLog> OpenFileEventLog(std::string source, std::string path);
std::unique_ptr<EventLog> OpenStderrEventLog(std::string source);
std::unique_ptr<EventLog> OpenSyslogEventLog(std::string source);

// "0xC0000010" form used in every sink.
std::string FormatEventId(uint32_t id);

// Keeps entries in memory; for tests.
class MemoryEventLog : public EventLog {
 public:
  explicit MemoryEventLog(std::string source = "Quellmark") : source_(std::move(source)) {}
  void Report(uint32_t id, EventType type, std::string_view text = {}) override;
  std::vector<EventEntry> Entries() const;
  bool Has(uint32_t id) const;
  void Clear();

 private:
  std::string source_;
  mutable std::mutex mu_;
  std::vector<EventEntry> entries_;
};

}  // namespace qm
