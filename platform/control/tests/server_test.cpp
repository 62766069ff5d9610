// The server and the client classes through a real socket, against the fake gateway.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "test_support.h"

namespace qm::control::testing {
namespace {

using namespace std::chrono_literals;

// Drives ControlServer over its Unix socket and TCP agent port, both through the client classes
// and through raw bytes built with Body, IntArg and Header. Each message is a 4-byte big-endian
// length followed by a body. SendRaw reads the reply and takes the status from byte 6, and the
// tests compare that status, the calls FakeGateway recorded and the server's Stats counters. Other
// tests push limits: the connection cap, descriptor exhaustion in the test process, worker
// concurrency, timeouts, idle closing and the life of the socket file. WaitUntil polls for
// conditions that the server's threads change asynchronously.
int RawConnect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The zeroed sun_path keeps its last byte, so the copied path stays terminated; a longer path is
  // cut short.
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  // On failure the descriptor is closed and -1 is returned; callers test for a negative result.
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct RawOutcome {
  std::optional<CallResult> status;  // of the first answer, when one came
  bool closed = false;               // the server closed the connection
};

// Sends bytes as they are and reads until the server closes or `wait` passes.
RawOutcome SendRaw(const std::string& path, const std::string& bytes,
                   std::chrono::milliseconds wait = 2000ms, bool end_writing = false) {
  RawOutcome out;
  const int fd = RawConnect(path);
  if (fd < 0) return out;
  // MSG_NOSIGNAL keeps a server that has already closed from raising SIGPIPE in the test process.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Lets the server see end of input, for cases whose bytes stop in the middle of a message.
  if (end_writing) shutdown(fd, SHUT_WR);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Each poll waits only the time left before the deadline, so the whole read is bounded by
    // wait. A poll timeout leaves closed false.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // An orderly close (0) and an error both count as closed.
    if (n <= 0) {
      out.closed = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Byte 6 of what arrived is taken as the status of the first answer; fewer than 8 bytes leaves
  // status empty.
  if (got.size() >= 8) out.status = static_cast<CallResult>(static_cast<uint8_t>(got[6]));
  return out;
}

// Two leading bytes of 1, then class, method and argument count, then the encoded arguments.
// Body(1, 9, IntArg(1), 1) is 5 + 5 = 10 bytes, which is why the unknown-method case uses
// Header(10).
std::string Body(uint8_t cls, uint8_t method, const std::string& args, uint8_t argc) {
  return std::string{1, 1, static_cast<char>(cls), static_cast<char>(method),
                     static_cast<char>(argc)} +
         args;
}
// A leading byte 1, then the value as unsigned big-endian: IntArg(5) is 01 00 00 00 05, and -1
// becomes 01 FF FF FF FF.
std::string IntArg(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return std::string{1, static_cast<char>(u >> 24), static_cast<char>(u >> 16),
                     static_cast<char>(u >> 8), static_cast<char>(u)};
}
// The length prefix, most significant byte first: Header(10) is 00 00 00 0A.
std::string Header(uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
}

// Counts the entries of /proc/self/fd other than . and .., less the one descriptor that opendir
// itself holds while listing. Server and test share this process, so a leak on either side shows
// up here.
size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
  }
  return n - 1;  // the directory's own
}

// Polls every 10 ms until pred holds or limit passes, then checks once more, so a condition that
// becomes true right at the end still counts.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

using ControlServerTest = ServerFixture;

TEST_F(ControlServerTest, EveryMethodRoundTrips) {
  Start();
  RemoteAdmin ra(Client());
  AuthServer as(Client());
  UserAgent ua(Client());
  ASSERT_EQ(ra.Connect(), CallResult::Ok);

  EXPECT_EQ(ra.BlockUser(12), CallResult::Ok);
  // The int32 extremes and 8-bit text check that values cross the socket unchanged.
  EXPECT_EQ(ra.UnBlockUser(-1), CallResult::Ok);
  EXPECT_EQ(ra.ReloadUserConf(2147483647), CallResult::Ok);
  EXPECT_EQ(ra.UpdateLogin("gu\xe9st"), CallResult::Ok);  // 8-bit text travels as it is
  EXPECT_EQ(ra.UpdateLogin(""), CallResult::Ok);
  EXPECT_EQ(ra.UpdateUserParam(-2147483647 - 1), CallResult::Ok);

  UrlBuffer url = FilledUrlBuffer();
  int32_t access = 0;
  // The recorded "00000000/254" shows that the gateway received the caller's full buffer of zeros
  // before it wrote its URL back.
  EXPECT_EQ(as.AuthCheckUser("alice", "pw", url, access, "192.168.1.20"), CallResult::Ok);
  EXPECT_EQ(FieldText(url), "http://example.test/first-page");
  EXPECT_EQ(access, 1);

  _USERINFO info = EmptyUserInfo();
  SetField(info.szMode, "caller's");
  access = 0;
  EXPECT_EQ(as.GetInfo("alice", "pw", info, access), CallResult::Ok);
  EXPECT_EQ(access, 1);
  EXPECT_EQ(FieldText(info.szUserName), "alice");
  EXPECT_EQ(FieldText(info.szTrafficLimit), "No limit");
  EXPECT_EQ(FieldText(info.szMode), "caller's");  // what the gateway does not set stays
  EXPECT_EQ(FieldText(info.szTimeLeft), std::string(49, '7'));
  EXPECT_EQ(FieldText(info.szPricePerMb), "N/A");

  // nStatus travels in as well as out: the 5 set here appears in the recorded call.
  int32_t status = 5;
  EXPECT_EQ(as.CheckIPStatus("192.168.1.20", status), CallResult::Ok);
  EXPECT_EQ(status, 1);
  status = 0;
  EXPECT_EQ(as.AuthLogOut("", "", "192.168.1.20", status), CallResult::Ok);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(ua.RegisterLogOn("bob", "OFFICE", "ws17"), CallResult::Ok);

  EXPECT_EQ(fake_.Calls(), (std::vector<std::string>{
                               "BlockUser(12)",
                               "UnBlockUser(-1)",
                               "ReloadUserConf(2147483647)",
                               "UpdateLogin(gu\xe9st)",
                               "UpdateLogin()",
                               "UpdateUserParam(-2147483648)",
                               "AuthCheckUser(alice,pw,00000000/254,0,192.168.1.20)",
                               "GetInfo(alice,pw,caller's,0)",
                               "CheckIPStatus(192.168.1.20,5)",
                               "AuthLogOut(,,192.168.1.20,0)",
                               "RegisterLogOn(bob,OFFICE,ws17)",
                           }));
  // Connect is not counted; the 11 calls are the method calls only.
  EXPECT_EQ(server_->Stats().calls, 11u);
}

TEST_F(ControlServerTest, LongTextsReachTheImplementationWhole) {
  Start();
  UserAgent ua(Client());
  AuthServer as(Client());
  // Longer than the gateway's own fields: the method, not the transport, applies its rule.
  const std::string name(300, 'n');
  EXPECT_EQ(ua.RegisterLogOn(name, "D", "w"), CallResult::Ok);
  // kMaxText characters still fit the transport; one more is rejected on the client side with
  // BadArgument, and the gateway records nothing, which leaves two calls.
  const std::string pwd(kMaxText, 'p');
  UrlBuffer url = FilledUrlBuffer();
  int32_t access = 0;
  EXPECT_EQ(as.AuthCheckUser("a", pwd, url, access, "ip"), CallResult::Ok);
  // Past the transport's limit the call is not sent at all.
  EXPECT_EQ(as.AuthCheckUser("a", pwd + "p", url, access, "ip"), CallResult::BadArgument);
  const auto calls = fake_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "RegisterLogOn(" + name + ",D,w)");
  EXPECT_NE(calls[1].find(pwd), std::string::npos);
}

