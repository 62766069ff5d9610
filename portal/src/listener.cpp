/*
 * Runs the portal's listener on three kinds of threads: StartListener's caller accepts, one
 * waiting-room thread holds connections in epoll until their request is whole, and
 * ConnectionThreads serve them. Under mu_ they share open_ (connections held), arriving_ (accepted
 * but incomplete, handed over through the eventfd), ready_ (complete, waiting for a thread),
 * serving_ and idle_workers_. Each accepted connection is counted once in open_ and released once,
 * when it is dropped, served or torn down. Open may come first; StartListener blocks until
 * StopListener, from any thread, sets stop_ and wakes every wait, after which Teardown joins
 * everything.
 */
#include "qm/portal/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace qm::portal {

namespace {

using Clock = std::chrono::steady_clock;

// One 10-second window from acceptance bounds both the waiting room and the served request's
// reads.
constexpr auto kRequestTime = std::chrono::seconds(kLineSeconds);
// Keeps a lasting accept failure, such as no descriptors, from spinning the loop.
constexpr auto kAcceptPause = std::chrono::milliseconds(500);
constexpr auto kAcceptReportEvery = std::chrono::seconds(60);
constexpr auto kStopGrace = std::chrono::milliseconds(340);

// Descriptors the listener may hold for connections: what the process may open, less a reserve
// for the web files, the gateway calls and the event log.
size_t DescriptorBudget() {
  // If getrlimit fails, rl stays zeroed and the 1024 default holds.
  rlimit rl{};
  size_t limit = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    limit = static_cast<size_t>(rl.rlim_cur);
  else if (rl.rlim_cur == RLIM_INFINITY)
    limit = 65536;
  // For a limit of 1024: reserve 64 + 128 = 192, then (1024 - 192) / 2 = 416 connections. An
  // unlimited limit counts as 65536, gives 28640, and is clamped to 16384. The result is never
  // below 8.
  const size_t reserve = 64 + limit / 8;
  // Each served connection also holds a duplicate for the stop.
  return std::clamp<size_t>((limit > reserve ? limit - reserve : 0) / 2, 8, 16384);
}

std::string PeerText(const sockaddr_in& peer) {
  // Zeroed, so a failed conversion yields an empty text.
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, buf, sizeof buf);
  return buf;
}

}  // namespace

// Locked because the accept, waiting-room and connection threads all append.
void StringSink::Append(std::string_view line) {
  std::lock_guard lk(mu_);
  text_ += line;
}

std::string StringSink::Text() const {
  std::lock_guard lk(mu_);
  return text_;
}

void LogSocketError(DiagnosticSink* sink, std::string_view prefix,
                    const CBlockingSocketException& e) {
  if (sink == nullptr) return;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char when[40];
  // The time written is month/day/year in GMT.
  std::strftime(when, sizeof when, "%m/%d/%y %H:%M:%S GMT", &tm);
  char text[49];
  e.ErrorText(text, sizeof text);
  char line[160];
  std::snprintf(line, sizeof line, "WINSOCK ERROR--%.*s %s -- %s\r\n",
                static_cast<int>(std::min<size_t>(prefix.size(), 40)), prefix.data(), text, when);
  sink->Append(line);
}

Listener::Listener(PortalSettings settings, const PortalContext& ctx, EventLog& events,
                   DiagnosticSink* sink)
    : settings_(std::move(settings)), ctx_(ctx), events_(events), sink_(sink) {
  // At least one ConnectionThread must be allowed, or dispatched connections would never be
  // served.
  if (settings_.max_connections == 0) settings_.max_connections = 1;
  // Failures here are not reported until StartListener checks the descriptors.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
}

