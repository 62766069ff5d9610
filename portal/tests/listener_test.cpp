// The listener: settings, binding, the bound on connections, slow and idle clients, failing
// accepts, the stop.
#include <fcntl.h>
#include <sys/resource.h>

#include "portal_fixture.h"
#include "qm/portal/pages.h"
#include "qm/settings.h"

namespace qm::portal::test {
namespace {

using namespace std::chrono_literals;

TEST(LoadPortalSettings, ValuesAndDefaults) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> values;  // empty: no file at all
    std::string web_folder;
    uint16_t port;
    unsigned max_connections;
  };
  const Case cases[] = {
      {"no settings", {}, "", 8080, kDefaultMaxConnections},
      {"port 81", {{"authport", "81"}}, "", 81, kDefaultMaxConnections},
      {"other values only", {{"NIC", "eth1"}}, "", 8080, kDefaultMaxConnections},
      {"leading digits", {{"AuthPort", "8081x"}}, "", 8081, kDefaultMaxConnections},
      {"modulo 65536", {{"authport", "70000"}}, "", 70000 % 65536, kDefaultMaxConnections},
      {"no digits", {{"authport", "abc"}}, "", 0, kDefaultMaxConnections},
      {"path and bound",
       {{"path", "/srv/portal"}, {"AuthConnections", "12"}},
       "/srv/portal",
       8080,
       12},
      {"bound 0 keeps the default", {{"AuthConnections", "0"}}, "", 8080, kDefaultMaxConnections},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = (dir.Path() / "quellmark.reg").string();
    SettingsStore writer(file);
    for (const auto& [name, value] : c.values) ASSERT_TRUE(writer.SetText("", name, value));
    SettingsStore store(file);
    store.Load();
    const PortalSettings s = LoadPortalSettings(store);
    EXPECT_EQ(s.web_folder, c.web_folder);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.max_connections, c.max_connections);
  }
}

// "authport" 81 puts the portal on port 81 of every interface.
TEST(Listener, ListensOnTheSettingsPortOnAllInterfaces) {
  TempDir dir;
  const std::string file = (dir.Path() / "quellmark.reg").string();
  ASSERT_TRUE(SettingsStore(file).SetText("", "authport", "81"));
  SettingsStore store(file);
  store.Load();
  FakeGateway gateway;
  MemoryEventLog events, gateway_events;
  WebFolder web("");
  AuthClient auth(gateway, gateway_events);
  const PortalContext ctx{web, auth};
  Listener listener(LoadPortalSettings(store), ctx, events);
  if (!listener.Open()) GTEST_SKIP() << "port 81 cannot be bound here";
  EXPECT_EQ(listener.Port(), 81);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // The only listening socket the process has is the listener's: find it by its port.
  bool found = false;
  for (int fd = 3; fd < 1024 && !found; ++fd) {
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == 81) {
      EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
      found = true;
    }
    len = sizeof a;
  }
  EXPECT_TRUE(found);
}

TEST(Listener, PortInUseFailsLoudly) {
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(other, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);

  FakeGateway gateway;
  MemoryEventLog events("Portalsvc"), gateway_events;
  WebFolder web("");
  AuthClient auth(gateway, gateway_events);
  const PortalContext ctx{web, auth};
  PortalSettings settings;
  settings.port = port;
  Listener listener(settings, ctx, events);
  EXPECT_FALSE(listener.StartListener());
  const auto entries = events.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, EventType::Error);
  EXPECT_NE(entries[0].text.find("port " + std::to_string(port)), std::string::npos);
  EXPECT_NE(entries[0].text.find("Bind error #98"), std::string::npos) << entries[0].text;
  ::close(other);
}