TEST_F(ControlServerTest, OutArgumentsStayWhenTheCallFails) {
  // RemoteAdmin is left unregistered, so its call answers Unavailable while the other classes
  // still work.
  Start(/*remote_admin=*/false);
  RemoteAdmin ra(Client());
  EXPECT_EQ(ra.BlockUser(1), CallResult::Unavailable);
  AuthServer as(Client());
  UrlBuffer url = FilledUrlBuffer();
  int32_t access = 42;
  // The fake throws for this login: a fault answer, the in/out arguments untouched.
  EXPECT_EQ(as.AuthCheckUser("boom", "pw", url, access, "ip"), CallResult::ServerFault);
  EXPECT_EQ(access, 42);
  EXPECT_EQ(FieldText(url), std::string(254, '0'));
  // The same connection goes on serving.
  EXPECT_EQ(as.AuthCheckUser("alice", "pw", url, access, "ip"), CallResult::Ok);
  EXPECT_EQ(access, 1);
}

TEST_F(ControlServerTest, MalformedMessagesGetAnErrorOrAClosedConnection) {
  // A short read timeout lets the stalled cases be closed by the server well within SendRaw's
  // 2-second wait.
  options_.read_timeout = 300ms;
  Start();
  const std::string path = options_.socket_path;
  const std::string good = Body(1, 1, IntArg(5), 1);
  struct Case {
    const char* what;
    std::string bytes;
    bool end_writing;
    std::optional<CallResult> status;
  };
  // Per its name, a text argument with nothing to end it, used for the "text without its end"
  // case.
  std::string unended_text = Body(1, 4, std::string{2, 0, 5} + "alice", 1);
  const std::vector<Case> cases = {
      {"zero length", Header(0), false, CallResult::BadRequest},
      {"over the limit", Header(kMaxMessage + 1) + std::string(100, 'x'), false,
       CallResult::BadRequest},
      {"length 0xFFFFFFFF", Header(0xFFFFFFFFu), false, CallResult::BadRequest},
      {"unknown class", Header(5) + Body(7, 1, "", 0), false, CallResult::UnknownClass},
      {"unknown method", Header(10) + Body(1, 9, IntArg(1), 1), false, CallResult::UnknownMethod},
      {"text without its end", Header(unended_text.size()) + unended_text, false,
       CallResult::BadRequest},
      {"body shorter than its fields", Header(3) + std::string{1, 1, 1}, false,
       CallResult::BadRequest},
      {"message cut short", Header(100) + std::string(10, 'x'), true, std::nullopt},
      {"header cut short", std::string{0, 0}, true, std::nullopt},
      {"message that stalls", Header(good.size()) + good.substr(0, 4), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RawOutcome got = SendRaw(path, c.bytes, 2000ms, c.end_writing);
    // Every case ends with the server closing, including those that got an error answer first.
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.status, c.status);
  }
  // Random bytes from many callers: answers or closed connections, the server stays up.
  std::mt19937 rng(6);
  for (int k = 0; k < 50; ++k) {
    std::string junk(1 + rng() % 64, '\0');
    for (char& ch : junk) ch = static_cast<char>(rng());
    SendRaw(path, junk, 300ms, true);
  }
  EXPECT_EQ(fake_.CallCount(), 0u);
  // Lower bounds only, since the random junk may add to both counters.
  EXPECT_GE(server_->Stats().malformed, 9u);
  EXPECT_GE(server_->Stats().timed_out, 1u);
  // A good call after all that.
  const RawOutcome ok = SendRaw(path, Header(good.size()) + good, 500ms);
  EXPECT_EQ(ok.status, CallResult::Ok);
  EXPECT_EQ(fake_.Calls(), std::vector<std::string>{"BlockUser(5)"});
}