Listener::~Listener() {
  // Calling Teardown again after StartListener's own finds nothing left to join or wait for.
  StopListener();
  Teardown();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

bool Listener::Open() {
  // Opening again is a no-op, so StartListener may follow Open.
  if (listen_.IsOpen()) return true;
  try {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(settings_.port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    listen_.Create(SOCK_STREAM);
    listen_.Bind(addr);
    // Clients beyond the served ones wait in the backlog, so it is the system's largest.
    listen_.Listen(SOMAXCONN);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listen_.Handle(), reinterpret_cast<sockaddr*>(&bound), &len);
    // For port 0 this is the port the system chose.
    port_ = ntohs(bound.sin_port);
  } catch (const CBlockingSocketException& e) {
    // The half-made socket is closed so a later Open starts afresh.
    listen_.CloseQuietly();
    events_.Error(
        0, "Can not listen on port " + std::to_string(settings_.port) + ": " + e.ErrorText());
    return false;
  }
  return true;
}

bool Listener::StartListener() {
  // The stop flag is not cleared here: a stop that came before the start still counts.
  if (!Open()) return false;
  // Computed from the descriptor limit in force at each start.
  max_open_ = DescriptorBudget();
  if (wake_fd_ < 0 || epoll_fd_ < 0) {
    events_.Error(0, "Can not start the listener: no event descriptors");
    return false;
  }
  // Started before accepting, since the first connections may be handed to it at once.
  waiting_room_ = std::thread(&Listener::WaitingRoom, this);
  AcceptLoop();
  Teardown();
  return true;
}

void Listener::StopListener() {
  {
    std::lock_guard lk(mu_);
    // Only the first call acts. Setting stop_ under mu_ keeps a thread from missing it between
    // checking its wait condition and starting to wait.
    if (stop_.exchange(true)) return;
    listen_.Shutdown();  // the waiting Accept returns false
  }
  // Wakes the waiting room out of epoll_wait.
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  work_cv_.notify_all();
  room_cv_.notify_all();
}

size_t Listener::OpenConnections() const {
  std::lock_guard lk(mu_);
  return open_;
}

size_t Listener::ConnectionThreads() const {
  std::lock_guard lk(mu_);
  return workers_.size();
}

void Listener::AcceptLoop() {
  while (!stop_) {
    {
      std::unique_lock lk(mu_);
      // Beyond the budget, connections are not accepted and stay in the listen backlog.
      room_cv_.wait(lk, [&] { return stop_ || open_ < max_open_; });
      if (stop_) break;
    }
    auto conn = std::make_unique<CHttpBlockingSocket>();
    sockaddr_in peer{};
    try {
      if (!listen_.Accept(*conn, &peer)) break;
    } catch (const CBlockingSocketException& e) {
      // Out of descriptors, for example: the connection stays queued and is taken once some
      // are free again.
      LogSocketError(sink_, "SERVER:", e);
      ReportAcceptFailure(e);
      std::unique_lock lk(mu_);
      room_cv_.wait_for(lk, kAcceptPause, [&] { return stop_.load(); });
      continue;
    }
    // TCP_NODELAY sends the answer's small pieces without waiting to gather them.
    const int one = 1;
    ::setsockopt(conn->Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
      std::lock_guard lk(mu_);
      // Counted before the first read; every path below releases it exactly once.
      ++open_;
    }
    Pending p{std::move(conn), peer, Clock::now()};
    // Most clients send their request with the connection: it is often here already.
    const auto arrival = p.conn->ReceiveAvailable();
    // Closed also covers read errors, not only the peer's end.
    if (arrival == CHttpBlockingSocket::Arrival::Closed) {
      Drop(p, "ReadHeaderLine");
      continue;
    }
    // Dispatch requires mu_, and arriving_ is shared with the waiting room.
    std::lock_guard lk(mu_);
    if (RequestComplete(p.conn->Held(), CHttpBlockingSocket::kBufferSize)) {
      Dispatch(std::move(p));
    } else {
      arriving_.push_back(std::move(p));
      const uint64_t n = 1;
      // The eventfd counter adds up, so several handovers are taken in one swap.
      [[maybe_unused]] ssize_t w = ::write(wake_fd_, &n, sizeof n);
    }
  }
}

void Listener::ReportAcceptFailure(const CBlockingSocketException& e) {
  const auto now = Clock::now();
  // The first failure is always reported, later ones at most once a minute; failures at 0 s, 30 s
  // and 61 s report at 0 s and 61 s. Only the accepting thread uses last_accept_report_.
  if (last_accept_report_ != Clock::time_point{} && now - last_accept_report_ < kAcceptReportEvery)
    return;
  last_accept_report_ = now;
  events_.Report(0, EventType::Warning,
                 "Accepting a connection failed (" + e.ErrorText() + "); still listening");
}

void Listener::Dispatch(Pending p) {
  ready_.push_back(std::move(p));
  // A thread is added only when none is idle and fewer than max_connections exist. With 64 allowed
  // and all 64 busy, the next ready connection waits in ready_.
  if (idle_workers_ == 0 && workers_.size() < settings_.max_connections) {
    try {
      workers_.emplace_back(&Listener::ConnectionThread, this);
    } catch (const std::system_error&) {
      // No thread now: the connection waits for one that exists.
    }
  }
  // Wakes an idle thread, or does nothing harmful when the new thread has not waited yet, since it
  // checks ready_ before sleeping.
  work_cv_.notify_one();
}

void Listener::Drop(Pending& p, const char* label) {
  // Logged like a socket failure, with code 0.
  LogSocketError(sink_, "SERVER:", CBlockingSocketException(label, 0));
  p.conn->CloseQuietly();
  p.conn.reset();
  Release();
}

void Listener::Release() {
  {
    std::lock_guard lk(mu_);
    --open_;
  }
  // Wakes the accept loop waiting for budget and Teardown waiting for serving_ to empty.
  room_cv_.notify_all();
}

void Listener::WaitingRoom() {
  // Guests are keyed by descriptor, the same key epoll reports.
  const int ep = epoll_fd_;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.fd = wake_fd_;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, wake_fd_, &wake);
  std::unordered_map<int, Pending> guests;

  epoll_event events[64];
  while (!stop_) {
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& [fd, g] : guests) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(g.accepted + kRequestTime - now);
      // The wait ends at the earliest guest deadline. The added millisecond makes up for
      // truncation, so 2.4 ms left waits 3 ms and the deadline has passed on waking. Without
      // guests the wait has no limit.
      const int ms = static_cast<int>(std::max<int64_t>(left.count(), 0)) + 1;
      if (timeout < 0 || ms < timeout) timeout = ms;
    }
    // An interrupted wait returns -1, skips the loop below and still runs the expiry check.
    const int n = ::epoll_wait(ep, events, 64, timeout);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = ::read(wake_fd_, &v, sizeof v);
        std::vector<Pending> arrived;
        {
          std::lock_guard lk(mu_);
          // Swapping takes every handed-over guest at once and holds mu_ only briefly.
          arrived.swap(arriving_);
        }
        for (Pending& p : arrived) {
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLRDHUP;
          ev.data.fd = p.conn->Handle();
          ::epoll_ctl(ep, EPOLL_CTL_ADD, p.conn->Handle(), &ev);
          const int key = p.conn->Handle();
          guests.emplace(key, std::move(p));
        }
        continue;
      }
      auto it = guests.find(fd);
      if (it == guests.end()) continue;
      const auto arrival = it->second.conn->ReceiveAvailable();
      // Nothing new arrived: the guest stays as it is.
      if (arrival == CHttpBlockingSocket::Arrival::Nothing) continue;
      ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
      Pending p = std::move(it->second);
      guests.erase(it);
      if (arrival == CHttpBlockingSocket::Arrival::Closed) {
        Drop(p, "ReadHeaderLine");
        continue;
      }
      // A full buffer counts as complete through the capacity argument, so it is dispatched and
      // ServeRequest deals with it instead of the room waiting forever.
      if (!RequestComplete(p.conn->Held(), CHttpBlockingSocket::kBufferSize)) {
        // More is on its way: back to waiting.
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        // Its acceptance time is kept, so the 10 seconds keep running from connection.
        guests.emplace(fd, std::move(p));
        continue;
      }
      std::lock_guard lk(mu_);
      Dispatch(std::move(p));
    }
    // Guests whose request did not arrive in time.
    const auto later = Clock::now();
    std::vector<int> expired;
    // Collected first, since erasing from the map while iterating it would invalidate the
    // iteration.
    for (const auto& [fd, g] : guests)
      if (later - g.accepted >= kRequestTime) expired.push_back(fd);
    for (int fd : expired) {
      ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
      Drop(guests[fd], "Receive timeout");
      guests.erase(fd);
    }
  }
  // After the stop, each guest is closed and released.
  for (auto& [fd, g] : guests) {
    g.conn->CloseQuietly();
    Release();
  }
  guests.clear();
  std::vector<Pending> arrived;
  {
    std::lock_guard lk(mu_);
    arrived.swap(arriving_);
  }
  // Connections handed over but never registered are only counted down; their sockets close when
  // `arrived` is destroyed.
  for (size_t i = 0; i < arrived.size(); ++i) Release();
}

