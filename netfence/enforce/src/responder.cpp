/*
 * Serves the connections the kernel redirects from held stations. A single thread polls the
 * listening socket, an eventfd used only to wake it for shutdown, and each open connection. A
 * connection reads until a full request head arrives, the size cap is reached or the peer closes.
 * It then asks hooks_.answer for the station's standing, reports the requested URL through
 * hooks_.requested when the station must log on, and writes either the held response or a redirect
 * to the original URL. After writing it half-closes and drains input until the peer closes or a
 * deadline passes. Stop, also run by the destructor, wakes and joins that thread.
 */
#include "qm/netfence/nft/responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <system_error>
#include <vector>

namespace qm::netfence::nft {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSoOriginalDst = 80;  // SO_ORIGINAL_DST of <linux/netfilter_ipv4.h>
constexpr size_t kMaxUrl = 511;     // what a slot keeps of a requested address
// Longest a connection stays in Draining once its answer is out; the connection's overall deadline
// can cut this shorter.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);

// Letters, digits and the listed punctuation only. A URL holding any other byte, such as a space,
// quote, CR or LF, is refused whole by RequestedUrl, so it never reaches a Location header.
bool UrlChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#[]@!$&()*+,;=%").find(c) != std::string_view::npos;
}

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':' || c == '[' || c == ']';
}

// Folds case by setting bit 0x20 on both bytes, which matches a letter of either case; callers
// compare only against lowercase literals.
bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// Spaces and tabs are stripped at both ends, a CR at the end only.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One accepted socket. peer is the station's address; original and original_port are where it
// first tried to connect, in host byte order. sent counts the bytes of out already written. When
// deadline is reached, the connection closes whatever its phase.
struct Connection {
  int fd = -1;
  Ipv4 peer = 0;
  Ipv4 original = 0;
  uint16_t original_port = 0;
  enum class Phase { Reading, Writing, Draining } phase = Phase::Reading;
  std::string in;
  std::string out;
  size_t sent = 0;
  Clock::time_point deadline;
};

}  // namespace

// Ends the head at the first blank line in CRLF or bare-LF form; without one, complete is false
// and only whole lines are read. For example, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n" gives method
// GET, target /a, host x and complete true. Only the first Host header is kept.
RequestHead ParseRequestHead(std::string_view data) {
  RequestHead head;
  size_t end = data.find("\r\n\r\n");
  if (end == std::string_view::npos) end = data.find("\n\n");
  head.complete = end != std::string_view::npos;
  std::string_view rest = head.complete ? data.substr(0, end) : data;
  bool first = true;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    // An unfinished last line of an incomplete head is not trusted.
    if (nl == std::string_view::npos && !head.complete) break;
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      const size_t s1 = line.find(' ');
      const size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
      // With fewer than two spaces, method and target stay empty, but later lines are still
      // searched for Host.
      if (s1 == std::string_view::npos || s2 == std::string_view::npos) continue;
      head.method = std::string(line.substr(0, s1));
      head.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (IEquals(Trim(line.substr(0, colon)), "host") && head.host.empty())
      head.host = std::string(Trim(line.substr(colon + 1)));
  }
  return head;
}

std::string RequestedUrl(const RequestHead& head, Ipv4 original, uint16_t original_port) {
  std::string url;
  std::string_view target = head.target;
  if (target.size() > 7 && IEquals(target.substr(0, 7), "http://")) {
    url = std::string(target);  // a proxy-style request names the whole address
  } else {
    if (target.empty() || target.front() != '/') return {};
    std::string host = head.host;
    if (host.empty()) {
      if (original == 0) return {};
      host = FormatIpv4(original);
      if (original_port != 80 && original_port != 0) {
        host += ':';
        host += std::to_string(original_port);
      }
    }
    if (host.size() > 255 || !std::all_of(host.begin(), host.end(), HostChar)) return {};
    url.reserve(7 + host.size() + target.size());
    url.append("http://").append(host).append(target);
  }
  if (!std::all_of(url.begin(), url.end(), UrlChar)) return {};
  if (url.size() > kMaxUrl) {
    // The page itself does not fit; its site does.
    const size_t slash = url.find('/', 7);
    url = url.substr(0, slash == std::string::npos ? url.size() : slash + 1);
    if (url.size() > kMaxUrl) return {};
  }
  return url;
}