TEST_F(ControlServerTest, TwoCallsInOneWriteAreAnsweredInTurn) {
  Start();
  // Two complete messages go out in one send, to check that the server splits a buffer holding
  // more than one message.
  const std::string a = Body(1, 1, IntArg(1), 1), b = Body(1, 2, IntArg(2), 1);
  const int fd = RawConnect(options_.socket_path);
  ASSERT_GE(fd, 0);
  const std::string both = Header(a.size()) + a + Header(b.size()) + b;
  ASSERT_EQ(send(fd, both.data(), both.size(), MSG_NOSIGNAL), static_cast<ssize_t>(both.size()));
  // Waits until both calls have reached the gateway before reading, so both 8-byte answers should
  // be there.
  ASSERT_TRUE(WaitUntil([&] { return fake_.CallCount() == 2; }));
  char buf[64];
  size_t got = 0;
  while (got < 16) {
    const ssize_t n = recv(fd, buf + got, sizeof buf - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  EXPECT_EQ(got, 16u);  // two bare Ok answers of 8 bytes
  EXPECT_EQ(fake_.Calls(), (std::vector<std::string>{"BlockUser(1)", "UnBlockUser(2)"}));
}

TEST_F(ControlServerTest, AFloodOfConnectionsIsTurnedAwayAndLeavesNothingBehind) {
  // The warm-up call and its close come first, and the test waits until open is 0, so the
  // descriptor baseline is taken with no connection open.
  options_.max_connections = 8;
  Start();
  AuthServer warm(Client());
  int32_t status = 0;
  ASSERT_EQ(warm.CheckIPStatus("a", status), CallResult::Ok);
  warm.channel().Close();
  ASSERT_TRUE(WaitUntil([&] { return server_->Stats().open == 0; }));
  const size_t fds_before = OpenDescriptors();

  std::vector<int> held;
  for (int k = 0; k < 8; ++k) held.push_back(RawConnect(options_.socket_path));
  // At least 9 accepted: the warm-up connection plus the 8 held ones, which fill the cap.
  ASSERT_TRUE(WaitUntil([&] { return server_->Stats().accepted >= 9; }));
  // Full: a caller is told Busy instead of waiting.
  AuthServer as(Client());
  EXPECT_EQ(as.CheckIPStatus("a", status), CallResult::Busy);
  for (int k = 0; k < 300; ++k) {
    const int fd = RawConnect(options_.socket_path);
    if (fd >= 0) close(fd);
  }
  // Of 300 quick connect-and-close attempts while the cap is full, at least 250 must be rejected
  // as busy.
  EXPECT_TRUE(WaitUntil([&] { return server_->Stats().rejected_busy >= 250; }));
  for (int fd : held) close(fd);
  // Room again once the held connections are gone.
  EXPECT_TRUE(WaitUntil([&] { return as.CheckIPStatus("a", status) == CallResult::Ok; }));
  as.channel().Close();
  // The count must return to the baseline taken before the flood, so neither side leaked a
  // descriptor.
  EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() <= fds_before; }))
      << OpenDescriptors() << " descriptors open, " << fds_before << " before";
}