void Listener::ConnectionThread() {
  // One transfer buffer per thread, reused for each connection it serves.
  std::vector<char> transfer(kTransferSize);
  for (;;) {
    Pending p;
    int spare = -1;
    {
      std::unique_lock lk(mu_);
      // idle_workers_ counts threads inside this wait, which lets Dispatch decide whether to start
      // another.
      ++idle_workers_;
      work_cv_.wait(lk, [&] { return stop_ || !ready_.empty(); });
      --idle_workers_;
      // On stop the thread leaves even if ready_ still holds connections; Teardown releases those.
      if (stop_) return;
      p = std::move(ready_.front());
      ready_.pop_front();
      // A duplicate lets the stop shut the connection down without racing its close.
      spare = ::fcntl(p.conn->Handle(), F_DUPFD_CLOEXEC, 0);
      if (spare >= 0) serving_.insert(spare);
    }
    // Time spent waiting counts: a connection accepted at t and dispatched at t + 7 s has 3 s left
    // for its reads.
    p.conn->SetReceiveDeadline(p.accepted + kRequestTime);
    try {
      ServeRequest(ctx_, *p.conn, PeerText(p.peer), transfer);
    } catch (const CBlockingSocketException& e) {
      LogSocketError(sink_, "SERVER:", e);
      // On success ServeRequest has already closed the connection.
      p.conn->CloseQuietly();
    }
    p.conn.reset();
    {
      std::lock_guard lk(mu_);
      if (spare >= 0) {
        serving_.erase(spare);
        ::close(spare);
      }
      // The duplicate is closed and the count released under one lock, so Teardown sees both
      // changes together.
      --open_;
    }
    room_cv_.notify_all();
  }
}

void Listener::Teardown() {
  // The waiting room is joined first; it releases its guests before any of this runs.
  if (waiting_room_.joinable()) waiting_room_.join();
  std::unique_lock lk(mu_);
  // Queued connections are counted down; clearing the queue closes their sockets.
  open_ -= ready_.size();
  ready_.clear();
  // Requests being answered get a moment to finish; then their sockets are shut down, which ends
  // any wait they are in.
  room_cv_.wait_for(lk, kStopGrace, [&] { return serving_.empty(); });
  // Shutting down the duplicate ends the served connection's blocked Send or Receive. Because the
  // duplicate stays open until its worker closes it, this can never reach a descriptor number that
  // was reused.
  for (int spare : serving_) ::shutdown(spare, SHUT_RDWR);
  std::vector<std::thread> workers;
  workers.swap(workers_);
  // Unlocked before joining, because each worker takes mu_ to finish.
  lk.unlock();
  work_cv_.notify_all();
  for (std::thread& t : workers) t.join();
  lk.lock();
  // The listening socket is closed last, once no thread accepts on it.
  listen_.CloseQuietly();
}

}  // namespace qm::portal
