// The socket classes on a real loopback connection: line reading, time-outs, error texts.
#include <cstring>

#include "portal_fixture.h"
#include "qm/portal/blocking_socket.h"

namespace qm::portal::test {
namespace {

// A connected pair: `server` is the portal's side, `client` a raw descriptor.
struct LoopbackPair {
  // The accepted side, the object under test; client is a plain descriptor that the tests write to
  // with SendAll.
  CHttpBlockingSocket server;
  int client = -1;

  // The client connects before Accept runs; the listen backlog holds the connection until Accept
  // takes it. The listener is bound to loopback port 0, and getsockname reads back the port the
  // kernel chose.
  LoopbackPair() {
    CBlockingSocket listener;
    listener.Create(SOCK_STREAM);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener.Bind(a);
    listener.Listen();
    socklen_t len = sizeof a;
    ::getsockname(listener.Handle(), reinterpret_cast<sockaddr*>(&a), &len);
    client = Connect(ntohs(a.sin_port));
    sockaddr_in peer{};
    // Accept fills server and the peer's address, which must be loopback.
    EXPECT_TRUE(listener.Accept(server, &peer));
    EXPECT_EQ(std::string(inet_ntoa(peer.sin_addr)), "127.0.0.1");
  }
  // Only the raw client descriptor is closed here; the server side is left to its own member.
  ~LoopbackPair() {
    if (client >= 0) ::close(client);
  }
};

TEST(ReadHeaderLine, LongLineIsCutAndItsRestDropped) {
  LoopbackPair p;
  // 148 letters plus CR LF make 150 characters, more than the 100-byte buffer holds.
  const std::string longline = std::string(148, 'a') + "\r\n";  // 150 characters
  SendAll(p.client, longline + "Host: x\r\n");
  char buf[100];
  // 99 is sizeof buf minus one for the terminating NUL; the result counts the characters stored.
  EXPECT_EQ(p.server.ReadHeaderLine(buf, sizeof buf, 2), 99u);
  EXPECT_EQ(std::string(buf), std::string(99, 'a'));
  // The next call gives the following line, not the tail of the long one.
  EXPECT_EQ(p.server.ReadHeaderLine(buf, sizeof buf, 2), 9u);
  EXPECT_STREQ(buf, "Host: x\r\n");
}

TEST(ReadHeaderLine, LinesOfOneSegmentComeOnePerCall) {
  LoopbackPair p;
  SendAll(p.client, "GET / HTTP/1.0\r\n\r\nrest");
  char buf[100];
  // Both lines and "rest" arrive in one send; 16 is "GET / HTTP/1.0" with CR LF, and the blank
  // line below is 2.
  EXPECT_EQ(p.server.ReadHeaderLine(buf, sizeof buf, 2), 16u);
  EXPECT_STREQ(buf, "GET / HTTP/1.0\r\n");
  EXPECT_EQ(p.server.ReadHeaderLine(buf, sizeof buf, 2), 2u);
  EXPECT_STREQ(buf, "\r\n");
  // Bytes beyond the line stay held: the rest comes whole once its line feed arrives.
  SendAll(p.client, " of it\n");
  // 11 is the held "rest" (4) plus " of it\n" (7).
  EXPECT_EQ(p.server.ReadHeaderLine(buf, sizeof buf, 2), 11u);
  EXPECT_STREQ(buf, "rest of it\n");
}

TEST(ReadHeaderLine, LineSplitOverManySegments) {
  LoopbackPair p;
  // Four pieces 20 ms apart make the reader see several partial receives, with CR and LF even in
  // separate segments.
  std::thread writer([&] {
    for (const char* part : {"GE", "T /ma", "in HTTP/1.0\r", "\n"}) {
      SendAll(p.client, part);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  char buf[100];
  // 20 characters: "GET /main HTTP/1.0" plus CR LF.
  EXPECT_EQ(p.server.ReadHeaderLine(buf, sizeof buf, 2), 20u);
  EXPECT_STREQ(buf, "GET /main HTTP/1.0\r\n");
  writer.join();
}

// Each failure names its operation; the ones that are not system errors carry code 0.
TEST(ReadHeaderLine, Failures) {
  char buf[100];
  {
    // No line feed comes in the 1000 bytes, so the 100-byte buffer fills without a line end and
    // the call throws.
    LoopbackPair p;  // 1000 bytes and no line feed: the buffer is full
    SendAll(p.client, std::string(1000, 'x'));
    try {
      p.server.ReadHeaderLine(buf, sizeof buf, 2);
      FAIL() << "no exception";
    } catch (const CBlockingSocketException& e) {
      // Code 0 gives the plain "<label> error" form, without a "#" number.
      EXPECT_EQ(e.ErrorText(), "ReadHeaderLine error");
    }
  }
  {
    LoopbackPair p;  // the peer closes in the middle of a line
    SendAll(p.client, "GET / HT");
    ::shutdown(p.client, SHUT_WR);
    try {
      p.server.ReadHeaderLine(buf, sizeof buf, 2);
      FAIL() << "no exception";
    } catch (const CBlockingSocketException& e) {
      EXPECT_EQ(e.Label(), "ReadHeaderLine");
    }
  }
  {
    LoopbackPair p;  // nothing comes
    try {
      p.server.ReadHeaderLine(buf, sizeof buf, 1);
      FAIL() << "no exception";
    } catch (const CBlockingSocketException& e) {
      // Nothing is sent, so the wait of 1 runs out; a time-out is no system error and carries code
      // 0.
      EXPECT_EQ(e.ErrorText(), "Receive timeout error");
      EXPECT_EQ(e.Error(), 0);
    }
  }
}

TEST(ReadHeaderLine, DeadlineBoundsATricklingPeer) {
  LoopbackPair p;
  // The deadline is 300 ms away while a byte arrives every 50 ms without a line feed: every single
  // receive succeeds long before the per-call wait of 10, so only the overall deadline can end the
  // read.
  p.server.SetReceiveDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      SendAll(p.client, "a");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  char buf[100];
  EXPECT_THROW(p.server.ReadHeaderLine(buf, sizeof buf, 10), CBlockingSocketException);
  // The writer stops only after the throw and is joined before p is destroyed, so it never writes
  // to a closed descriptor.
  done = true;
  writer.join();
}

TEST(BlockingSocket, WriteSendsEverything) {
  LoopbackPair p;
  // 300000 bytes exceed the socket buffers, so Write must keep sending while the reader thread
  // drains the other end; without that thread Write would block.
  const std::string big(300000, 'z');
  std::thread reader([&] {
    std::string got;
    char buf[65536];
    while (got.size() < big.size()) {
      const ssize_t n = ::recv(p.client, buf, sizeof buf, 0);
      // 0 (peer closed) or an error ends the loop, so a short transfer shows up as a mismatch
      // instead of a hang.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, big);
  });
  EXPECT_EQ(p.server.Write(big, 5), big.size());
  reader.join();
}

TEST(BlockingSocketException, ErrorTextFormsAndCuts) {
  const CBlockingSocketException with_code("Accept", 24);
  const CBlockingSocketException without("Send timeout", 0);
  EXPECT_EQ(with_code.ErrorText(), "Accept error #24");
  EXPECT_EQ(without.ErrorText(), "Send timeout error");
  char small[8];
  // A buffer of 8 holds 7 characters and the NUL: the first 7 of "Accept error #24" are "Accept ",
  // and 7 is returned.
  EXPECT_EQ(with_code.ErrorText(small, sizeof small), 7u);
  EXPECT_STREQ(small, "Accept ");
  char none[1] = {'x'};
  // A one-byte buffer has room only for the terminator: nothing is copied, 0 is returned, and the
  // byte becomes NUL.
  EXPECT_EQ(with_code.ErrorText(none, sizeof none), 0u);
  EXPECT_EQ(none[0], '\0');
}

TEST(LogSocketError, LineFormat) {
  StringSink sink;
  LogSocketError(&sink, "SERVER:", CBlockingSocketException("Receive timeout", 0));
  LogSocketError(&sink, "SERVER:", CBlockingSocketException(std::string(60, 'L'), 104));
  LogSocketError(nullptr, "SERVER:", CBlockingSocketException("Send", 32));  // no sink: nothing
  const std::string text = sink.Text();
  const size_t first_end = text.find("\r\n");
  ASSERT_NE(first_end, std::string::npos);
  const std::string first = text.substr(0, first_end);
  // rfind with position 0 tests for a prefix: the fixed marker, the label, the error text, then "
  // -- ".
  EXPECT_EQ(first.rfind("WINSOCK ERROR--SERVER: Receive timeout error -- ", 0), 0u) << first;
  // "%m/%d/%y %H:%M:%S GMT"
  const std::string when = first.substr(first.rfind(" -- ") + 4);
  // 21 = "MM/DD/YY" (8) + space + "HH:MM:SS" (8) + " GMT" (4); the slash at index 2 and the suffix
  // from index 17 check the layout.
  ASSERT_EQ(when.size(), 21u) << when;
  EXPECT_EQ(when.substr(2, 1), "/");
  EXPECT_EQ(when.substr(17), " GMT");
  // The error text is cut to 48 characters.
  const std::string second = text.substr(first_end + 2);
  // The text of 60 letters followed by " error #104" is cut after its first 48 letters, so the
  // number never appears.
  EXPECT_NE(second.find("SERVER: " + std::string(48, 'L') + " -- "), std::string::npos) << second;
}

}  // namespace
}  // namespace qm::portal::test