TEST_F(ControlServerTest, RunningOutOfDescriptorsNeitherSpinsNorStops) {
  Start();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Room for one more descriptor in this process.
  rlimit tight = old;
  // The server's threads run in this process, so this limit leaves its listener almost no
  // descriptors for accepted connections.
  tight.rlim_cur = OpenDescriptors() + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The child restores its own limit so that it can open its 20 connections.
    setrlimit(RLIMIT_NOFILE, &old);
    std::vector<int> fds;
    for (int k = 0; k < 20; ++k) fds.push_back(RawConnect(options_.socket_path));
    pause();
    _exit(0);
  }
  // Gives the child time to connect before CPU use is measured.
  std::this_thread::sleep_for(300ms);
  rusage before{}, after{};
  // RUSAGE_SELF covers every thread of this process, the server's included. Over 500 ms it must
  // use under 50 ms of CPU time.
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(500ms);
  getrusage(RUSAGE_SELF, &after);
  setrlimit(RLIMIT_NOFILE, &old);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const auto cpu_us = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec +
           r.ru_stime.tv_usec;
  };
  EXPECT_LT(cpu_us(after) - cpu_us(before), 50000L) << "the server spun on its listener";
  AuthServer as(Client());
  int32_t status = 0;
  // Once the limit is back, the server must serve again.
  EXPECT_TRUE(WaitUntil([&] { return as.CheckIPStatus("a", status) == CallResult::Ok; }));
}

