/*
 * Control gateway. One IO thread accepts callers on a Unix socket and, when enabled, a TCP agent
 * port, reads framed messages without blocking and queues each complete one as a Job. Worker
 * threads decode the job, check the caller, call the registered implementation and write the
 * answer themselves. A connection is busy from dispatch until its worker posts a Done, so each
 * connection has at most one request in flight, and the IO thread neither polls, reads nor expires
 * it meanwhile. Done entries plus an eventfd wake tell the IO thread whether to keep or close the
 * connection.
 */
#include "qm/control/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

#include "qm/eventlog.h"
#include "socket_io.h"

namespace qm::control {

using SteadyClock = std::chrono::steady_clock;

// Returns the first IPv4 address for the name as dotted text. A name over 255 bytes, the DNS name
// limit, is not looked up. Only the first AF_INET entry is used; if it cannot be printed, the
// result is nullopt.
std::optional<std::string> SystemResolver::ResolveIPv4(std::string_view name) const {
  if (name.empty() || name.size() > 255) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string host(name);
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  std::optional<std::string> out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out = text;
    break;
  }
  freeaddrinfo(res);
  return out;
}

// The agent port is enabled exactly when the port is nonzero. In *errors, allow-list errors come
// first, then those found when the settings were read.
ServerOptions ServerOptions::FromSettings(const ControlSettings& s,
                                          std::vector<std::string>* errors) {
  ServerOptions o;
  o.socket_path = s.socket_path;
  o.allow = AllowList::Parse(s.allow, errors);
  o.agent_port = s.agent_port;
  o.agent_enabled = s.agent_port != 0;
  o.agent_address = s.agent_address;
  if (errors) errors->insert(errors->end(), s.errors.begin(), s.errors.end());
  return o;
}

namespace {

// Who is calling, as far as the transport can tell.
struct Caller {
  bool tcp = false;
  std::string address;  // TCP: the peer's IPv4 address, dotted
  in_addr_t addr = 0;   // TCP: the same, network order
  // False when SO_PEERCRED could not be read; allowed then stays false, so the socket caller is
  // refused.
  bool have_cred = false;
  uid_t uid = 0;
  gid_t gid = 0;
  pid_t pid = 0;
  bool allowed = false;  // socket: on the allow-list
};

// Per-connection state, owned and touched only by the IO thread.
struct Conn {
  uint64_t id = 0;
  int fd = -1;
  Caller caller;
  // Bytes received but not yet dispatched; may already hold the start of the next message.
  std::vector<uint8_t> in;
  bool busy = false;  // a worker owns the connection's answer
  // Drives idle_timeout while no partial message is waiting.
  SteadyClock::time_point last_activity;
  // Set while a partial message sits in `in`; read_timeout from this point then applies in place
  // of idle_timeout.
  std::optional<SteadyClock::time_point> msg_start;
};

// A worker gets copies of all it needs and never touches conns. Its fd stays open: the IO thread
// closes a connection only when it is not busy, or after its Done arrives.
struct Job {
  uint64_t conn_id = 0;
  int fd = -1;
  Caller caller;
  std::vector<uint8_t> body;
};

// keep false tells the IO thread to close the connection.
struct Done {
  uint64_t conn_id = 0;
  bool keep = false;
};

// Printable, bounded copy of outside text for an event.
std::string ForLog(std::string_view s) {
  std::string out;
  // At most 64 bytes; each byte outside printable ASCII becomes '?', and "..." marks a cut.
  for (char c : s.substr(0, 64)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (s.size() > 64) out += "...";
  return out;
}

std::string MethodName(const Request& req) {
  const MethodSpec* m = FindMethod(req.cls, req.method);
  // For example "AuthServer.GetInfo", or "?" when the method is unknown.
  return m ? std::string(m->class_name) + "." + std::string(m->name) : std::string("?");
}

// Returns false only when SO_PEERCRED fails. Supplementary groups that cannot be read leave groups
// empty but still return true.
bool ReadPeerCred(int fd, Caller& c, std::vector<gid_t>& groups) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return false;
  }
  c.have_cred = true;
  c.uid = cred.uid;
  c.gid = cred.gid;
  c.pid = cred.pid;
  // Supplementary groups as they were when the caller connected.
  groups.assign(64, 0);
  // At most four tries. On ERANGE the buffer grows to the size the kernel reported, or to double,
  // whichever is larger. For example, 64 entries become 128 unless more were reported.
  for (int attempt = 0; attempt < 4; ++attempt) {
    socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) == 0) {
      groups.resize(glen / sizeof(gid_t));
      return true;
    }
    if (errno != ERANGE) break;
    groups.resize(std::max<size_t>(glen / sizeof(gid_t), groups.size() * 2));
  }
  groups.clear();  // unknown: only the uid and primary group count
  return true;
}

}  // namespace

