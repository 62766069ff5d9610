/*
 * Blocking TCP sockets over POSIX descriptors, with each wait bounded through poll and failures
 * thrown as CBlockingSocketException, which carries a label and an errno value. A CBlockingSocket
 * owns at most one descriptor: Attach replaces it, Detach gives it away, and the destructor closes
 * it quietly. CHttpBlockingSocket adds one receive buffer of kBufferSize bytes. ReadHeaderLine,
 * ReadBytes and the non-blocking ReceiveAvailable all take from that same buffer, so bytes
 * gathered before serving starts are read first.
 */
#include "qm/portal/blocking_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qm::portal {

namespace {

// Code 0 is what time-outs and early peer closes pass, and gives the text without a number.
std::string FormatErrorText(const std::string& label, int code) {
  char buf[160];
  if (code != 0)
    std::snprintf(buf, sizeof buf, "%s error #%d", label.c_str(), code);
  else
    std::snprintf(buf, sizeof buf, "%s error", label.c_str());
  return buf;
}

}  // namespace

// Takes errno as it is at construction, so it must be built right after the failing call.
CBlockingSocketException::CBlockingSocketException(std::string_view label)
    : CBlockingSocketException(label, errno) {}

CBlockingSocketException::CBlockingSocketException(std::string_view label, int code)
    : label_(label), code_(code), text_(FormatErrorText(label_, code_)) {}

// Copies at most size - 1 characters and always ends with a NUL. For example, the 49-byte buffer
// of LogSocketError gets at most 48 characters; a size of 0 writes nothing.
size_t CBlockingSocketException::ErrorText(char* out, size_t size) const {
  if (size == 0) return 0;
  const size_t n = std::min(text_.size(), size - 1);
  std::memcpy(out, text_.data(), n);
  out[n] = '\0';
  return n;
}

std::string CBlockingSocketException::ErrorText() const {
  return text_;
}

CBlockingSocket::~CBlockingSocket() {
  CloseQuietly();
}

// Closing the previous descriptor first keeps the socket holding at most one.
void CBlockingSocket::Attach(int fd) {
  CloseQuietly();
  fd_ = fd;
}

// After this the caller owns the descriptor and the destructor leaves it open.
int CBlockingSocket::Detach() {
  const int fd = fd_;
  fd_ = kNoSocket;
  return fd;
}

void CBlockingSocket::Create(int type) {
  // SOCK_CLOEXEC keeps the descriptor out of programs the process executes.
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) throw CBlockingSocketException("Create");
  Attach(fd);
}

void CBlockingSocket::Bind(const sockaddr_in& address) {
  // A restarted portal must be able to bind while connections of its previous run linger in
  // TIME_WAIT (the server closes every connection first). Linux still refuses a port that another
  // socket listens on.
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw CBlockingSocketException("Bind");
}

void CBlockingSocket::Listen(int backlog) {
  if (::listen(fd_, backlog) != 0) throw CBlockingSocketException("Listen");
}

// Retries interrupted and aborted connections. Returns false once the listening socket is shut
// down or closed, and throws on anything else, such as running out of descriptors. peer is written
// only on success.
bool CBlockingSocket::Accept(CBlockingSocket& target, sockaddr_in* peer) {
  for (;;) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
      target.Attach(fd);
      if (peer) *peer = addr;
      return true;
    }
    switch (errno) {
      case EINTR:
      case ECONNABORTED:  // the peer gave up while queued: wait for the next one
        continue;
      case EINVAL:  // shut down by the listener's stop
      case EBADF:
        return false;
      default:
        throw CBlockingSocketException("Accept");
    }
  }
}

void CBlockingSocket::Close() {
  if (fd_ == kNoSocket) return;
  // fd_ is emptied before close, so even a throw leaves the object without a descriptor.
  const int fd = fd_;
  fd_ = kNoSocket;
  // The descriptor is released even when close reports an error; retrying could close another.
  if (::close(fd) != 0 && errno != EINTR) throw CBlockingSocketException("Close");
}

// Ignores close errors; the destructor and Attach use it because they must not throw.
void CBlockingSocket::CloseQuietly() {
  if (fd_ == kNoSocket) return;
  ::close(fd_);
  fd_ = kNoSocket;
}

// Leaves the descriptor open but wakes threads blocked in accept, poll or recv on it.
void CBlockingSocket::Shutdown() {
  if (fd_ != kNoSocket) ::shutdown(fd_, SHUT_RDWR);
}

