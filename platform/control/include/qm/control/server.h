// The gateway's side of the control interface: listens on the Unix-domain socket (and, when
// configured, on a TCP port for station agents), checks every caller, and hands each call to the
// implementation of its class that the gateway registered.
//
//   ControlServer server(options, eventlog);
//   server.Register(remote_admin_impl);   // IRemoteAdmin&
//   server.Register(auth_server_impl);    // IAuthServer&
//   server.Register(user_agent_impl);     // IUserAgent&
//   if (!server.Start(&error)) ...        // listening; calls run on the server's workers
//   ...
//   server.Stop();                        // before the implementations go away
//
// Calls arrive on several worker threads at once: implementations take their own locks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qm/control/config.h"
#include "qm/control/interfaces.h"
#include "qm/control/wire.h"

namespace qm {
class EventLog;
}

namespace qm::control {

// Event identifiers of the control interface.
inline constexpr uint32_t kEventCallRefused = 0xC0000060;   // a caller was refused (warning)
inline constexpr uint32_t kEventListenFailed = 0xC0000061;  // the server could not listen (error)

// Host-name resolution used to check a station agent: the first IPv4 address of a name, dotted.
// Injectable so the check can be tested without a name service.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  virtual std::optional<std::string> ResolveIPv4(std::string_view name) const = 0;
};
// getaddrinfo for IPv4.
class SystemResolver : public HostResolver {
 public:
  std::optional<std::string> ResolveIPv4(std::string_view name) const override;
};

struct ServerOptions {
  std::string socket_path = std::string(kDefaultSocketPath);
  AllowList allow;
  uint16_t agent_port = 0;  // 0: UserAgent is not offered on TCP
  std::string agent_address = std::string(kDefaultAgentAddress);
  bool agent_enabled = false;  // with agent_port 0 here, the kernel picks a port (tests)
  unsigned workers = 4;
  unsigned max_connections = 64;
  size_t max_message = kMaxMessage;
  // A message must arrive whole within this time of its first byte.
  std::chrono::milliseconds read_timeout{5000};
  // An idle connection is closed after this time; clients connect again.
  std::chrono::milliseconds idle_timeout{60000};
  // An answer must be taken by the caller within this time.
  std::chrono::milliseconds write_timeout{5000};
  // At most this many refusal events per minute; the rest are counted in the next one.
  unsigned refusal_events_per_minute = 20;

  // From the settings (socket, allow-list, agent port and address); problems go to *errors.
  static ServerOptions FromSettings(const ControlSettings& s, std::vector<std::string>* errors);
};

struct ServerStats {
  uint64_t accepted = 0;       // connections taken
  uint64_t rejected_busy = 0;  // connections turned away because the server was full
  uint64_t calls = 0;          // calls handed to an implementation
  uint64_t refused = 0;        // calls refused (caller not allowed)
  uint64_t malformed = 0;      // messages that were not valid requests
  uint64_t timed_out = 0;      // connections closed for a stalled message or answer
  uint64_t open = 0;           // connections open now
};

class ControlServer {
 public:
  ControlServer(ServerOptions options, EventLog& log,
                std::shared_ptr<const HostResolver> resolver = nullptr);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Register before Start; the implementations must outlive Stop. A class without an
  // implementation answers Unavailable.
  void Register(IRemoteAdmin& impl);
  void Register(IAuthServer& impl);
  void Register(IUserAgent& impl);

  // Creates the socket (its folder when missing; a stale socket file is replaced, a live one or a
  // file that is not a socket is not), the TCP listener when enabled, and the threads. False with
  // *error (and an event) when it cannot listen.
  bool Start(std::string* error = nullptr);
  // Closes the listeners and every connection, waits for running calls, removes the socket file.
  void Stop();
  bool Running() const;

  // The TCP port actually bound (when the kernel chose it); 0 when TCP is off.
  uint16_t AgentPort() const;
  ServerStats Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::control
