/*
 * Runs programs with a time limit and collects their output, builds and removes a lab of network
 * namespaces through a shell script, and runs small TCP and UDP servers inside lab nodes.
 * NetnsLab's constructor first reaps stale labs, then brings its own lab up and loads the script's
 * `env` output into a map that Get reads; its destructor takes the lab down. Exec, Shell and Fetch
 * all go through Run with an `ip netns exec` prefix. InsideNode switches only the calling thread's
 * network namespace. The servers open their socket inside such a scope, then serve it from a
 * background thread that checks a stop flag between 100 ms polls.
 */
#include "netns_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

extern char** environ;

namespace qm::e2e {

// Standard output and standard error share one pipe, and standard input is /dev/null. Status stays
// -1 for an empty argv, a failed pipe or spawn (the output then says why), a kill at the limit, or
// death by a signal.
CommandResult Run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  CommandResult result;
  if (argv.empty()) return result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a command over its time limit goes with its children.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which is what lets kill(-pid) reach it and every
  // descendant still in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0], and the child gets this process's environment.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    result.output = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Only here is the killed flag set, so a process killed at the limit reports -1 even if it had
    // exited cleanly.
    if (left <= 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    // A poll timeout or interruption loops back, so the time left is measured again and the
    // deadline check above fires.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    // Zero means every writer has closed, which includes any descendant that inherited the pipe. A
    // read error also ends collection.
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // waitpid is retried only on EINTR, and a child killed above is reaped here as well.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!killed && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Without QM_SOURCE_DIR the script is looked up relative to the current directory.
std::string NetnsLab::ScriptPath() {
  const char* src = std::getenv("QM_SOURCE_DIR");
  return std::string(src ? src : ".") + "/scripts/netns.sh";
}

// Checks run in order and the first failure's reason is returned. `unshare --net true` proves
// namespaces can be created, not just listed.
std::string NetnsLab::Unavailable() {
  if (::geteuid() != 0) return "needs root";
  if (::access(ScriptPath().c_str(), R_OK) != 0) return "no " + ScriptPath();
  if (::access("/usr/bin/python3", X_OK) != 0) return "no /usr/bin/python3";
  if (!Run({"ip", "netns", "list"}, std::chrono::seconds(5)).ok()) return "`ip netns` unavailable";
  if (!Run({"unshare", "--net", "true"}, std::chrono::seconds(5)).ok())
    return "cannot make network namespaces";
  return {};
}

// Never throws. Failure is left in error_ for ok() and error().
NetnsLab::NetnsLab() {
  // Labs whose test process died without cleaning up go first.
  Run({"bash", ScriptPath(), "reap"}, std::chrono::seconds(30));
  std::random_device rd;
  char id[32];
  // The id is "t", the pid in hex and four random hex digits. For example, pid 0x1a2b3 with random
  // 0x00ff gives "t1a2b300ff", and its sta1 namespace is "qm-t1a2b300ff-sta1". substr keeps at
  // most 12 characters.
  std::snprintf(id, sizeof id, "t%x%04x", static_cast<unsigned>(::getpid()), rd() & 0xFFFFu);
  id_ = std::string(id).substr(0, 12);
  const CommandResult up =
      Run({"bash", ScriptPath(), "up", id_, std::to_string(::getpid())}, std::chrono::seconds(60));
  // id_ is already set, so the destructor still runs `down` on a lab that came up only partly.
  if (!up.ok()) {
    error_ = "netns.sh up failed: " + up.output;
    return;
  }
  // This uses Run's default limit, and its status is not checked. Lines without '=' are skipped, a
  // value keeps everything after the first '=', and a repeated key keeps its last value.
  std::istringstream in(Run({"bash", ScriptPath(), "env", id_}).output);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

NetnsLab::~NetnsLab() {
  if (!id_.empty()) Run({"bash", ScriptPath(), "down", id_}, std::chrono::seconds(60));
}

std::string NetnsLab::Get(const std::string& key) const {
  auto it = env_.find(key);
  // A missing key and an empty value both return "".
  return it == env_.end() ? std::string() : it->second;
}

CommandResult NetnsLab::Exec(const std::string& node, std::vector<std::string> argv,
                             std::chrono::milliseconds limit) const {
  // argv is taken by value, so the prefix goes into this copy only.
  argv.insert(argv.begin(), {"ip", "netns", "exec", Namespace(node)});
  return Run(argv, limit);
}

CommandResult NetnsLab::Shell(const std::string& node, const std::string& line,
                              std::chrono::milliseconds limit) const {
  // The whole line is one argument to `bash -c`, so its quoting is bash's.
  return Exec(node, {"bash", "-c", line}, limit);
}

CommandResult NetnsLab::Fetch(const std::string& node, const std::string& url,
                              std::chrono::milliseconds limit) const {
  // curl takes fractional seconds, so 2000 ms becomes "2.000000". Run gets five more seconds, so
  // curl times out and reports failure itself before Run would kill it.
  const std::string seconds = std::to_string(static_cast<double>(limit.count()) / 1000.0);
  return Exec(node, {"curl", "-s", "--max-time", seconds, "--noproxy", "*", url},
              limit + std::chrono::seconds(5));
}

InsideNode::InsideNode(const NetnsLab& lab, const std::string& node) {
  // thread-self is used because setns moves only the calling thread. This descriptor is what the
  // destructor returns to.
  home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(("/run/netns/" + lab.Namespace(node)).c_str(), O_RDONLY | O_CLOEXEC);
  // ok_ is false if either open or the switch fails. The home descriptor is still restored and
  // closed by the destructor.
  ok_ = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) ::close(target);
}

InsideNode::~InsideNode() {
  if (home_ >= 0) {
    ::setns(home_, CLONE_NEWNET);
    ::close(home_);
  }
}

namespace {

// The address is zeroed, so the socket is bound to every address of the current namespace on
// `port`. SO_REUSEADDR allows rebinding a port still in TIME_WAIT. Stream sockets also listen with
// a backlog of 64. Returns -1 on any failure.
int BoundSocket(int type, uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 64) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // The 100 ms poll bounds how long a server loop takes to notice stop_.
  return ::poll(&p, 1, 100) > 0;
}

}  // namespace

TcpBanner::TcpBanner(const NetnsLab& lab, const std::string& node, uint16_t port,
                     std::string banner)
    : banner_(std::move(banner)) {
  {
    // The scope ends before the thread starts, so the thread runs in the original namespace while
    // the socket stays in the node.
    InsideNode inside(lab, node);
    if (inside.ok()) fd_ = BoundSocket(SOCK_STREAM, port);
  }
  if (fd_ < 0) return;
  thread_ = std::thread([this] {
    while (!stop_) {
      if (!Readable(fd_)) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE in the test
      // process.
      [[maybe_unused]] ssize_t n = ::send(c, banner_.data(), banner_.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      // Let the client's request arrive and be read, so closing does not reset the answer.
      char buf[1024];
      // 200 ms caps the drain: the loop ends on end of file, on an error or on this timeout.
      timeval tv{0, 200000};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  });
}

// The thread is joined before the descriptor closes, so it never polls a closed or reused fd.
// Joining can wait one poll interval plus any drain in progress.
TcpBanner::~TcpBanner() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

UdpEcho::UdpEcho(const NetnsLab& lab, const std::string& node, uint16_t port) {
  {
    InsideNode inside(lab, node);
    if (inside.ok()) fd_ = BoundSocket(SOCK_DGRAM, port);
  }
  if (fd_ < 0) return;
  thread_ = std::thread([this] {
    while (!stop_) {
      if (!Readable(fd_)) continue;
      char buf[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // A failed receive is skipped. Zero-length datagrams are still counted and echoed.
      if (n < 0) continue;
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      {
        std::lock_guard lock(mu_);
        counts_[text]++;
      }
      ::sendto(fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
}

UdpEcho::~UdpEcho() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

// A source never seen counts 0.
int UdpEcho::CountFrom(const std::string& source) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(source);
  return it == counts_.end() ? 0 : it->second;
}

// The socket is created in the node and stays there after the scope ends. A given source is bound
// with port 0, so the kernel picks the port. The same address struct is then reused as the
// destination. Success means only that some datagram became readable within `wait`. The reply is
// neither read nor compared, and the probe is six bytes including its terminating NUL.
bool UdpRoundTrip(const NetnsLab& lab, const std::string& node, const std::string& to,
                  uint16_t port, std::chrono::milliseconds wait, const std::string& source) {
  int fd = -1;
  {
    InsideNode inside(lab, node);
    if (!inside.ok()) return false;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (!source.empty()) {
    ::inet_pton(AF_INET, source.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return false;
    }
  }
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, to.c_str(), &a.sin_addr);
  const char probe[] = "probe";
  ::sendto(fd, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{fd, POLLIN, 0};
  const bool answered = ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  ::close(fd);
  return answered;
}

}  // namespace qm::e2e