TEST_F(ControlServerTest, CallsRunConcurrently) {
  // Four workers are needed: with fewer, the rendezvous below would time out, and status would
  // come back 0 instead of 1.
  options_.workers = 4;
  Start();
  fake_.rendezvous = 4;  // each call waits until all four are inside the gateway at once
  std::vector<std::thread> threads;
  std::vector<int32_t> status(4, -1);
  std::vector<CallResult> results(4, CallResult::BadAnswer);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      AuthServer as(Client());
      results[k] = as.CheckIPStatus("10.0.0." + std::to_string(k), status[k]);
    });
  }
  for (auto& t : threads) t.join();
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(results[k], CallResult::Ok);
    EXPECT_EQ(status[k], 1) << "call " << k << " did not run alongside the others";
  }
}

TEST_F(ControlServerTest, ASlowGatewayTimesTheCallerOut) {
  Start();
  // The fake records the call and then sleeps 700 ms, longer than the 200 ms the client waits.
  fake_.delay = 700ms;
  ClientOptions o = Client();
  o.call_timeout = 200ms;
  AuthServer as(o);
  int32_t status = 0;
  EXPECT_EQ(as.CheckIPStatus("a", status), CallResult::TimedOut);
  EXPECT_TRUE(IsUnreachable(CallResult::TimedOut));
  fake_.delay = 0ms;
  o.call_timeout = 5000ms;
  // A fresh object with a long timeout shows that the server is still serving.
  AuthServer again(o);
  EXPECT_EQ(again.CheckIPStatus("a", status), CallResult::Ok);
}

TEST_F(ControlServerTest, IdleConnectionsCloseAndClientsConnectAgain) {
  // The 500 ms sleeps below are more than three times the idle timeout, so each call has to
  // reconnect first.
  options_.idle_timeout = 150ms;
  Start();
  RemoteAdmin ra(Client());
  ASSERT_EQ(ra.Connect(), CallResult::Ok);
  std::this_thread::sleep_for(500ms);  // the server has dropped the connection by now
  EXPECT_EQ(ra.BlockUser(1), CallResult::Ok);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ra.BlockUser(2), CallResult::Ok);
  // Each request carried out exactly once.
  EXPECT_EQ(fake_.Calls(), (std::vector<std::string>{"BlockUser(1)", "BlockUser(2)"}));
}

TEST_F(ControlServerTest, NoGatewayIsUnreachableNotAStatus) {
  // No server has been started yet, so the socket file does not exist.
  ClientOptions o = Client();
  RemoteAdmin ra(o);
  EXPECT_EQ(ra.Connect(), CallResult::Unreachable);
  EXPECT_EQ(ra.BlockUser(1), CallResult::Unreachable);
  // The error text names the socket path.
  EXPECT_NE(ra.channel().LastError().find("control.sock"), std::string::npos);

  Start();
  EXPECT_EQ(ra.BlockUser(1), CallResult::Ok);
  server_->Stop();
  // The object outlives the gateway: its next call says so instead of hanging.
  AuthServer as(o);
  int32_t status = 0;
  EXPECT_TRUE(IsUnreachable(ra.BlockUser(2)));
  EXPECT_TRUE(IsUnreachable(as.CheckIPStatus("a", status)));
  // Stop removes the socket file.
  EXPECT_FALSE(std::filesystem::exists(options_.socket_path));
}

