// Shared pieces of the portal tests: a scripted gateway, a web folder of the test's own, a
// listener on a loopback port, and a client that talks raw HTTP to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qm/eventlog.h"
#include "qm/portal/auth_client.h"
#include "qm/portal/listener.h"
#include "qm/portal/web_folder.h"

namespace qm::portal::test {

// Builds the scaffolding the portal tests run on. FakeGateway stands in for PortalGateway: it
// returns whatever codes a test has stored in its public fields and logs each call as a
// GatewayCall under a mutex, because the listener's thread makes the calls while the test thread
// reads the log. TempDir and CopyWebFolder give each test its own copy of the web folder.
// RunningPortal wires a WebFolder, an AuthClient over the fake gateway, and a Listener together,
// then serves on a background thread. The client helpers connect, send a raw request, read until
// the server closes, then split the bytes into head and body and pick out headers.
struct GatewayCall {
  std::string method;
  std::string login, pwd, ip;
};

// Answers with the codes it is given and remembers every call.
class FakeGateway : public PortalGateway {
 public:
  // When false, each gateway method still records its call, then returns false and leaves its
  // out-parameters untouched. This is how tests script an unreachable gateway.
  bool reachable = true;
  // Tests set these between requests, and a request reads them as they stand at that moment.
  int check_user = access::kBadLogin;
  std::string url;  // written into szURL on AuthCheckUser
  int get_info = info::kBadLogin;
  UserInfo info;
  int ip_status = ipstatus::kNotLoggedOn;
  int logout = logout::kLoggedOut;

  bool AuthCheckUser(const std::string& szLogin, const std::string& szPwd, std::string& szURL,
                     int& nAccess, const std::string& szIpAddr) override {
    // The call is recorded before the reachability check, so calls to an unreachable gateway still
    // show up in Calls().
    Record({"AuthCheckUser", szLogin, szPwd, szIpAddr});
    if (!reachable) return false;
    szURL = url;
    nAccess = check_user;
    return true;
  }
  bool GetInfo(const std::string& szLogin, const std::string& szPwd, UserInfo& out,
               int& nAccess) override {
    // GetInfo receives no address, so the recorded ip is empty and tests skip the ip check for it.
    Record({"GetInfo", szLogin, szPwd, ""});
    if (!reachable) return false;
    out = info;
    nAccess = get_info;
    return true;
  }
  bool CheckIPStatus(const std::string& szIpAddr, int& nStatus) override {
    Record({"CheckIPStatus", "", "", szIpAddr});
    if (!reachable) return false;
    nStatus = ip_status;
    return true;
  }
  bool AuthLogOut(const std::string& szLogin, const std::string& szPwd, const std::string& szIpAddr,
                  int& nStatus) override {
    Record({"AuthLogOut", szLogin, szPwd, szIpAddr});
    if (!reachable) return false;
    nStatus = logout;
    return true;
  }

  std::vector<GatewayCall> Calls() const {
    // Returns a copy taken under the lock, so a test can inspect it while the listener thread
    // keeps recording.
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  void Record(GatewayCall c) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(c));
  }
  mutable std::mutex mu_;
  std::vector<GatewayCall> calls_;
};

// A fresh folder under the test's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qm_portal_XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why it is given the string's
    // writable buffer; path_ takes the name it returns.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  // Missing parent folders are created first, so a test can write into a subfolder such as web/
  // before it exists; binary mode keeps the bytes exactly as later compared.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installation's web folder copied under root/web, as the settings' "path" names root.
