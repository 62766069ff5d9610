/*
 * Client side of the control protocol. A Channel holds one connection, over a Unix socket or TCP,
 * guarded by its mutex. Call encodes a request, writes it, then reads and decodes the framed
 * answer against the method's table. Connections open on demand and are reused between calls: one
 * the gateway has closed in the meantime is dropped before writing, and a reused one that closes
 * with no answer gets one retry on a fresh connection. RemoteAdmin, AuthServer and UserAgent wrap
 * each method as a typed call that packs in and in/out arguments in parameter order and copies
 * in/out values back only on Ok.
 */
#include "qm/control/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qm/settings.h"
#include "socket_io.h"

namespace qm::control {

using SteadyClock = std::chrono::steady_clock;

// Only the socket path comes from the settings; every other option keeps its default.
ClientOptions ClientOptions::FromSettings(const SettingsStore& store) {
  ClientOptions o;
  o.socket_path = ReadControlSettings(store).socket_path;
  return o;
}

Channel::Channel(ClientOptions options) : opts_(std::move(options)) {}

Channel::~Channel() {
  Close();
}

// Setting fd_ to -1 makes a second Close, or the destructor after an explicit Close, a no-op.
void Channel::Close() {
  std::lock_guard lk(mu_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string Channel::LastError() const {
  std::lock_guard lk(mu_);
  return last_error_;
}

CallResult Channel::Connect() {
  std::lock_guard lk(mu_);
  // A live connection is kept as it is; one the gateway has ended since the last call is replaced
  // here.
  if (fd_ >= 0 && StillOpenLocked()) return CallResult::Ok;
  return ConnectLocked();
}

// Any old descriptor is closed first. TCP is used when tcp_host is set, the Unix socket otherwise,
// both within connect_timeout. On failure last_error_ names the target and the errno text, for
// example "host:5000: " followed by the reason. ETIMEDOUT maps to TimedOut and every other error
// to Unreachable.
CallResult Channel::ConnectLocked() {
  if (fd_ >= 0) close(fd_);
  const Deadline deadline = SteadyClock::now() + opts_.connect_timeout;
  fd_ = opts_.tcp_host.empty() ? ConnectUnix(opts_.socket_path, deadline)
                               : ConnectTcp(opts_.tcp_host, opts_.tcp_port, deadline);
  if (fd_ >= 0) return CallResult::Ok;
  // errno is copied before the string building below, which may change it.
  const int err = errno;
  last_error_ = (opts_.tcp_host.empty() ? opts_.socket_path
                                        : opts_.tcp_host + ":" + std::to_string(opts_.tcp_port)) +
                ": " + strerror(err);
  return err == ETIMEDOUT ? CallResult::TimedOut : CallResult::Unreachable;
}

// False when the gateway has closed the connection (or sent something unasked) since the last
// call: a new one is needed before the next request.
bool Channel::StillOpenLocked() const {
  pollfd p{fd_, POLLIN, 0};
  // The zero timeout makes this a check that never waits: only 0 (nothing readable, no hangup or
  // error) means open, and a poll error also counts as closed.
  return poll(&p, 1, 0) == 0;
}

// The request is checked before the lock is taken: an unknown method, or one EncodeRequest
// rejects, returns BadArgument without touching the connection. One deadline, call_timeout from
// now, covers the write and every read, including the retry.
CallResult Channel::Call(const Request& req, Answer* ans) {
  const MethodSpec* method = FindMethod(req.cls, req.method);
  const std::optional<std::string> body = method ? EncodeRequest(req) : std::nullopt;
  if (!body) return CallResult::BadArgument;
  const std::string frame = Frame(*body);

  std::lock_guard lk(mu_);
  const Deadline deadline = SteadyClock::now() + opts_.call_timeout;
  // fresh tells whether this attempt's connection was opened inside this call. Only a reused
  // connection earns the retry, so the loop runs at most twice.
  bool fresh = false;
  if (fd_ >= 0 && !StillOpenLocked()) {
    close(fd_);
    fd_ = -1;
  }
  for (;;) {
    if (fd_ < 0) {
      const CallResult r = ConnectLocked();
      if (r != CallResult::Ok) return r;
      fresh = true;
    }
    // Every failure after connecting records its reason and drops the connection, so the next call
    // reconnects.
    const auto fail = [&](CallResult r, const char* what) {
      last_error_ = what;
      close(fd_);
      fd_ = -1;
      return r;
    };
    // A write failure other than a timeout is not final; the answer is still read below.
    const IoStatus w = WriteAll(fd_, frame, deadline);
    if (w == IoStatus::TimedOut) return fail(CallResult::TimedOut, "request not taken in time");
    // Even when the write failed, the gateway may have answered (Busy, Refused) before closing.
    uint8_t header[kHeaderSize];
    const IoStatus h = ReadExact(fd_, header, sizeof header, deadline);
    if (h == IoStatus::TimedOut) return fail(CallResult::TimedOut, "no answer in time");
    if (h != IoStatus::Ok) {
      // A reused connection closed before any answer: the gateway dropped it as idle before it
      // read the request, so the request was not carried out. Once more on a new connection.
      if (!fresh) {
        close(fd_);
        fd_ = -1;
        continue;
      }
      return fail(CallResult::Disconnected, "connection closed without an answer");
    }
    const uint32_t len = ReadLength(header);
    // A zero length, or one over kMaxMessage, is refused before the buffer is allocated.
    if (len == 0 || len > kMaxMessage) return fail(CallResult::BadAnswer, "answer of bad length");
    std::vector<uint8_t> buf(len);
    const IoStatus b = ReadExact(fd_, buf.data(), len, deadline);
    if (b == IoStatus::TimedOut) return fail(CallResult::TimedOut, "answer not complete in time");
    if (b != IoStatus::Ok) return fail(CallResult::Disconnected, "answer cut short");
    // The answer is checked against this method's table; the typed wrappers below index ans.args
    // on that basis.
    std::optional<Answer> decoded = DecodeAnswer(buf, *method);
    if (!decoded) return fail(CallResult::BadAnswer, "malformed answer");
    const CallResult status = decoded->status;
    *ans = std::move(*decoded);
    // Ok, Unavailable and ServerFault keep the connection, matching the keep rule in the server's
    // WorkerLoop.
    if (status != CallResult::Ok && status != CallResult::Unavailable &&
        status != CallResult::ServerFault) {
      // The gateway ends the connection after these.
      close(fd_);
      fd_ = -1;
    }
    return status;
  }
}

namespace {

// Converts the enums to the byte values sent on the wire.
Request Make(ClassId cls, MethodId m, std::vector<Value> args) {
  return Request{static_cast<uint8_t>(cls), static_cast<uint8_t>(m), std::move(args)};
}

// For methods with no in/out arguments: the answer is discarded and only the status is returned.
CallResult Simple(Channel& ch, ClassId cls, MethodId m, std::vector<Value> args) {
  Answer ans;
  return ch.Call(Make(cls, m, std::move(args)), &ans);
}

}  // namespace

CallResult RemoteAdmin::BlockUser(int32_t userid) {
  return Simple(ch_, ClassId::RemoteAdmin, MethodId::BlockUser, {Value::Int(userid)});
}
CallResult RemoteAdmin::UnBlockUser(int32_t userid) {
  return Simple(ch_, ClassId::RemoteAdmin, MethodId::UnBlockUser, {Value::Int(userid)});
}
CallResult RemoteAdmin::ReloadUserConf(int32_t nID) {
  return Simple(ch_, ClassId::RemoteAdmin, MethodId::ReloadUserConf, {Value::Int(nID)});
}
CallResult RemoteAdmin::UpdateLogin(std::string_view szLogin) {
  return Simple(ch_, ClassId::RemoteAdmin, MethodId::UpdateLogin, {Value::Text(szLogin)});
}
CallResult RemoteAdmin::UpdateUserParam(int32_t nUserID) {
  return Simple(ch_, ClassId::RemoteAdmin, MethodId::UpdateUserParam, {Value::Int(nUserID)});
}

CallResult AuthServer::AuthCheckUser(std::string_view szLogin, std::string_view szPwd,
                                     UrlBuffer& szURL, int32_t& nAccess,
                                     std::string_view szIpAddr) {
  // The call works on a copy, so the caller's buffer changes only on an Ok answer. A buffer with
  // no NUL gets its last byte made one, so its text ends within the field.
  UrlBuffer url = szURL;
  if (!std::memchr(url.data(), 0, url.size())) url.back() = '\0';
  Answer ans;
  const CallResult r = ch_.Call(
      Make(ClassId::AuthServer, MethodId::AuthCheckUser,
           {Value::Text(szLogin), Value::Text(szPwd), Value::Buffer(url.data(), url.size()),
            Value::Int(nAccess), Value::Text(szIpAddr)}),
      &ans);
  if (r != CallResult::Ok) return r;
  // The answer's first argument is the URL buffer and the second the access value, the in/out
  // arguments in parameter order.
  std::memcpy(szURL.data(), ans.args[0].bytes.data(), szURL.size());
  nAccess = ans.args[1].i;
  return r;
}

CallResult AuthServer::GetInfo(std::string_view szLogin, std::string_view szPwd,
                               _USERINFO& UserInfo, int32_t& nAccess) {
  // Each text field listed in kUserInfoFields gets the same treatment as the URL above: a field
  // with no NUL has its last byte made one.
  _USERINFO info = UserInfo;
  char* base = reinterpret_cast<char*>(&info);
  for (const UserInfoField& f : kUserInfoFields) {
    if (!std::memchr(base + f.offset, 0, f.capacity)) base[f.offset + f.capacity - 1] = '\0';
  }
  Answer ans;
  const CallResult r = ch_.Call(Make(ClassId::AuthServer, MethodId::GetInfo,
                                     {Value::Text(szLogin), Value::Text(szPwd),
                                      Value::Buffer(&info, sizeof info), Value::Int(nAccess)}),
                                &ans);
  if (r != CallResult::Ok) return r;
  // UserInfo and nAccess are overwritten only after an Ok answer; on any other status they keep
  // their values.
  std::memcpy(&UserInfo, ans.args[0].bytes.data(), sizeof UserInfo);
  nAccess = ans.args[1].i;
  return r;
}

CallResult AuthServer::CheckIPStatus(std::string_view szIpAddr, int32_t& nStatus) {
  Answer ans;
  const CallResult r = ch_.Call(Make(ClassId::AuthServer, MethodId::CheckIPStatus,
                                     {Value::Text(szIpAddr), Value::Int(nStatus)}),
                                &ans);
  // nStatus is in/out and stays unchanged unless the call succeeds.
  if (r == CallResult::Ok) nStatus = ans.args[0].i;
  return r;
}

CallResult AuthServer::AuthLogOut(std::string_view szLogin, std::string_view szPwd,
                                  std::string_view szIpAddr, int32_t& nStatus) {
  Answer ans;
  const CallResult r = ch_.Call(
      Make(ClassId::AuthServer, MethodId::AuthLogOut,
           {Value::Text(szLogin), Value::Text(szPwd), Value::Text(szIpAddr), Value::Int(nStatus)}),
      &ans);
  if (r == CallResult::Ok) nStatus = ans.args[0].i;
  return r;
}

CallResult UserAgent::RegisterLogOn(std::string_view szUserName, std::string_view szDomain,
                                    std::string_view szWks) {
  // Over the TCP agent port, the server accepts this only when the third text, the station,
  // resolves to the caller's own address (see AgentMayCall).
  return Simple(ch_, ClassId::UserAgent, MethodId::RegisterLogOn,
                {Value::Text(szUserName), Value::Text(szDomain), Value::Text(szWks)});
}

}  // namespace qm::control
