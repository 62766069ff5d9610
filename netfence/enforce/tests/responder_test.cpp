/*
 * Tests the HTTP responder for held stations in three parts: parsing the request head, building
 * the requested URL, and a live Responder on loopback whose hooks return a chosen answer and
 * record the URLs they are given. The hooks may run on threads other than the test's. The fixture
 * therefore guards answer, asked and urls with one mutex, which tests also take when they set the
 * answer or read the records. The socket helpers connect with a five-second receive timeout, send
 * everything, and read until the responder closes.
 */
#include "qm/netfence/nft/responder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace qm::netfence::nft {
namespace {

constexpr Ipv4 kLoopback = 0x7F000001;

TEST(RequestHead, ReadsRequestLineAndHost) {
  struct Case {
    const char* data;
    bool complete;
    const char* target;
    const char* host;
  } cases[] = {
      {"GET /a?b=1 HTTP/1.1\r\nHost: example.org\r\nAccept: */*\r\n\r\n", true, "/a?b=1",
       "example.org"},
      {"GET / HTTP/1.0\nhOsT:   site.test:8080  \n\n", true, "/", "site.test:8080"},
      {"GET http://x.test/p HTTP/1.1\r\nProxy-Connection: keep-alive\r\n\r\n", true,
       "http://x.test/p", ""},
      {"GET /half HTTP/1.1\r\nHost: cut.te", false, "/half", ""},  // unfinished header line
      {"garbage\r\n\r\n", true, "", ""},
      {"", false, "", ""},
  };
  // Each case gives raw request bytes with the expected completeness, target and Host value. The
  // second case shows a lower-case-insensitive header name, bare newlines and a trimmed value. The
  // fourth shows that a head cut mid-line is not complete, yet its request line is still read.
  for (const Case& c : cases) {
    const RequestHead h = ParseRequestHead(c.data);
    EXPECT_EQ(h.complete, c.complete) << c.data;
    EXPECT_EQ(h.target, c.target) << c.data;
    EXPECT_EQ(h.host, c.host) << c.data;
  }
}

// These cases expect the following: without a Host, the original destination address is used and
// any port other than 80 is appended. A full target is kept as given. A quote or angle bracket in
// the host or target, or the target "*", gives an empty URL.
TEST(RequestHead, UrlIsBuiltOnlyFromCleanParts) {
  const Ipv4 orig = 0xC6120002;  // 198.18.0.2
  struct Case {
    const char* target;
    const char* host;
    uint16_t port;
    std::string want;
  } cases[] = {
      {"/news/today.html", "example.org", 80, "http://example.org/news/today.html"},
      {"/", "", 80, "http://198.18.0.2/"},
      {"/x", "", 8000, "http://198.18.0.2:8000/x"},
      {"http://proxy.test/y", "", 80, "http://proxy.test/y"},
      {"/p", "evil.test\"><script>", 80, ""},
      {"/p\"onload=", "ok.test", 80, ""},
      {"*", "ok.test", 80, ""},
  };
  for (const Case& c : cases) {
    RequestHead h;
    h.target = c.target;
    h.host = c.host;
    EXPECT_EQ(RequestedUrl(h, orig, c.port), c.want) << c.target << " " << c.host;
  }
  // An address too long for the slot keeps its site.
  RequestHead h;
  // A 601-character path is too long, so the expected URL keeps only the host followed by "/".
  h.target = "/" + std::string(600, 'a');
  h.host = "long.test";
  EXPECT_EQ(RequestedUrl(h, orig, 80), "http://long.test/");
}

// A responder on loopback whose engine says what the test wants.
class ResponderTest : public ::testing::Test {
 protected:
  // The bind address is always loopback. port() must be nonzero after Start, and Connect reads
  // that port back.
  void StartWith(ResponderConfig cfg) {
    cfg.bind_address = kLoopback;
    responder = std::make_unique<Responder>(
        cfg, ResponderHooks{[this](Ipv4 station) {
                              std::lock_guard lock(mu);
                              asked.push_back(station);
                              return answer;
                            },
                            [this](Ipv4 station, const std::string& url) {
                              std::lock_guard lock(mu);
                              urls.emplace_back(station, url);
                            }});
    ASSERT_TRUE(responder->Start());
    ASSERT_NE(responder->port(), 0);
  }

  int Connect() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(responder->port());
    a.sin_addr.s_addr = htonl(kLoopback);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The receive timeout keeps ReadAll from hanging forever if the responder never closes.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }

  static void SendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. Any
      // zero or failed send ends the loop early.
      const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  // Everything until the responder closes.
  static std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means the responder closed; a negative result also covers the receive timeout.
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
  }

  std::string Exchange(const std::string& request) {
    const int fd = Connect();
    SendAll(fd, request);
    return ReadAll(fd);
  }

  std::mutex mu;
  HeldAnswer answer;
  std::vector<Ipv4> asked;
  std::vector<std::pair<Ipv4, std::string>> urls;
  std::unique_ptr<Responder> responder;
};

TEST_F(ResponderTest, AnswersHeldStationAndNotesWhereOneThatMustLogOnWasGoing) {
  StartWith({});
  struct Case {
    StationSet standing;
    bool url_noted;
  } cases[] = {{StationSet::MustLogOn, true},
               {StationSet::Blocked, false},
               {StationSet::TimeBlocked, false},
               {StationSet::Quarantined, false}};
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mu);
      // The answer text is the exact byte string the exchange below expects back.
      answer = {c.standing, "HTTP/1.1 200 OK\r\n\r\npage for " + std::string(SetName(c.standing))};
      urls.clear();
    }
    EXPECT_EQ(Exchange("GET /first.html HTTP/1.1\r\nHost: site.test\r\n\r\n"),
              "HTTP/1.1 200 OK\r\n\r\npage for " + std::string(SetName(c.standing)));
    std::lock_guard lock(mu);
    EXPECT_EQ(asked.back(), kLoopback);
    // Only MustLogOn notes the URL; the other held standings are answered without it.
    if (c.url_noted) {
      ASSERT_EQ(urls.size(), 1u);
      EXPECT_EQ(urls[0].second, "http://site.test/first.html");
    } else {
      EXPECT_TRUE(urls.empty()) << SetName(c.standing);
    }
  }
  // One answer per case, four in all.
  EXPECT_EQ(responder->answered(), 4u);
}

TEST_F(ResponderTest, ReleasedStationIsSentBackWhereItWasGoing) {
  StartWith({});
  // Passing with no text: the expected reply is a 307 redirect to the URL that was requested.
  answer = {StationSet::Passing, ""};
  EXPECT_EQ(Exchange("GET /x HTTP/1.1\r\nHost: site.test\r\n\r\n"),
            "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://site.test/x\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  // Without a usable address there is nothing to say.
  EXPECT_EQ(Exchange("GET /x HTTP/1.1\r\nHost: bad host\r\n\r\n"), "");
}

TEST_F(ResponderTest, OversizedOrEndlessRequestIsCutAndStillAnswered) {
  ResponderConfig cfg;
  cfg.max_request = 1024;
  StartWith(cfg);
  answer = {StationSet::Blocked, "DENIED"};
  // Headers that never end, then a body far beyond what is read: the answer arrives whole and
  // is not lost to a reset.
  const int fd = Connect();
  // No blank line ever ends the headers, and 64 KiB is sent against a 1024-byte limit. The
  // responder must therefore answer from what it has read.
  SendAll(fd, "GET / HTTP/1.1\r\nHost: a.test\r\nX-Fill: " + std::string(64 * 1024, 'x'));
  EXPECT_EQ(ReadAll(fd), "DENIED");
}

TEST_F(ResponderTest, ConnectionsAreBoundedAndIdleOnesTimeOut) {
  ResponderConfig cfg;
  cfg.max_connections = 2;
  cfg.timeout = std::chrono::milliseconds(300);
  StartWith(cfg);
  answer = {StationSet::Blocked, "DENIED"};
  // These two idle connections fill both slots allowed by max_connections.
  const int idle1 = Connect();
  const int idle2 = Connect();
  // The third waits in the backlog until an idle one is dropped, then is served.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Exchange("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n"), "DENIED");
  // The third request is served only after the 300 ms timeout frees a slot. The 250 ms floor
  // leaves some slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  // The idle ones were closed without an answer.
  EXPECT_EQ(ReadAll(idle1), "");
  EXPECT_EQ(ReadAll(idle2), "");
}

TEST_F(ResponderTest, StopsPromptlyWithConnectionsOpen) {
  StartWith({});
  const int fd = Connect();
  const auto t0 = std::chrono::steady_clock::now();
  responder->Stop();
  // Stop must return within a second even though a client is still connected.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(ReadAll(fd), "");
}

TEST(Responder, FailsLoudlyWhenThePortIsTaken) {
  // Port 0 lets the system choose a port; the second responder then asks for that same port.
  Responder first({kLoopback, 0}, {});
  ASSERT_TRUE(first.Start());
  Responder second({kLoopback, first.port()}, {});
  const Status s = second.Start();
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.error.find("cannot listen"), std::string::npos);
}

}  // namespace
}  // namespace qm::netfence::nft
