// The portal's listener: one listening socket, connections served at once up to a bound, and the
// settings it is started with.
//
// A connection waits in a waiting room, which costs a descriptor and no thread, until the head of
// its request has arrived; then it goes to a ConnectionThread. At most
// `max_connections` ConnectionThreads exist; beyond them, ready connections queue, and beyond the
// descriptor budget new connections stay in the listen backlog. An idle client is dropped after
// 10 seconds, a slow one when its request has not arrived whole within 10 seconds of its
// connection.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qm/eventlog.h"
#include "qm/portal/blocking_socket.h"
#include "qm/portal/request.h"

namespace qm {
class SettingsStore;
}

namespace qm::portal {

inline constexpr std::string_view kPathValue = "path";
inline constexpr std::string_view kPortValue = "authport";
inline constexpr std::string_view kMaxConnectionsValue = "AuthConnections";
inline constexpr uint16_t kDefaultPort = 8080;
inline constexpr unsigned kDefaultMaxConnections = 64;

struct PortalSettings {
  std::string web_folder;  // "path"; empty: the installed web folder
  uint16_t port = kDefaultPort;
  unsigned max_connections = kDefaultMaxConnections;
};

// Reads "path", "authport" (leading digits, modulo 65536) and "AuthConnections" from the settings
// root key; what is missing keeps its default.
PortalSettings LoadPortalSettings(const SettingsStore& store);
// The folder used when "path" is empty: the installed one (it holds web/), or for a program run
// from its build tree the copy beside it.
std::string DefaultWebFolder();

// Where diagnostic lines go. The service hands none.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;
  virtual void Append(std::string_view line) = 0;
};

// Keeps the lines in memory (interactive hosts, tests).
class StringSink : public DiagnosticSink {
 public:
  void Append(std::string_view line) override;
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Appends "WINSOCK ERROR--<prefix> <error text, at most 48 characters> -- <GMT time>\r\n".
void LogSocketError(DiagnosticSink* sink, std::string_view prefix,
                    const CBlockingSocketException& e);

class Listener {
 public:
  // `events` writes under the service's own source.
  Listener(PortalSettings settings, const PortalContext& ctx, EventLog& events,
           DiagnosticSink* sink = nullptr);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Binds the port on every interface and listens. On failure an error event names the port and
  // the reason, and false is returned.
  bool Open();
  // The port listened on (the one the system chose when the settings asked for 0).
  uint16_t Port() const { return port_; }

  // Opens the socket unless Open did, then accepts and serves until StopListener; returns when
  // every connection thread has ended. False when the socket could not be opened.
  bool StartListener();
  // Asks StartListener to return: accepting ends at once, idle connections are dropped, requests
  // being served get a short grace period before their sockets are shut down. Any thread.
  void StopListener();

  // Connections the process holds right now (waiting, queued, served); for tests.
  size_t OpenConnections() const;
  size_t ConnectionThreads() const;

 private:
  struct Pending {
    std::unique_ptr<CHttpBlockingSocket> conn;
    sockaddr_in peer{};
    std::chrono::steady_clock::time_point accepted;
  };

  void AcceptLoop();
  void WaitingRoom();
  void ConnectionThread();
  void Dispatch(Pending p);  // mu_ held
  void Drop(Pending& p, const char* label);
  void Release();  // one connection less
  void ReportAcceptFailure(const CBlockingSocketException& e);
  void Teardown();

  PortalSettings settings_;
  PortalContext ctx_;
  EventLog& events_;
  DiagnosticSink* sink_;

  CBlockingSocket listen_;
  uint16_t port_ = 0;
  size_t max_open_ = 0;
  int wake_fd_ = -1;   // eventfd: new guests for the waiting room, or the stop
  int epoll_fd_ = -1;  // the waiting room's

  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable work_cv_;  // ready connections, stop
  std::condition_variable room_cv_;  // a connection ended, stop
  std::deque<Pending> ready_;
  std::vector<Pending> arriving_;    // for the waiting room
  std::unordered_set<int> serving_;  // duplicates of the served connections, for the stop
  std::vector<std::thread> workers_;
  size_t idle_workers_ = 0;
  size_t open_ = 0;
  std::thread waiting_room_;
  std::chrono::steady_clock::time_point last_accept_report_{};
};

}  // namespace qm::portal