struct ControlServer::Impl {
  Impl(ServerOptions o, EventLog& l, std::shared_ptr<const HostResolver> r)
      : opts(std::move(o)), log(l), resolver(std::move(r)) {
    // Zero workers or connections are raised to one, and max_message is clamped between 64 and
    // kMaxMessage, so 100000 becomes 16384.
    if (!resolver) resolver = std::make_shared<SystemResolver>();
    if (opts.workers == 0) opts.workers = 1;
    if (opts.max_connections == 0) opts.max_connections = 1;
    opts.max_message = std::clamp<size_t>(opts.max_message, 64, kMaxMessage);
  }

  ServerOptions opts;
  EventLog& log;
  std::shared_ptr<const HostResolver> resolver;
  // Null until Register is called; Dispatch answers Unavailable for a class with no
  // implementation.
  IRemoteAdmin* remote_admin = nullptr;
  IAuthServer* auth_server = nullptr;
  IUserAgent* user_agent = nullptr;

  int unix_fd = -1;
  int tcp_fd = -1;
  int wake_fd = -1;
  uint16_t tcp_port = 0;
  // Identity of the socket file this server bound, so CloseListeners can recognise it.
  dev_t sock_dev = 0;
  ino_t sock_ino = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};
  std::thread io_thread;
  std::vector<std::thread> workers;

  // IO thread only.
  std::list<Conn> conns;
  SteadyClock::time_point accept_paused_until{};
  uint64_t next_id = 1;

  std::mutex mu;  // jobs, done
  std::condition_variable cv;
  std::deque<Job> jobs;
  std::vector<Done> done;

  // Guards stats; taken by the IO thread, by workers and by Stats().
  mutable std::mutex stats_mu;
  ServerStats stats;

  // State for rate-limiting refusal events, shared by the workers.
  std::mutex event_mu;
  SteadyClock::time_point event_window{};
  unsigned events_in_window = 0;
  uint64_t events_suppressed = 0;

  // Takes a pointer to a counter member, such as &ServerStats::malformed.
  void Count(uint64_t ServerStats::*field) {
    std::lock_guard lk(stats_mu);
    ++(stats.*field);
  }

  // Also closes every listener opened so far, and wake_fd, so a failed Start leaves nothing open.
  // Always returns false, so callers can return its result.
  bool Fail(std::string* error, const std::string& what) {
    log.Report(kEventListenFailed, EventType::Error, what);
    if (error) *error = what;
    CloseListeners();
    return false;
  }

  void CloseListeners() {
    if (unix_fd >= 0) {
      close(unix_fd);
      unix_fd = -1;
      // Remove the socket file only while it is still ours.
      struct stat st {};
      if (lstat(opts.socket_path.c_str(), &st) == 0 && st.st_dev == sock_dev &&
          st.st_ino == sock_ino) {
        unlink(opts.socket_path.c_str());
      }
    }
    if (tcp_fd >= 0) close(tcp_fd);
    tcp_fd = -1;
    if (wake_fd >= 0) close(wake_fd);
    wake_fd = -1;
  }

  // The path length is checked against sun_path, leaving room for the NUL. A missing parent
  // directory is created, and a file already at the path is either refused or removed before
  // binding.
  bool ListenUnix(std::string* error) {
    const std::string& path = opts.socket_path;
    sockaddr_un sa{};
    if (path.empty() || path.size() >= sizeof sa.sun_path) {
      return Fail(error, "control socket path '" + path + "' is empty or too long");
    }
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
      std::filesystem::create_directories(dir, ec);
      if (ec) return Fail(error, "cannot create " + dir.string() + ": " + ec.message());
      // A directory created here is set to 0755, whatever the umask gave.
      chmod(dir.c_str(), 0755);
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        return Fail(error, "control socket path '" + path + "' exists and is not a socket");
      }
      // A connect that succeeds, is still pending (EAGAIN) or times out within 500 ms shows a live
      // listener. Any other failure, such as a refused connect, marks a leftover socket that may
      // be unlinked.
      const int probe = ConnectUnix(path, SteadyClock::now() + std::chrono::milliseconds(500));
      if (probe >= 0 || errno == EAGAIN || errno == ETIMEDOUT) {
        if (probe >= 0) close(probe);
        return Fail(error, "another server is listening on '" + path + "'");
      }
      unlink(path.c_str());  // left behind by a server that ended
    }
    unix_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (unix_fd < 0) return Fail(error, std::string("socket: ") + strerror(errno));
    sa.sun_family = AF_UNIX;
    // Copies the NUL too; it fits because the length was checked above.
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (bind(unix_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      return Fail(error, "cannot bind '" + path + "': " + strerror(errno));
    }
    // The identity is recorded right after bind, so CloseListeners removes only this file.
    if (lstat(path.c_str(), &st) == 0) {
      sock_dev = st.st_dev;
      sock_ino = st.st_ino;
    }
    // Everybody may connect: the allow-list decides per caller, and a refused caller is told so.
    chmod(path.c_str(), 0666);
    if (listen(unix_fd, 128) != 0) {
      return Fail(error, "cannot listen on '" + path + "': " + strerror(errno));
    }
    return true;
  }

  bool ListenTcp(std::string* error) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(opts.agent_port);
    if (inet_pton(AF_INET, opts.agent_address.c_str(), &sa.sin_addr) != 1) {
      return Fail(error, "agent address '" + opts.agent_address + "' is not an IPv4 address");
    }
    tcp_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (tcp_fd < 0) return Fail(error, std::string("socket: ") + strerror(errno));
    int one = 1;
    // Lets a restarted server bind the port while old connections on it are still in TIME_WAIT.
    setsockopt(tcp_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(tcp_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(tcp_fd, 64) != 0) {
      return Fail(error, "cannot listen on " + opts.agent_address + ":" +
                             std::to_string(opts.agent_port) + ": " + strerror(errno));
    }
    socklen_t len = sizeof sa;
    // Reads back the bound port for AgentPort; it differs from agent_port only when a port of 0
    // let the system choose.
    getsockname(tcp_fd, reinterpret_cast<sockaddr*>(&sa), &len);
    tcp_port = ntohs(sa.sin_port);
    return true;
  }

  // Adds 1 to the eventfd counter, which makes the IO thread's poll return; a failed write is
  // ignored.
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd, &one, sizeof one);
  }

  // ---- IO thread ----

  void CloseConn(std::list<Conn>::iterator it) {
    close(it->fd);
    conns.erase(it);
    std::lock_guard lk(stats_mu);
    --stats.open;
  }

  // A short error answer to a connection the IO thread is about to close; best effort.
  static void SendBare(int fd, CallResult status) {
    const std::string frame = Frame(EncodeAnswer(Answer{status, {}}));
    [[maybe_unused]] ssize_t n = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // Accepts until the listener has nothing left (EAGAIN). The limit counts every open connection,
  // busy ones included.
  void Accept(int lfd, bool tcp) {
    for (;;) {
      sockaddr_in peer{};
      socklen_t plen = sizeof peer;
      const int fd = accept4(lfd, tcp ? reinterpret_cast<sockaddr*>(&peer) : nullptr,
                             tcp ? &plen : nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors: the listener stays readable, so stop polling it for a moment
        // rather than spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          accept_paused_until = SteadyClock::now() + std::chrono::milliseconds(100);
        }
        return;
      }
      if (conns.size() >= opts.max_connections) {
        SendBare(fd, CallResult::Busy);
        close(fd);
        Count(&ServerStats::rejected_busy);
        continue;
      }
      Conn c;
      c.id = next_id++;
      c.fd = fd;
      c.last_activity = SteadyClock::now();
      c.caller.tcp = tcp;
      if (tcp) {
        // The numeric form is kept for AgentMayCall's comparison with the station's address.
        c.caller.addr = peer.sin_addr.s_addr;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        c.caller.address = text;
      } else {
        std::vector<gid_t> groups;
        // The allow-list is checked once, with the credentials and groups taken at connect time.
        if (ReadPeerCred(fd, c.caller, groups)) {
          c.caller.allowed = opts.allow.Allows(c.caller.uid, c.caller.gid, groups);
        }
      }
      conns.push_back(std::move(c));
      std::lock_guard lk(stats_mu);
      ++stats.accepted;
      ++stats.open;
    }
  }

  // Hands a complete message to the workers; closes on an impossible length. Returns false when
  // the connection was closed.
  bool TryDispatch(std::list<Conn>::iterator it) {
    Conn& c = *it;
    // A busy connection's next message stays in `in` until ApplyDone frees it.
    if (c.busy || c.in.size() < kHeaderSize) return true;
    const uint32_t len = ReadLength(c.in.data());
    // The length is checked as soon as the header is present, before the body arrives, against the
    // clamped opts.max_message.
    if (len == 0 || len > opts.max_message) {
      Count(&ServerStats::malformed);
      SendBare(c.fd, CallResult::BadRequest);
      CloseConn(it);
      return false;
    }
    if (c.in.size() < kHeaderSize + len) return true;
    Job job;
    job.conn_id = c.id;
    job.fd = c.fd;
    job.caller = c.caller;
    // For example, with 4 + 10 + 3 bytes in `in`, the 10-byte body goes to the job, the 3 bytes
    // remain, and msg_start restarts now because a new message has begun.
    job.body.assign(c.in.begin() + kHeaderSize, c.in.begin() + kHeaderSize + len);
    c.in.erase(c.in.begin(), c.in.begin() + kHeaderSize + len);
    c.msg_start = c.in.empty() ? std::nullopt : std::optional(SteadyClock::now());
    c.busy = true;
    {
      std::lock_guard lk(mu);
      jobs.push_back(std::move(job));
    }
    cv.notify_one();
    return true;
  }

  void ReadConn(std::list<Conn>::iterator it) {
    Conn& c = *it;
    // Reading stops once `in` holds one largest message plus its header. Anything beyond that
    // waits in the socket until a dispatch makes room.
    const size_t cap = kHeaderSize + opts.max_message;
    uint8_t buf[4096];
    while (c.in.size() < cap) {
      const size_t want = std::min(sizeof buf, cap - c.in.size());
      const ssize_t n = recv(c.fd, buf, want, 0);
      if (n > 0) {
        // The first byte of a message starts its read_timeout.
        if (c.in.empty()) c.msg_start = SteadyClock::now();
        c.in.insert(c.in.end(), buf, buf + n);
        c.last_activity = SteadyClock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // End of stream or error: a message cut short is dropped with its connection.
      if (!c.in.empty()) Count(&ServerStats::malformed);
      CloseConn(it);
      return;
    }
    TryDispatch(it);
  }

  // The queue is swapped out under the lock, so workers are held up only briefly. An id no longer
  // in conns is skipped.
  void ApplyDone() {
    std::vector<Done> finished;
    {
      std::lock_guard lk(mu);
      finished.swap(done);
    }
    for (const Done& d : finished) {
      auto it = std::find_if(conns.begin(), conns.end(),
                             [&](const Conn& c) { return c.id == d.conn_id; });
      if (it == conns.end()) continue;
      if (!d.keep) {
        CloseConn(it);
        continue;
      }
      it->busy = false;
      it->last_activity = SteadyClock::now();
      // A message that arrived while the worker was busy is dispatched here.
      TryDispatch(it);
    }
  }

  // next is taken before CloseConn erases the element. Busy connections are never expired.
  void ExpireConns() {
    const auto now = SteadyClock::now();
    for (auto it = conns.begin(); it != conns.end();) {
      auto next = std::next(it);
      if (!it->busy) {
        if (it->msg_start && now - *it->msg_start >= opts.read_timeout) {
          Count(&ServerStats::timed_out);
          CloseConn(it);
        } else if (!it->msg_start && now - it->last_activity >= opts.idle_timeout) {
          CloseConn(it);
        }
      }
      it = next;
    }
  }

  // Waits at most one second, less when an accept pause ends or a connection deadline comes
  // sooner. The extra 1 ms makes up for truncation: a deadline 2.7 ms away gives 2, then 3, so
  // poll does not wake just before it.
  int PollTimeoutMs() const {
    auto wait = std::chrono::milliseconds(1000);
    const auto now = SteadyClock::now();
    if (accept_paused_until > now) {
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(accept_paused_until - now);
    }
    for (const Conn& c : conns) {
      if (c.busy) continue;
      const auto deadline =
          c.msg_start ? *c.msg_start + opts.read_timeout : c.last_activity + opts.idle_timeout;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    return static_cast<int>(wait.count()) + 1;
  }

  // fds[0] is the eventfd, fds[1] the Unix listener and fds[2] the TCP listener, which poll
  // ignores when its fd is -1. A listener gets no events while accepting is paused. Each non-busy
  // connection follows, with polled[k] matching fds[3 + k].
  void IoLoop() {
    std::vector<pollfd> fds;
    std::vector<std::list<Conn>::iterator> polled;
    while (!stopping.load()) {
      fds.clear();
      polled.clear();
      fds.push_back({wake_fd, POLLIN, 0});
      // When full, new callers are still accepted, told Busy and closed at once.
      const bool accepting = SteadyClock::now() >= accept_paused_until;
      fds.push_back({unix_fd, static_cast<short>(accepting ? POLLIN : 0), 0});
      fds.push_back({tcp_fd, static_cast<short>(accepting && tcp_fd >= 0 ? POLLIN : 0), 0});
      for (auto it = conns.begin(); it != conns.end(); ++it) {
        if (it->busy) continue;
        fds.push_back({it->fd, POLLIN, 0});
        polled.push_back(it);
      }
      const int rc = poll(fds.data(), fds.size(), PollTimeoutMs());
      // A poll error other than EINTR ends the IO thread.
      if (rc < 0 && errno != EINTR) break;
      if (fds[0].revents) {
        uint64_t v;
        // Reading resets the eventfd counter, so it stops being readable.
        [[maybe_unused]] ssize_t n = read(wake_fd, &v, sizeof v);
      }
      ApplyDone();
      // Connections first: those polled are still in the list, ApplyDone closes only busy ones.
      for (size_t k = 0; k < polled.size(); ++k) {
        if (fds[3 + k].revents) ReadConn(polled[k]);
      }
      // Accepting after the reads keeps new connections out of this round's fds and polled lists.
      if (fds[1].revents) Accept(unix_fd, false);
      if (tcp_fd >= 0 && fds[2].revents) Accept(tcp_fd, true);
      ExpireConns();
    }
  }

  // ---- workers ----

  void ReportRefusal(const std::string& text) {
    // Within each one-minute window at most refusal_events_per_minute events are logged. Extra
    // refusals are only counted, and the count is added to the next logged one. With a limit of 10
    // and 15 refusals in a minute, 10 are logged, and the first in a later window adds "(5 earlier
    // refusals not logged)".
    std::lock_guard lk(event_mu);
    const auto now = SteadyClock::now();
    if (now - event_window >= std::chrono::minutes(1)) {
      event_window = now;
      events_in_window = 0;
    }
    if (events_in_window >= opts.refusal_events_per_minute) {
      ++events_suppressed;
      return;
    }
    ++events_in_window;
    std::string msg = text;
    if (events_suppressed) {
      msg += " (" + std::to_string(events_suppressed) + " earlier refusals not logged)";
      events_suppressed = 0;
    }
    log.Report(kEventCallRefused, EventType::Warning, msg);
  }

  // An agent on TCP may only register the logon of the station it calls from.
  bool AgentMayCall(const Caller& caller, const Request& req) {
    if (req.cls != static_cast<uint8_t>(ClassId::UserAgent)) {
      ReportRefusal("Control call refused: " + MethodName(req) + " from " + caller.address +
                    " is not offered on the agent port");
      return false;
    }
    // The station name is the third argument of RegisterLogOn; DecodeRequest has already matched
    // the request to its table.
    const std::string& wks = req.args[2].bytes;
    const auto resolved = resolver->ResolveIPv4(wks);
    in_addr a{};
    // The name must resolve, and its first IPv4 address must equal the peer's address exactly.
    if (!resolved || inet_pton(AF_INET, resolved->c_str(), &a) != 1 || a.s_addr != caller.addr) {
      ReportRefusal("Control call refused: " + MethodName(req) + " from " + caller.address +
                    " for station \"" + ForLog(wks) + "\" (" +
                    (resolved ? ForLog(*resolved) : std::string("not resolved")) + ")");
      return false;
    }
    return true;
  }

  // A socket caller that is not allowed is refused before its body is trusted; the body is decoded
  // only to name the method in the event. Then the request is decoded, a TCP caller is checked by
  // AgentMayCall, and any exception from the implementation becomes ServerFault.
  Answer Handle(const Job& job) {
    if (!job.caller.tcp && !job.caller.allowed) {
      Count(&ServerStats::refused);
      CallResult why;
      const auto req = DecodeRequest(job.body, &why);
      ReportRefusal("Control call refused: " + (req ? MethodName(*req) : std::string("a call")) +
                    " from uid " + std::to_string(job.caller.uid) + " gid " +
                    std::to_string(job.caller.gid) + " pid " + std::to_string(job.caller.pid));
      return Answer{CallResult::Refused, {}};
    }
    CallResult why = CallResult::BadRequest;
    std::optional<Request> req = DecodeRequest(job.body, &why);
    if (!req) {
      Count(&ServerStats::malformed);
      return Answer{why, {}};
    }
    if (job.caller.tcp && !AgentMayCall(job.caller, *req)) {
      Count(&ServerStats::refused);
      return Answer{CallResult::Refused, {}};
    }
    Count(&ServerStats::calls);
    try {
      return Dispatch(*req);
    } catch (...) {
      return Answer{CallResult::ServerFault, {}};
    }
  }

  // Fixed buffers are copied into local structures, and in/out integers into locals the
  // implementation may change. After the call, every text field is given an ending NUL before it
  // is sent back. Any non-Ok result from an implementation is answered as ServerFault, with no
  // arguments.
  Answer Dispatch(const Request& req) {
    const auto& a = req.args;
    const auto text = [&](size_t k) { return std::string_view(a[k].bytes); };
    Answer ans;
    CallResult r = CallResult::Ok;
    switch (static_cast<ClassId>(req.cls)) {
      case ClassId::RemoteAdmin: {
        if (!remote_admin) return Answer{CallResult::Unavailable, {}};
        switch (static_cast<MethodId>(req.method)) {
          case MethodId::BlockUser:
            r = remote_admin->BlockUser(a[0].i);
            break;
          case MethodId::UnBlockUser:
            r = remote_admin->UnBlockUser(a[0].i);
            break;
          case MethodId::ReloadUserConf:
            r = remote_admin->ReloadUserConf(a[0].i);
            break;
          case MethodId::UpdateLogin:
            r = remote_admin->UpdateLogin(text(0));
            break;
          case MethodId::UpdateUserParam:
            r = remote_admin->UpdateUserParam(a[0].i);
            break;
          default:
            return Answer{CallResult::UnknownMethod, {}};
        }
        break;
      }
      case ClassId::AuthServer: {
        if (!auth_server) return Answer{CallResult::Unavailable, {}};
        switch (static_cast<MethodId>(req.method)) {
          case MethodId::AuthCheckUser: {
            UrlBuffer url;
            // DecodeRequest has checked that the buffer has its table's exact length.
            std::memcpy(url.data(), a[2].bytes.data(), url.size());
            int32_t access = a[3].i;
            r = auth_server->AuthCheckUser(text(0), text(1), url, access, text(4));
            // The implementation may fill the whole field without a NUL; the last byte then ends
            // the text.
            if (!std::memchr(url.data(), 0, url.size())) url.back() = '\0';
            ans.args = {Value::Buffer(url.data(), url.size()), Value::Int(access)};
            break;
          }
          case MethodId::GetInfo: {
            _USERINFO info;
            std::memcpy(&info, a[2].bytes.data(), sizeof info);
            int32_t access = a[3].i;
            r = auth_server->GetInfo(text(0), text(1), info, access);
            // Every field leaves ended, whatever the implementation wrote.
            char* base = reinterpret_cast<char*>(&info);
            for (const UserInfoField& f : kUserInfoFields) {
              if (!std::memchr(base + f.offset, 0, f.capacity)) base[f.offset + f.capacity - 1] = 0;
            }
            ans.args = {Value::Buffer(&info, sizeof info), Value::Int(access)};
            break;
          }
          case MethodId::CheckIPStatus: {
            int32_t status = a[1].i;
            r = auth_server->CheckIPStatus(text(0), status);
            ans.args = {Value::Int(status)};
            break;
          }
          case MethodId::AuthLogOut: {
            int32_t status = a[3].i;
            r = auth_server->AuthLogOut(text(0), text(1), text(2), status);
            ans.args = {Value::Int(status)};
            break;
          }
          default:
            return Answer{CallResult::UnknownMethod, {}};
        }
        break;
      }
      case ClassId::UserAgent: {
        if (!user_agent) return Answer{CallResult::Unavailable, {}};
        if (static_cast<MethodId>(req.method) != MethodId::RegisterLogOn) {
          return Answer{CallResult::UnknownMethod, {}};
        }
        r = user_agent->RegisterLogOn(text(0), text(1), text(2));
        break;
      }
      default:
        return Answer{CallResult::UnknownClass, {}};
    }
    if (r != CallResult::Ok) return Answer{CallResult::ServerFault, {}};
    ans.status = CallResult::Ok;
    return ans;
  }

  // stopping is checked before the queue, so jobs still queued at Stop are dropped unanswered. A
  // job already taken is answered before the worker exits.
  void WorkerLoop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return stopping.load() || !jobs.empty(); });
        if (stopping.load()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      const Answer ans = Handle(job);
      const std::string frame = Frame(EncodeAnswer(ans));
      // The answer goes out from the worker thread, bounded by write_timeout; a failed or late
      // write counts as timed_out and closes the connection.
      const bool written =
          WriteAll(job.fd, frame, SteadyClock::now() + opts.write_timeout) == IoStatus::Ok;
      if (!written) Count(&ServerStats::timed_out);
      // Protocol errors and refusals end the connection; a good call keeps it for the next.
      const bool keep =
          written && (ans.status == CallResult::Ok || ans.status == CallResult::Unavailable ||
                      ans.status == CallResult::ServerFault);
      {
        std::lock_guard lk(mu);
        done.push_back(Done{job.conn_id, keep});
      }
      // Wakes the IO thread so it applies the Done without waiting for its poll timeout.
      Wake();
    }
  }
};