// Waits until the earlier of `seconds` from now (negative counts as 0) and `deadline`. For
// example, 10 seconds with a deadline 3 s away waits at most 3 s. After EINTR the time left is
// recomputed, so signals never lengthen the wait.
bool CBlockingSocket::Wait(short events, int seconds, Deadline deadline) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  auto until = start + std::chrono::seconds(std::max(seconds, 0));
  if (deadline < until) until = deadline;
  for (;;) {
    const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
    pollfd p{fd_, events, 0};
    // With no time left, poll still checks once without waiting, so bytes already there are
    // reported even past the deadline.
    const int r = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the call itself report the fault
  }
}

// Sends may be partial, so the count is returned. Sends ignore the receive deadline. MSG_NOSIGNAL
// turns a closed peer into an exception instead of SIGPIPE.
size_t CBlockingSocket::Send(const char* data, size_t size, int seconds) {
  if (!Wait(POLLOUT, seconds, Deadline::max())) throw CBlockingSocketException("Send timeout", 0);
  for (;;) {
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw CBlockingSocketException("Send");
  }
}

// Every partial Send gets its own `seconds`, so three partial sends of a 10-second limit may take
// up to 30 s.
size_t CBlockingSocket::Write(const char* data, size_t size, int seconds) {
  size_t sent = 0;
  while (sent < size) sent += Send(data + sent, size - sent, seconds);
  return sent;
}

// Bound by receive_deadline_, so every read of one request shares the deadline the listener set. A
// return of 0 means the peer closed.
size_t CBlockingSocket::Receive(char* buffer, size_t size, int seconds) {
  if (!Wait(POLLIN, seconds, receive_deadline_))
    throw CBlockingSocketException("Receive timeout", 0);
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw CBlockingSocketException("Receive");
  }
}

CHttpBlockingSocket::CHttpBlockingSocket() : buffer_(new char[kBufferSize]) {}

CHttpBlockingSocket::CHttpBlockingSocket(int fd)
    : CBlockingSocket(fd), buffer_(new char[kBufferSize]) {}

// Returns the line with its '\n', copied to at most size - 1 bytes, but always removes the whole
// line from the buffer. A 150-byte line read with size 101 yields 100 bytes, and its other 50 are
// gone. `searched` keeps bytes already scanned from being scanned again.
size_t CHttpBlockingSocket::ReadHeaderLine(char* out, size_t size, int seconds) {
  char* const buf = buffer_.get();
  size_t searched = 0;
  for (;;) {
    const void* lf = std::memchr(buf + searched, '\n', held_ - searched);
    if (lf != nullptr) {
      const size_t line = static_cast<const char*>(lf) - buf + 1;
      size_t n = 0;
      if (size > 0) {
        n = std::min(line, size - 1);
        std::memcpy(out, buf, n);
        out[n] = '\0';
      }
      // Moves the rest to the front, so the next line or body starts at the buffer's start.
      std::memmove(buf, buf + line, held_ - line);
      held_ -= line;
      return n;
    }
    searched = held_;
    // A full buffer without a line end can never become a line.
    if (held_ == kBufferSize) throw CBlockingSocketException("ReadHeaderLine", 0);
    const size_t got = Receive(buf + held_, kBufferSize - held_, seconds);
    if (got == 0) throw CBlockingSocketException("ReadHeaderLine", 0);
    held_ += got;
  }
}

// Takes bytes buffered by earlier line reads first, then receives the rest straight into `out`; a
// peer that closes early throws.
void CHttpBlockingSocket::ReadBytes(char* out, size_t size, int seconds) {
  const size_t from_buffer = std::min(size, held_);
  std::memcpy(out, buffer_.get(), from_buffer);
  std::memmove(buffer_.get(), buffer_.get() + from_buffer, held_ - from_buffer);
  held_ -= from_buffer;
  size_t got = from_buffer;
  while (got < size) {
    const size_t n = Receive(out + got, size - got, seconds);
    if (n == 0) throw CBlockingSocketException("ReadHeaderLine", 0);
    got += n;
  }
}

// Never blocks. Full means no room is left (nothing more is read). Closed covers both the peer's
// end and any read error other than EAGAIN.
CHttpBlockingSocket::Arrival CHttpBlockingSocket::ReceiveAvailable() {
  if (held_ == kBufferSize) return Arrival::Full;
  for (;;) {
    const ssize_t n = ::recv(Handle(), buffer_.get() + held_, kBufferSize - held_, MSG_DONTWAIT);
    if (n > 0) {
      held_ += static_cast<size_t>(n);
      return held_ == kBufferSize ? Arrival::Full : Arrival::Data;
    }
    if (n == 0) return Arrival::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Arrival::Nothing;
    return Arrival::Closed;
  }
}

}  // namespace qm::portal
