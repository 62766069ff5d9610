// The gateway's answer to held stations. The kernel redirects their new web connections here;
// the responder finds the station by the connection's source address, asks the engine what to
// say (an "Access denied!" page or the portal redirect), notes the address the station asked for
// and closes. One thread serves every connection; both their number and what is read of each
// request are bounded, and a connection lives a few seconds at most.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "qm/netfence/nft/enforcer.h"
#include "qm/netfence/nft/ruleset.h"

namespace qm::netfence::nft {

struct ResponderConfig {
  Ipv4 bind_address = 0;  // 0: every address of the gateway
  uint16_t port = 0;      // 0: any free port
  int max_connections = 256;
  size_t max_request = 8192;                // bytes read of one request, headers included
  std::chrono::milliseconds timeout{5000};  // a connection's whole life
};

struct HeldAnswer {
  StationSet standing = StationSet::Passing;
  std::string response;  // sent as it is; empty: the station has nothing to be told
};

struct ResponderHooks {
  // What the station at this address gets now. Called on the responder's thread.
  std::function<HeldAnswer(Ipv4 station)> answer;
  // A station that must log on asked for this address ("http://host/path", at most 511
  // characters); the engine keeps the first one to send the browser there after the logon.
  std::function<void(Ipv4 station, const std::string& url)> requested;
};

// What the responder makes of the head of a request.
struct RequestHead {
  bool complete = false;  // the empty line after the headers was seen
  std::string method;
  std::string target;  // as sent: "/path" or "http://host/path"
  std::string host;    // the Host header, trimmed
};
RequestHead ParseRequestHead(std::string_view data);

// The address the station asked for, or empty when the request does not name one cleanly.
// `original` / `original_port`: where the station was going before the redirect, used when the
// request has no Host header.
std::string RequestedUrl(const RequestHead& head, Ipv4 original, uint16_t original_port);

class Responder {
 public:
  Responder(ResponderConfig config, ResponderHooks hooks);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Binds and listens (in the network namespace of the calling thread) and starts serving.
  Status Start();
  void Stop();
  uint16_t port() const { return port_; }
  uint64_t answered() const { return answered_.load(); }

 private:
  void Serve();

  ResponderConfig config_;
  ResponderHooks hooks_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> answered_{0};
  std::thread thread_;
};

}  // namespace qm::netfence::nft