ControlServer::ControlServer(ServerOptions options, EventLog& log,
                             std::shared_ptr<const HostResolver> resolver)
    : impl_(std::make_unique<Impl>(std::move(options), log, std::move(resolver))) {}

ControlServer::~ControlServer() {
  Stop();
}

// Only the pointer is stored; the object must outlive the server's use of it.
void ControlServer::Register(IRemoteAdmin& impl) {
  impl_->remote_admin = &impl;
}
void ControlServer::Register(IAuthServer& impl) {
  impl_->auth_server = &impl;
}
void ControlServer::Register(IUserAgent& impl) {
  impl_->user_agent = &impl;
}

// Returns true at once when already running. wake_fd comes first, because Fail closes it together
// with the listeners. If creating a thread fails, the workers already started are stopped and
// joined before the error is returned.
bool ControlServer::Start(std::string* error) {
  Impl& m = *impl_;
  if (m.running) return true;
  m.stopping = false;
  m.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m.wake_fd < 0) return m.Fail(error, std::string("eventfd: ") + strerror(errno));
  if (!m.ListenUnix(error)) return false;
  if (m.opts.agent_enabled && !m.ListenTcp(error)) return false;
  try {
    for (unsigned k = 0; k < m.opts.workers; ++k) m.workers.emplace_back([&m] { m.WorkerLoop(); });
    m.io_thread = std::thread([&m] { m.IoLoop(); });
  } catch (const std::system_error& e) {
    m.stopping = true;
    m.cv.notify_all();
    for (auto& t : m.workers) t.join();
    m.workers.clear();
    return m.Fail(error, std::string("cannot start the control threads: ") + e.what());
  }
  m.running = true;
  return true;
}

// Workers are woken by the condition variable and the IO thread by the eventfd. All threads are
// joined before any descriptor is closed, so nothing is used after it is closed. Open connections
// are then closed unanswered, the queues emptied and the socket file removed.
void ControlServer::Stop() {
  Impl& m = *impl_;
  if (!m.running) return;
  m.stopping = true;
  m.cv.notify_all();
  m.Wake();
  if (m.io_thread.joinable()) m.io_thread.join();
  for (auto& t : m.workers) t.join();
  m.workers.clear();
  for (Conn& c : m.conns) close(c.fd);
  m.conns.clear();
  {
    std::lock_guard lk(m.stats_mu);
    m.stats.open = 0;
  }
  m.jobs.clear();
  m.done.clear();
  m.CloseListeners();
  m.running = false;
}

bool ControlServer::Running() const {
  return impl_->running;
}
// 0 until a TCP listener has been bound.
uint16_t ControlServer::AgentPort() const {
  return impl_->tcp_port;
}

// Returns a copy taken under stats_mu.
ServerStats ControlServer::Stats() const {
  std::lock_guard lk(impl_->stats_mu);
  return impl_->stats;
}

}  // namespace qm::control
