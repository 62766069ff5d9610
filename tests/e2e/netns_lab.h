// The end-to-end harness: a lab of network namespaces built by scripts/netns.sh (two stations,
// the gateway, an upstream web server), commands run in its nodes with a time limit, and small
// servers that live inside a node. Every lab has a name of its own, so parallel tests never
// meet, and it is removed when the object dies; labs left by a crashed run are removed by the
// next one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::e2e {

struct CommandResult {
  int status = -1;     // exit code; -1: could not run, killed, or over its time limit
  std::string output;  // standard output and standard error together
  bool ok() const { return status == 0; }
};

// Runs a program (no shell) and collects its output; past `limit` it is killed.
CommandResult Run(const std::vector<std::string>& argv,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

// Nodes of a lab.
inline constexpr const char* kSta1 = "sta1";
inline constexpr const char* kSta2 = "sta2";
inline constexpr const char* kGateway = "gw";
inline constexpr const char* kUpstream = "up";

class NetnsLab {
 public:
  // Why no lab can be built here, or "" when one can (root, `ip netns`, python3).
  static std::string Unavailable();

  NetnsLab();
  ~NetnsLab();
  NetnsLab(const NetnsLab&) = delete;
  NetnsLab& operator=(const NetnsLab&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& id() const { return id_; }

  // Values printed by `netns.sh env` (QM_STA1, QM_UP, QM_LAN_IF, QM_STA1_MAC, ...).
  std::string Get(const std::string& key) const;
  std::string Namespace(const std::string& node) const { return "qm-" + id_ + "-" + node; }

  // Runs a program in a node.
  CommandResult Exec(const std::string& node, std::vector<std::string> argv,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // A shell command line in a node.
  CommandResult Shell(const std::string& node, const std::string& line,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Body of an HTTP GET from a node ("" and status != 0 when it fails or times out).
  CommandResult Fetch(const std::string& node, const std::string& url,
                      std::chrono::milliseconds limit = std::chrono::seconds(2)) const;

  static std::string ScriptPath();

 private:
  std::string id_;
  std::string error_;
  std::map<std::string, std::string> env_;
};

// Moves the calling thread into a namespace of the lab until it goes out of scope. Sockets and
// netlink handles made meanwhile belong to that namespace for good.
class InsideNode {
 public:
  InsideNode(const NetnsLab& lab, const std::string& node);
  ~InsideNode();
  InsideNode(const InsideNode&) = delete;
  InsideNode& operator=(const InsideNode&) = delete;
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

// Small servers for checks, bound inside a node. Each answers or counts on its own thread.
class TcpBanner {
 public:
  // Accepts on `port`, writes `banner` to each connection and closes it.
  TcpBanner(const NetnsLab& lab, const std::string& node, uint16_t port, std::string banner);
  ~TcpBanner();
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::string banner_;
  std::thread thread_;
};

class UdpEcho {
 public:
  // Answers every datagram to `port` with the same bytes and counts them per source address.
  UdpEcho(const NetnsLab& lab, const std::string& node, uint16_t port);
  ~UdpEcho();
  bool ok() const { return fd_ >= 0; }
  int CountFrom(const std::string& source) const;

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, int> counts_;
  std::thread thread_;
};

// Sends one datagram from a node (from `source` when given, an address the node holds) and
// waits for any answer.
bool UdpRoundTrip(const NetnsLab& lab, const std::string& node, const std::string& to,
                  uint16_t port, std::chrono::milliseconds wait = std::chrono::milliseconds(700),
                  const std::string& source = "");

}  // namespace qm::e2e