Responder::Responder(ResponderConfig config, ResponderHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {}

Responder::~Responder() {
  Stop();
}

// Fails if the thread is already running. Port 0 lets the kernel choose, which is why port_ is
// read back with getsockname. Each failure closes what was opened and leaves the fds at -1, so
// Start can be tried again.
Status Responder::Start() {
  if (thread_.joinable()) return {false, "responder already running"};
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return {false, std::string("socket: ") + std::strerror(errno)};
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(config_.port);
  addr.sin_addr.s_addr = htonl(config_.bind_address);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    Status s{false,
             "cannot listen on port " + std::to_string(config_.port) + ": " + std::strerror(errno)};
    ::close(listen_fd_);
    listen_fd_ = -1;
    return s;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return {false, std::string("eventfd: ") + std::strerror(errno)};
  }
  // Reset before the thread starts, so a Start after Stop serves again.
  stop_ = false;
  try {
    thread_ = std::thread([this] { Serve(); });
  } catch (const std::system_error& e) {
    ::close(listen_fd_);
    ::close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
    return {false, std::string("cannot start the responder's thread: ") + e.what()};
  }
  return {};
}

// The eventfd write makes a poll that may be blocked for up to 60 s return at once. Calling Stop
// again, or without Start, only closes any fds still open.
void Responder::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