TEST(Listener, IdleClientIsDroppedAfterTenSeconds) {
  RunningPortal portal;
  ASSERT_TRUE(portal.Started());
  const auto start = std::chrono::steady_clock::now();
  const int fd = Connect(portal.Port());
  const Reply r = ReadUntilClosed(fd, 20s);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
  EXPECT_GE(waited, 9500ms);
  EXPECT_NE(portal.sink.Text().find("WINSOCK ERROR--SERVER: Receive timeout error -- "),
            std::string::npos);
  // The count drops just after the close the client saw.
  for (int i = 0; i < 50 && portal.GetListener().OpenConnections() > 0; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(portal.GetListener().OpenConnections(), 0u);
}

// Idle, trickling and half-sent clients cost the portal a descriptor each, not a thread: with
// every thread it may have taken many times over, it still answers at once.
TEST(Listener, SlowClientFloodLeavesThePortalAnswering) {
  PortalSettings settings;
  settings.max_connections = 2;
  RunningPortal portal(settings);
  ASSERT_TRUE(portal.Started());
  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(Connect(portal.Port()));  // idle
  for (int i = 0; i < 20; ++i) {
    const int fd = Connect(portal.Port());
    SendAll(fd, "GET / HTTP/1.0\r\nHost: x\r\n");  // the head never ends
    flood.push_back(fd);
  }
  for (int i = 0; i < 20; ++i) {
    const int fd = Connect(portal.Port());
    SendAll(fd, "POST / HTTP/1.0\r\nContent-Length: 30\r\n\r\naction=auth");  // short body
    flood.push_back(fd);
  }
  for (int fd : flood) ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(200ms);

  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Reply r = Exchange(portal.Port(), "GET / HTTP/1.0\r\n\r\n", 5s);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(Split(r.bytes).body, PageLogin());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  EXPECT_LE(portal.GetListener().ConnectionThreads(), 2u);
  EXPECT_GE(portal.GetListener().OpenConnections(), flood.size());
  for (int fd : flood) ::close(fd);
  // Closed clients leave the waiting room without waiting for their time to run out.
  for (int i = 0; i < 50 && portal.GetListener().OpenConnections() > 0; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(portal.GetListener().OpenConnections(), 0u);
}

// More clients at once than connection threads: all are answered, by no more threads than set.
TEST(Listener, ConnectionsBeyondTheBoundWaitTheirTurn) {
  PortalSettings settings;
  settings.max_connections = 3;
  RunningPortal portal(settings);
  ASSERT_TRUE(portal.Started());
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 40; ++i)
    clients.emplace_back([&] {
      const Reply r = Exchange(portal.Port(), "GET /logout HTTP/1.0\r\n\r\n", 10s);
      if (Split(r.bytes).body == PageLoggedOn()) ++answered;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, 40);
  EXPECT_LE(portal.GetListener().ConnectionThreads(), 3u);
}

// Out of descriptors, accept fails: logged, and the listener takes the connection once it can.
TEST(Listener, FailingAcceptIsLoggedAndAcceptingGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens descriptors of its own while it checks: with none left it
  // reports faults that are not there. The optimised build runs this test.
  GTEST_SKIP() << "needs every descriptor of the process";
#endif
  RunningPortal portal;
  ASSERT_TRUE(portal.Started());
  ASSERT_EQ(Split(Exchange(portal.Port(), "GET /logout HTTP/1.0\r\n\r\n").bytes).body,
            PageLoggedOn());

  // The first request's socket must be closed before the descriptors are taken: a descriptor the
  // portal frees afterwards would let the accept succeed.
  for (int i = 0; i < 500 && portal.GetListener().OpenConnections() != 0; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(portal.GetListener().OpenConnections(), 0u);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int primer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  // The portal may still be closing the first request's socket: take up whatever it frees, too.
  // Until nothing more has been freed for 300 ms (at most 5 s on a loaded machine).
  for (int round = 0, quiet = 0; round < 100 && quiet < 6; ++round) {
    bool took = false;
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fillers.push_back(fd);
      took = true;
    }
    quiet = took && round > 0 ? 0 : quiet + 1;
    std::this_thread::sleep_for(50ms);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(portal.Port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A blocked accept holds the descriptor it will return from before it waits, taken while the
  // limit was high: a first connection that sends nothing uses it up and stays in the waiting
  // room, so the accept that follows finds no descriptor.
  ASSERT_EQ(::connect(primer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  SendAll(client, "GET /logout HTTP/1.0\r\n\r\n");
  // A loaded machine may take a while to reach the accept, and whatever the portal frees late is
  // taken too, so that the accept really fails.
  for (int i = 0; i < 500 && portal.sink.Text().find("Accept error #24") == std::string::npos;
       ++i) {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(portal.sink.Text().find("WINSOCK ERROR--SERVER: Accept error #24"), std::string::npos)
      << portal.sink.Text();

  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  const Reply r = ReadUntilClosed(client, 5s);
  ::close(client);
  ::close(primer);
  EXPECT_EQ(Split(r.bytes).body, PageLoggedOn());
  const auto entries = portal.service_events.Entries();
  ASSERT_GE(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, EventType::Warning);
  EXPECT_NE(entries[0].text.find("Accept error #24"), std::string::npos);
  // And the next ones are served as usual.
  EXPECT_EQ(Split(Exchange(portal.Port(), "GET /logout HTTP/1.0\r\n\r\n").bytes).body,
            PageLoggedOn());
}

TEST(Listener, StopEndsAcceptingAndDropsWaitingClients) {
  auto portal = std::make_unique<RunningPortal>();
  ASSERT_TRUE(portal->Started());
  const uint16_t port = portal->Port();
  const int idle = Connect(port);
  const int partial = Connect(port);
  SendAll(partial, "GET / HTTP/1.0\r\n");
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  portal->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(ReadUntilClosed(idle, 2s).closed);
  EXPECT_TRUE(ReadUntilClosed(partial, 2s).closed);
  ::close(idle);
  ::close(partial);
  // The stop is no socket error.
  EXPECT_EQ(portal->sink.Text().find("Accept"), std::string::npos);
  EXPECT_LT(Connect(port), 0);
}

}  // namespace
}  // namespace qm::portal::test
