// Blocking TCP sockets with whole-second readiness waits, as the portal's HTTP server uses them.
// Every failing operation throws CBlockingSocketException; nothing is switched to non-blocking.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace qm::portal {

class CBlockingSocketException : public std::exception {
 public:
  // Takes the error code from errno at the moment it is made.
  explicit CBlockingSocketException(std::string_view label);
  CBlockingSocketException(std::string_view label, int code);

  const std::string& Label() const { return label_; }
  int Error() const { return code_; }

  // "<label> error #<code>", or "<label> error" when the code is 0, cut to size - 1 characters.
  // Returns the number of characters written, not counting the NUL.
  size_t ErrorText(char* out, size_t size) const;
  std::string ErrorText() const;

  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string label_;
  int code_ = 0;
  std::string text_;
};

class CBlockingSocket {
 public:
  static constexpr int kNoSocket = -1;
  using Deadline = std::chrono::steady_clock::time_point;

  CBlockingSocket() = default;
  explicit CBlockingSocket(int fd) : fd_(fd) {}
  CBlockingSocket(const CBlockingSocket&) = delete;
  CBlockingSocket& operator=(const CBlockingSocket&) = delete;
  // A socket still held here is closed quietly, so that no path can leak a descriptor.
  virtual ~CBlockingSocket();

  int Handle() const { return fd_; }
  bool IsOpen() const { return fd_ != kNoSocket; }
  // Takes over a descriptor (closing one held before) or gives it up without closing it.
  void Attach(int fd);
  int Detach();

  void Create(int type);  // SOCK_STREAM for the portal
  void Bind(const sockaddr_in& address);
  void Listen(int backlog = 5);
  // Waits for a connection and hands it to target. False when the listening socket has been shut
  // down (the listener is stopping); any other failure throws "Accept".
  bool Accept(CBlockingSocket& target, sockaddr_in* peer);
  void Close();
  void CloseQuietly();
  // Ends pending waits of other threads on this socket without releasing the descriptor.
  void Shutdown();

  // One send after waiting up to `seconds` for room; returns what was sent.
  size_t Send(const char* data, size_t size, int seconds);
  // Sends everything, each Send waiting afresh.
  size_t Write(const char* data, size_t size, int seconds);
  size_t Write(std::string_view data, int seconds) {
    return Write(data.data(), data.size(), seconds);
  }
  // One receive after waiting up to `seconds` for data; 0 when the peer has closed.
  size_t Receive(char* buffer, size_t size, int seconds);

  // Receives never wait past this point (a request must arrive whole within its time, however
  // slowly its bytes trickle in).
  void SetReceiveDeadline(Deadline deadline) { receive_deadline_ = deadline; }

 private:
  // Waits for the event; false on time-out.
  bool Wait(short events, int seconds, Deadline deadline);

  int fd_ = kNoSocket;
  Deadline receive_deadline_ = Deadline::max();
};

class CHttpBlockingSocket : public CBlockingSocket {
 public:
  static constexpr size_t kBufferSize = 1000;

  CHttpBlockingSocket();
  explicit CHttpBlockingSocket(int fd);

  // Hands out the next line, line feed and all, cut to size - 1 bytes and NUL-terminated; the
  // rest of an over-long line is dropped. Returns the bytes placed, not counting the NUL. Throws
  // "ReadHeaderLine" when the peer closes first or a line does not fit the 1000-byte buffer.
  size_t ReadHeaderLine(char* out, size_t size, int seconds);
  // Takes `size` bytes: held ones first, then from the socket.
  void ReadBytes(char* out, size_t size, int seconds);

  // Holds what has already arrived, without waiting: for a listener that lets a request gather
  // before a thread is spent on it.
  enum class Arrival { Data, Nothing, Closed, Full };
  Arrival ReceiveAvailable();
  // The bytes received and not yet handed out.
  std::string_view Held() const { return {buffer_.get(), held_}; }

 private:
  std::unique_ptr<char[]> buffer_;
  size_t held_ = 0;  // received and not yet handed out, always at the front
};

}  // namespace qm::portal