void Responder::Serve() {
  std::list<Connection> conns;
  std::vector<pollfd> fds;

  // Returns the next iterator so the walk over the list can continue after an erase.
  auto close_conn = [&](std::list<Connection>::iterator it) {
    ::close(it->fd);
    return conns.erase(it);
  };

  // Runs once per connection when reading ends. Exceptions from either hook are swallowed; a
  // throwing answer hook leaves a default-constructed HeldAnswer. The held response wins.
  // Otherwise a released station with a buildable URL gets a 307 to it. Otherwise out stays empty
  // and the connection closes without a reply.
  auto respond = [&](Connection& c) {
    const RequestHead head = ParseRequestHead(c.in);
    HeldAnswer answer;
    try {
      if (hooks_.answer) answer = hooks_.answer(c.peer);
    } catch (...) {
      answer = {};
    }
    const std::string url = RequestedUrl(head, c.original, c.original_port);
    if (answer.standing == StationSet::MustLogOn && !url.empty() && hooks_.requested) {
      try {
        hooks_.requested(c.peer, url);
      } catch (...) {
      }
    }
    if (!answer.response.empty()) {
      c.out = std::move(answer.response);
    } else if (!IsHeld(answer.standing) && !url.empty()) {
      // Released since the kernel sent it here: a new connection now goes where it was meant to.
      c.out = "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + url +
              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    // The request text is no longer needed, so its memory is released for the writing and draining
    // phases.
    c.in.clear();
    c.in.shrink_to_fit();
    c.phase = Connection::Phase::Writing;
    answered_++;
  };

  auto finish_writing = [&](Connection& c) {
    // Read what the station still sends until it closes: closing with unread data would reset
    // the connection and could take the answer with it.
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::Draining;
    // The drain window never extends the connection's overall timeout.
    c.deadline = std::min(c.deadline, Clock::now() + kDrainTime);
  };

  while (!stop_) {
    fds.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    const bool room = static_cast<int>(conns.size()) < config_.max_connections;
    // While full, new connections wait in the kernel's backlog.
    fds.push_back({room ? listen_fd_ : -1, POLLIN, 0});
    // Poll wakes by the earliest connection deadline, and at most 60 s away.
    Clock::time_point next = Clock::now() + std::chrono::seconds(60);
    for (Connection& c : conns) {
      short events = c.phase == Connection::Phase::Writing ? POLLOUT : POLLIN;
      fds.push_back({c.fd, events, 0});
      next = std::min(next, c.deadline);
    }
    // Connections accepted later in this round have no pollfd entry, so only this many are matched
    // against fds.
    const size_t polled = conns.size();
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    // duration_cast truncates, so the +1 keeps poll from returning just before a deadline and
    // spinning. The wait is clamped to 0–60000 ms.
    const int n =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait + 1, 0, 60000)));
    // EINTR just loops again. Any other poll error ends the thread, which closes every connection
    // on the way out.
    if (n < 0 && errno != EINTR) break;
    if (stop_) break;

    const auto now = Clock::now();
    if (room && (fds[1].revents & POLLIN)) {
      // Accepts until the cap is reached or accept4 fails, as it does once the backlog is empty.
      while (static_cast<int>(conns.size()) < config_.max_connections) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        Connection c;
        c.fd = fd;
        c.peer = ntohl(peer.sin_addr.s_addr);
        sockaddr_in original{};
        socklen_t olen = sizeof original;
        // For a connection that nat did not redirect, this option fails, and the socket's own
        // local address is used as the original destination.
        if (::getsockopt(fd, SOL_IP, kSoOriginalDst, &original, &olen) != 0) {
          olen = sizeof original;
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&original), &olen);
        }
        c.original = ntohl(original.sin_addr.s_addr);
        c.original_port = ntohs(original.sin_port);
        c.deadline = now + config_.timeout;
        conns.push_back(std::move(c));
      }
    }

    // Walk the connections polled this round (new ones come after them and have no entry yet).
    auto it = conns.begin();
    for (size_t i = 0; i < polled; ++i) {
      Connection& c = *it;
      // The first two entries are the eventfd and the listener.
      const short re = fds[i + 2].revents;
      bool done = false;
      if (re & (POLLIN | POLLHUP | POLLERR)) {
        if (c.phase == Connection::Phase::Reading) {
          char buf[2048];
          // want cannot go negative: as soon as c.in reaches max_request, respond moves the
          // connection out of Reading.
          const size_t want = std::min(sizeof buf, config_.max_request - c.in.size());
          const ssize_t got = ::recv(c.fd, buf, want, 0);
          if (got > 0) c.in.append(buf, static_cast<size_t>(got));
          if (got < 0 && errno != EAGAIN && errno != EINTR) {
            done = true;
          } else if (got == 0 || c.in.size() >= config_.max_request ||
                     ParseRequestHead(c.in).complete) {
            respond(c);
          }
        } else if (c.phase == Connection::Phase::Draining) {
          char buf[2048];
          const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
          if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) done = true;
        } else if (re & (POLLHUP | POLLERR)) {
          done = true;
        }
      }
      // Sending is tried every round while Writing, not only on POLLOUT. A connection that respond
      // just moved to Writing gets its first send straight away, and MSG_DONTWAIT turns a full
      // buffer into EAGAIN.
      if (!done && c.phase == Connection::Phase::Writing) {
        if (c.out.empty()) {
          done = true;
        } else {
          const ssize_t put = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
          if (put > 0) c.sent += static_cast<size_t>(put);
          if (put < 0 && errno != EAGAIN && errno != EINTR) {
            done = true;
          } else if (c.sent == c.out.size()) {
            finish_writing(c);
          }
        }
      }
      // The deadline applies in every phase, so a silent or stalled station is closed.
      if (!done && now >= c.deadline) done = true;
      it = done ? close_conn(it) : std::next(it);
    }
  }
  for (Connection& c : conns) ::close(c.fd);
}

}  // namespace qm::netfence::nft