inline void CopyWebFolder(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "web");
  // QM_PORTAL_WEB_SOURCE comes from the build; overwrite_existing makes a copy over an existing
  // one replace files instead of failing.
  std::filesystem::copy(
      QM_PORTAL_WEB_SOURCE, root / "web",
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// Connects to 127.0.0.1:port.
inline int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection gives -1, which Exchange turns into an empty Reply with closed false.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE in the test process. send
    // may take only part of the data, so the sent prefix is dropped and the rest retried; an error
    // or zero stops quietly and leaves the reply to show what happened.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

struct Reply {
  std::string bytes;
  bool closed = false;  // the server closed within the time allowed
};

// Reads until the server closes or `limit` passes.
inline Reply ReadUntilClosed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  Reply r;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  for (;;) {
    // The remaining time is recomputed on each round, so `limit` bounds the whole read rather than
    // each poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return r;
    pollfd p{fd, POLLIN, 0};
    // A timeout or poll error returns what has arrived so far, with closed still false.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return r;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero from recv is an orderly close; an error is counted as a close as well.
    if (n <= 0) {
      r.closed = true;
      return r;
    }
    r.bytes.append(buf, static_cast<size_t>(n));
  }
}

// One exchange: connect, send, read to the close.
inline Reply Exchange(uint16_t port, std::string_view request,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const int fd = Connect(port);
  if (fd < 0) return {};
  SendAll(fd, request);
  Reply r = ReadUntilClosed(fd, limit);
  ::close(fd);
  return r;
}

struct Answer {
  std::string head;
  std::string body;
  bool ok = false;
};

inline Answer Split(const std::string& bytes) {
  Answer a;
  // The head runs through the first blank line and keeps its CR LF CR LF, so Header finds every
  // header, the last included. For "HTTP/1.0 200 OK\r\nA: b\r\n\r\nxyz", end is 21, head is the
  // first 25 bytes and body is "xyz".
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  a.head = bytes.substr(0, end + 4);
  a.body = bytes.substr(end + 4);
  a.ok = true;
  return a;
}

// The value of a header in an answer head, or "" when absent.
inline std::string Header(const std::string& head, const std::string& name) {
  // The name must follow a CR LF, so only a whole header line matches and the status line never
  // does. Matching is case sensitive and takes the first occurrence.
  const std::string key = "\r\n" + name + ": ";
  const size_t at = head.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  // The value runs to the next CR LF, which a head from Split always has.
  return head.substr(from, head.find("\r\n", from) - from);
}

inline std::string Post(std::string_view body) {
  // The declared length is the body's byte count, e.g. "Content-Length: 27" for a 27-byte form.
  return "POST / HTTP/1.0\r\nHost: portal\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// A listener on an ephemeral loopback port, serving on a thread of its own.
class RunningPortal {
 public:
  explicit RunningPortal(PortalSettings settings = {}, const std::filesystem::path& root = {})
      : web_(root.empty() ? std::string() : root.string()),
        auth_(gateway, quellmark_events),
        ctx_{web_, auth_} {
    // Port 0 lets the system pick a free port, which Port() reports afterwards.
    settings.port = 0;
    listener_ = std::make_unique<Listener>(settings, ctx_, service_events, &sink);
    // The serving thread starts only if Open succeeded; otherwise Started() is false and the tests
    // assert on it.
    started_ = listener_->Open();
    if (started_) thread_ = std::thread([this] { listener_->StartListener(); });
  }
  ~RunningPortal() { Stop(); }
  void Stop() {
    // Stop asks the listener to stop and then joins. Because the destructor runs it before any
    // member is destroyed, the gateway and logs outlive the serving thread.
    if (listener_) listener_->StopListener();
    if (thread_.joinable()) thread_.join();
  }
  bool Started() const { return started_; }
  uint16_t Port() const { return listener_->Port(); }
  Listener& GetListener() { return *listener_; }

  // These are declared before web_, auth_ and ctx_, so they are built first; auth_ takes gateway
  // and quellmark_events by the time its constructor runs, so keep this order.
  FakeGateway gateway;
  MemoryEventLog quellmark_events{"Quellmark"};
  MemoryEventLog service_events{"Portalsvc"};
  StringSink sink;

 private:
  WebFolder web_;
  AuthClient auth_;
  PortalContext ctx_;
  std::unique_ptr<Listener> listener_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace qm::portal::test