TEST_F(ControlServerTest, SocketFileIsCreatedReplacedOrRefused) {
  // A missing folder is made.
  options_.socket_path = dir_ + "/run/quellmark/control.sock";
  Start();
  struct stat st {};
  ASSERT_EQ(stat(options_.socket_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Mode 0666 on the socket file, so the allow-list, not the file mode, decides who is served.
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // A second server does not take over a live socket.
  ControlServer second(options_, log_, resolver_);
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find("another server"), std::string::npos) << error;
  EXPECT_EQ(EventCount(kEventListenFailed), 1u);
  RemoteAdmin ra(Client());
  EXPECT_EQ(ra.BlockUser(3), CallResult::Ok);  // the first one still serves

  // A socket left by a server that died is replaced.
  server_->Stop();
  // Binding without listening leaves a socket file that nobody accepts on, like one left by a
  // server that died.
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, options_.socket_path.c_str(), sizeof sa.sun_path - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  close(stale);
  ASSERT_TRUE(std::filesystem::exists(options_.socket_path));
  ControlServer third(options_, log_, resolver_);
  // Only RemoteAdmin is registered, which is enough for the BlockUser check.
  third.Register(static_cast<IRemoteAdmin&>(fake_));
  EXPECT_TRUE(third.Start(&error)) << error;
  RemoteAdmin ra3(Client());
  EXPECT_EQ(ra3.BlockUser(4), CallResult::Ok);
  third.Stop();

  // A file that is not a socket is never removed.
  { std::ofstream(options_.socket_path) << "keep me"; }
  ControlServer fourth(options_, log_, resolver_);
  EXPECT_FALSE(fourth.Start(&error));
  EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
  std::ifstream in(options_.socket_path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}

class AgentPortTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    options_.agent_enabled = true;
    // With port 0 the system picks a free port, and AgentPort reports the one actually bound.
    options_.agent_port = 0;  // any free port
    options_.agent_address = "127.0.0.1";
    resolver_->names = {{"ws-here", "127.0.0.1"}, {"ws-elsewhere", "127.0.0.2"}};
  }
  ClientOptions Agent() const {
    ClientOptions o;
    o.tcp_host = "127.0.0.1";
    o.tcp_port = server_->AgentPort();
    return o;
  }
};

// RegisterLogOn is admitted only when the workstation name resolves to the caller's own address,
// 127.0.0.1. A name that resolves elsewhere, an unknown name and an empty one are all refused.
TEST_F(AgentPortTest, OnlyTheStationItselfRegistersItsLogon) {
  Start();
  ASSERT_NE(server_->AgentPort(), 0);
  UserAgent ua(Agent());
  EXPECT_EQ(ua.RegisterLogOn("bob", "OFFICE", "ws-here"), CallResult::Ok);
  for (const char* wks : {"ws-elsewhere", "ws-unknown", ""}) {
    SCOPED_TRACE(wks);
    UserAgent other(Agent());
    EXPECT_EQ(other.RegisterLogOn("mallory", "OFFICE", wks), CallResult::Refused);
  }
  // The other classes are not offered on the agent port at all.
  AuthServer as(Agent());
  int32_t status = 0;
  EXPECT_EQ(as.CheckIPStatus("127.0.0.1", status), CallResult::Refused);
  RemoteAdmin ra(Agent());
  EXPECT_EQ(ra.BlockUser(1), CallResult::Refused);

  EXPECT_EQ(fake_.Calls(), std::vector<std::string>{"RegisterLogOn(bob,OFFICE,ws-here)"});
  // Five refusals: the three workstation cases, then AuthServer and RemoteAdmin.
  EXPECT_EQ(server_->Stats().refused, 5u);
  const auto entries = log_.Entries();
  ASSERT_EQ(EventCount(kEventCallRefused), 5u);
  // entries[0] is the ws-elsewhere refusal, the first one made, and it names both the workstation
  // and the caller's address.
  EXPECT_NE(entries[0].text.find("ws-elsewhere"), std::string::npos) << entries[0].text;
  EXPECT_NE(entries[0].text.find("127.0.0.1"), std::string::npos) << entries[0].text;
  EXPECT_EQ(entries[0].type, EventType::Warning);
}

TEST_F(AgentPortTest, RefusalEventsAreRateLimited) {
  // Six refusals against a limit of 2 per minute: every refusal is counted in Stats, but only 2
  // are logged.
  options_.refusal_events_per_minute = 2;
  Start();
  for (int k = 0; k < 6; ++k) {
    UserAgent ua(Agent());
    EXPECT_EQ(ua.RegisterLogOn("x", "y", "ws-elsewhere"), CallResult::Refused);
  }
  EXPECT_EQ(EventCount(kEventCallRefused), 2u);
  EXPECT_EQ(server_->Stats().refused, 6u);
}

TEST_F(AgentPortTest, AgentPortIsOffUnlessConfigured) {
  options_.agent_enabled = false;
  Start();
  // A disabled agent port reports 0.
  EXPECT_EQ(server_->AgentPort(), 0);
}

}  // namespace
}  // namespace qm::control::testing
