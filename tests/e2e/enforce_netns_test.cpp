// Enforcement on a real kernel: the table and the responder run in the lab's gateway namespace
// and the stations try their luck with curl and datagrams. Skipped where namespaces cannot be
// made (not root, no `ip netns`).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <memory>
#include <mutex>
#include <optional>

#include "netns_lab.h"
#include "qm/netfence/memory.h"
#include "qm/netfence/nft/backend.h"
#include "qm/netfence/nft/enforcer.h"
#include "qm/netfence/nft/responder.h"

namespace qm::e2e {
namespace {

using namespace qm::netfence;
using namespace qm::netfence::nft;
using namespace std::chrono_literals;

// The responder's port is where held connections are answered. The portal port is also where the
// gateway's "portal" banner listens.
constexpr uint16_t kResponderPort = 8081;
constexpr uint16_t kPortalPort = 8080;

// SetUp starts banner servers on the gateway (portal, and a proxy on 3128) and on upstream (port
// 2222), plus UDP echoes on port 53 on both. Tests can then tell exactly which destination a
// station reached, and CountFrom shows whether any datagram arrived upstream.
class EnforceNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unavailable returns a reason when namespaces cannot be made, or an empty string when the lab
    // can run.
    if (std::string why = NetnsLab::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    lab = std::make_unique<NetnsLab>();
    ASSERT_TRUE(lab->ok()) << lab->error();
    sta1 = *ParseIpv4(lab->Get("QM_STA1"));
    sta2 = *ParseIpv4(lab->Get("QM_STA2"));
    up = "http://" + lab->Get("QM_UP");
    gw = lab->Get("QM_GW_LAN");
    portal =
        std::make_unique<TcpBanner>(*lab, kGateway, kPortalPort, "HTTP/1.0 200 OK\r\n\r\nportal");
    gw_proxy = std::make_unique<TcpBanner>(*lab, kGateway, 3128, "HTTP/1.0 200 OK\r\n\r\nproxy");
    up_other = std::make_unique<TcpBanner>(*lab, kUpstream, 2222, "HTTP/1.0 200 OK\r\n\r\nup-2222");
    gw_dns = std::make_unique<UdpEcho>(*lab, kGateway, 53);
    up_dns = std::make_unique<UdpEcho>(*lab, kUpstream, 53);
    ASSERT_TRUE(portal->ok() && gw_proxy->ok() && up_other->ok() && gw_dns->ok() && up_dns->ok());
  }

  // Only the responder is stopped explicitly; the enforcer goes with its unique_ptr.
  void TearDown() override {
    if (responder) responder->Stop();
  }

  Params BaseParams() const {
    Params p;
    p.lan_interface = lab->Get("QM_LAN_IF");
    p.responder_port = kResponderPort;
    p.portal_port = kPortalPort;
    p.local = {{*ParseIpv4("10.199.0.0"), *ParseIpv4("10.199.0.255")}};
    return p;
  }

  // The gateway side: the table and the responder, both made inside the gateway's namespace.
  void StartGateway(Params p, StationMap stations) {
    // The enforcer and the responder are constructed while inside the gateway's namespace, so the
    // sockets they open there belong to that namespace.
    InsideNode inside(*lab, kGateway);
    ASSERT_TRUE(inside.ok());
    // hold_unknown is copied out before p is moved into the Enforcer, because the responder's hook
    // still needs it.
    const bool hold_unknown = p.hold_unknown;
    enforcer = std::make_unique<Enforcer>(std::move(p), std::make_unique<LibNftRunner>());
    Enforcer* e = enforcer.get();
    // The first hook decides a held connection's answer from the enforcer's current stations. An
    // address without an entry counts as MustLogOn when hold_unknown is set, otherwise as Passing.
    // A held set is answered with "held:" plus its name, such as "held:blocked". The second hook
    // records each requested URL under mu.
    responder = std::make_unique<Responder>(
        ResponderConfig{0, kResponderPort},
        ResponderHooks{[e, hold_unknown](Ipv4 station) {
                         const StationMap m = e->stations();
                         auto it = m.find(station);
                         const StationSet s = it != m.end()  ? it->second.set
                                              : hold_unknown ? StationSet::MustLogOn
                                                             : StationSet::Passing;
                         return HeldAnswer{
                             s, IsHeld(s) ? "HTTP/1.1 200 OK\r\n\r\nheld:" + std::string(SetName(s))
                                          : ""};
                       },
                       [this](Ipv4 station, const std::string& url) {
                         std::lock_guard lock(mu);
                         urls.push_back(FormatIpv4(station) + " " + url);
                       }});
    // The responder listens before the enforcer starts, so a held connection is never sent to a
    // closed port.
    ASSERT_TRUE(responder->Start());
    const Status s = enforcer->Start(std::move(stations));
    ASSERT_TRUE(s.ok) << s.error;
  }

  // Applies one station's change at run time. An empty ports list clears that station's blocked
  // ports, as BlockedPortHoldsOnlyThatPortOfThatStation relies on.
  void Set(Ipv4 station, StationSet set, std::vector<uint16_t> ports = {},
           std::optional<Mac> mac = std::nullopt) {
    const Status s = enforcer->Apply(station, {set, mac, std::move(ports)});
    ASSERT_TRUE(s.ok) << s.error;
  }

  std::string Body(const char* node, const std::string& url) {
    return lab->Fetch(node, url).output;
  }
  // Uses a 1.5 s limit, so dropped traffic shows up as false quickly.
  bool Reaches(const char* node, const std::string& url) {
    return lab->Fetch(node, url, 1500ms).ok();
  }

  // Lists one named set of the inet quellmark table from inside the gateway.
  std::string NftList(const std::string& what) {
    return lab->Exec(kGateway, {"nft", "list", "set", "inet", "quellmark", what}).output;
  }

  std::unique_ptr<NetnsLab> lab;
  Ipv4 sta1 = 0, sta2 = 0;
  std::string up, gw;
  std::unique_ptr<TcpBanner> portal, gw_proxy, up_other;
  std::unique_ptr<UdpEcho> gw_dns, up_dns;
  std::unique_ptr<Enforcer> enforcer;
  std::unique_ptr<Responder> responder;
  std::mutex mu;
  std::vector<std::string> urls;
};

TEST_F(EnforceNetns, PassingStationGoesOutHeldOneMeetsTheResponderAndNothingElse) {
  StartGateway(BaseParams(),
               {{sta1, {StationSet::Passing, {}, {}}}, {sta2, {StationSet::Blocked, {}, {}}}});
  EXPECT_EQ(Body(kSta1, up + "/"), "<html><body>upstream page</body></html>\n");
  EXPECT_EQ(Body(kSta1, up + ":2222/"), "up-2222");
  // The passing station reaches upstream on every tested path: web, another TCP port and UDP.
  EXPECT_TRUE(UdpRoundTrip(*lab, kSta1, lab->Get("QM_UP"), 53));

  // Every web connection of the blocked station is answered by the gateway, whatever the site.
  EXPECT_EQ(Body(kSta2, up + "/"), "held:blocked");
  EXPECT_EQ(Body(kSta2, "http://198.18.0.77/other"), "held:blocked");
  // Any other port, any protocol: nothing.
  EXPECT_FALSE(Reaches(kSta2, up + ":2222/"));
  EXPECT_FALSE(UdpRoundTrip(*lab, kSta2, lab->Get("QM_UP"), 53));
  // A service of the gateway (a proxy, say) is no way around; name service is left open.
  EXPECT_FALSE(Reaches(kSta2, "http://" + gw + ":3128/"));
  EXPECT_TRUE(UdpRoundTrip(*lab, kSta2, gw, 53));
  // No datagram of sta2 arrived at upstream's port 53, so name service stays with the gateway
  // only.
  EXPECT_EQ(up_dns->CountFrom(lab->Get("QM_STA2")), 0);
}

TEST_F(EnforceNetns, StationThatMustLogOnReachesPortalAndNameServiceThenPassesAfterLogon) {
  StartGateway(BaseParams(), {{sta1, {StationSet::MustLogOn, {}, {}}}});
  // The held station's original request is recorded with its full path and query, checked below.
  EXPECT_EQ(Body(kSta1, up + "/wanted/page.html?x=1"), "held:logon");
  EXPECT_EQ(Body(kSta1, "http://" + gw + ":" + std::to_string(kPortalPort) + "/"), "portal");
  EXPECT_TRUE(UdpRoundTrip(*lab, kSta1, gw, 53));
  EXPECT_FALSE(Reaches(kSta1, up + ":2222/"));
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(urls.empty());
    // Each record is the station's address, a blank, then the full URL.
    EXPECT_EQ(urls.front(), "10.199.0.11 http://198.18.0.2/wanted/page.html?x=1");
  }
  Set(sta1, StationSet::LoggedOn);
  EXPECT_EQ(Body(kSta1, up + "/"), "<html><body>upstream page</body></html>\n");
  EXPECT_EQ(Body(kSta1, up + ":2222/"), "up-2222");
  // Logging off holds it back again.
  Set(sta1, StationSet::MustLogOn);
  EXPECT_EQ(Body(kSta1, up + "/"), "held:logon");
}

TEST_F(EnforceNetns, BlockedPortHoldsOnlyThatPortOfThatStation) {
  StartGateway(BaseParams(),
               {{sta1, {StationSet::Passing, {}, {2222}}}, {sta2, {StationSet::Passing, {}, {}}}});
  EXPECT_FALSE(Reaches(kSta1, up + ":2222/"));
  EXPECT_EQ(Body(kSta1, up + "/"), "<html><body>upstream page</body></html>\n");
  EXPECT_EQ(Body(kSta2, up + ":2222/"), "up-2222");
  Set(sta1, StationSet::Passing, {});
  EXPECT_EQ(Body(kSta1, up + ":2222/"), "up-2222");
}

// Upstream sends a byte every 20 ms on each connection for a few seconds: a connection whose
// flow can be watched without socket buffers hiding a stop.
class Ticker {
 public:
  // The listening socket is made inside the upstream namespace. If bind or listen fails, fd_ is
  // -1, no thread starts and ok() is false.
  Ticker(const NetnsLab& lab, uint16_t port) {
    {
      InsideNode inside(lab, kUpstream);
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
    // Waits up to 5 s for a single connection, then sends one byte every 20 ms, at most 250 times
    // (about 5 s). A non-blocking send that hits a full buffer (EAGAIN) just skips a byte, and
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE.
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      // If nobody connects within 5 s, the thread ends without sending.
      if (::poll(&p, 1, 5000) <= 0) return;
      const int c = ::accept(fd_, nullptr, nullptr);
      for (int i = 0; i < 250 && !stop_; ++i) {
        if (::send(c, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) break;
        std::this_thread::sleep_for(20ms);
      }
      ::close(c);
    });
  }
  // stop_ ends the send loop at its next round. If no one connected, the join may still wait out
  // the 5 s poll.
  ~Ticker() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Bytes read from `fd` within `span`.
size_t ReadFor(int fd, std::chrono::milliseconds span) {
  size_t total = 0;
  const auto end = std::chrono::steady_clock::now() + span;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

TEST_F(EnforceNetns, ChangesTakeEffectForNewAndRunningConnections) {
  StartGateway(BaseParams(), {{sta1, {StationSet::Passing, {}, {}}}});
  Ticker ticker(*lab, 2223);
  ASSERT_TRUE(ticker.ok());
  int fd = -1;
  {
    // The socket is created inside sta1's namespace and stays tied to it. The connect after the
    // scope therefore still leaves from sta1.
    InsideNode inside(*lab, kSta1);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(2223);
  ::inet_pton(AF_INET, lab->Get("QM_UP").c_str(), &a.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // At one byte per 20 ms, 600 ms gives about 30 bytes; more than 10 leaves room for start-up
  // delay.
  EXPECT_GT(ReadFor(fd, 600ms), 10u) << "the connection should flow while the station passes";
  // Blocked while the connection runs: what was already in flight may arrive, nothing more.
  Set(sta1, StationSet::TimeBlocked);
  // The first 100 ms are read and discarded to absorb bytes already in flight. After that, a full
  // second must bring nothing.
  ReadFor(fd, 100ms);
  EXPECT_EQ(ReadFor(fd, 1000ms), 0u) << "the running connection went on after the block";
  ::close(fd);

  // After the block, new web connections meet the responder with the new set's name.
  EXPECT_EQ(Body(kSta1, up + "/"), "held:timeblocked");
  Set(sta1, StationSet::Quarantined);
  EXPECT_EQ(Body(kSta1, up + "/"), "held:quarantined");
  Set(sta1, StationSet::Passing);
  EXPECT_EQ(Body(kSta1, up + "/"), "<html><body>upstream page</body></html>\n");
}

TEST_F(EnforceNetns, NewAddressIsNoWayAround) {
  Params p = BaseParams();
  // With hold_by_mac each station's adapter address is recorded, so a station is still recognised
  // after it changes its IP address.
  p.hold_by_mac = true;
  StartGateway(p, {{sta1, {StationSet::Blocked, Mac{2, 0x51, 0, 0, 0, 0x11}, {}}},
                   {sta2, {StationSet::Passing, Mac{2, 0x51, 0, 0, 0, 0x12}, {}}}});
  // The blocked station moves to a free address of the LAN: its adapter gives it away.
  ASSERT_TRUE(lab->Exec(kSta1, {"ip", "addr", "add", "10.199.0.99/24", "dev", "eth0"}).ok());
  // Traffic from the new address must not reach upstream, and the web is still held as blocked.
  EXPECT_FALSE(UdpRoundTrip(*lab, kSta1, lab->Get("QM_UP"), 53, 700ms, "10.199.0.99"));
  EXPECT_EQ(Body(kSta1, up + "/"), "held:blocked");
  // An address outside the local network can be neither counted nor controlled.
  ASSERT_TRUE(lab->Exec(kSta2, {"ip", "addr", "add", "10.200.0.5/32", "dev", "eth0"}).ok());
  // The result is ignored; only whether upstream counted the datagram matters.
  UdpRoundTrip(*lab, kSta2, lab->Get("QM_UP"), 53, 300ms, "10.200.0.5");
  EXPECT_EQ(up_dns->CountFrom("10.200.0.5"), 0);
  // sta2's own address still passes, so the drop above comes from the address alone.
  EXPECT_TRUE(UdpRoundTrip(*lab, kSta2, lab->Get("QM_UP"), 53));
}

TEST_F(EnforceNetns, UnknownAddressesFollowTheNewStationSetting) {
  Params p = BaseParams();
  // With hold_unknown, a LAN address without an entry is treated like a station that must log on,
  // in the table and in the responder's hook.
  p.hold_unknown = true;
  StartGateway(p, {{sta1, {StationSet::Passing, {}, {}}}});
  // sta2 has no slot: it is sent to the portal like a station that must log on.
  EXPECT_EQ(Body(kSta2, up + "/start"), "held:logon");
  EXPECT_FALSE(UdpRoundTrip(*lab, kSta2, lab->Get("QM_UP"), 53));
  EXPECT_EQ(Body(kSta2, "http://" + gw + ":" + std::to_string(kPortalPort) + "/"), "portal");
  EXPECT_EQ(Body(kSta1, up + "/"), "<html><body>upstream page</body></html>\n");

  p.hold_unknown = false;
  // Reconfigured without hold_unknown, the unknown sta2 passes to upstream.
  ASSERT_TRUE(enforcer->Reconfigure(p));
  EXPECT_TRUE(UdpRoundTrip(*lab, kSta2, lab->Get("QM_UP"), 53));
}

TEST_F(EnforceNetns, OnlyRootChangesTheTableAndStopOrRestartLeavesNothingStale) {
  StartGateway(BaseParams(),
               {{sta1, {StationSet::Passing, {}, {}}}, {sta2, {StationSet::Blocked, {}, {}}}});
  // Each command runs as nobody, with no groups and no inheritable capabilities, and must fail.
  // The sets checked afterwards show that the table was left as it was.
  for (const char* cmd : {"nft add element inet quellmark passing { 10.199.0.12 }",
                          "nft delete table inet quellmark", "nft flush ruleset"}) {
    const CommandResult r =
        lab->Exec(kGateway, {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                             "--inh-caps=-all", "sh", "-c", cmd});
    EXPECT_NE(r.status, 0) << cmd << ": " << r.output;
  }
  EXPECT_NE(NftList("blocked").find("10.199.0.12"), std::string::npos);
  EXPECT_EQ(NftList("passing").find("10.199.0.12"), std::string::npos);

  // A gateway that died without stopping is started again with other standings: the old
  // elements do not survive.
  enforcer.reset();
  {
    InsideNode inside(*lab, kGateway);
    // The new enforcer is constructed inside the gateway's namespace, like the one in
    // StartGateway.
    enforcer = std::make_unique<Enforcer>(BaseParams(), std::make_unique<LibNftRunner>());
  }
  // Started with sta2 passing, no element of the earlier blocked set may remain.
  ASSERT_TRUE(enforcer->Start({{sta2, {StationSet::Passing, {}, {}}}}));
  EXPECT_EQ(NftList("blocked").find("10.199.0.12"), std::string::npos);
  EXPECT_EQ(Body(kSta2, up + "/"), "<html><body>upstream page</body></html>\n");

  Set(sta2, StationSet::Blocked);
  // Stop removes the whole table, so sta2 passes again even though it was just blocked.
  ASSERT_TRUE(enforcer->Stop());
  EXPECT_EQ(lab->Exec(kGateway, {"nft", "list", "tables"}).output, "");
  EXPECT_EQ(Body(kSta2, up + "/"), "<html><body>upstream page</body></html>\n");
}

// The whole driver on the wire: the service's tables and announcements in, the kernel and the
// responder out, answering with the service's own pages.
TEST_F(EnforceNetns, DriverAnnouncementsHoldAndReleaseStations) {
  auto index = std::make_unique<AddressIndex>();
  index->Clear();
  LocalRangeTable ranges{};
  ranges[0] = {{10, 199, 0, 0}, {255, 255, 255, 0}};
  index->directory[(10u << 8) | 199] = 0;
  ExcludeList excludes{};
  ResponseTable responses{};
  // The text is copied without a terminator; length carries its size.
  auto set_text = [](ResponseEntry& e, const std::string& t) {
    std::memcpy(e.text, t.data(), t.size());
    e.length = static_cast<int32_t>(t.size());
  };
  // The test expects the blocked sta2 to receive this entry's text.
  set_text(responses[1], "HTTP/1.1 200 OK\r\n\r\nAccess denied!");
  PortMap monitored{};
  // Every port is monitored and none is blocked.
  monitored.fill(1);
  PortMap blocked_ports{};
  DriverUserTable users{};
  // Hosts .11 and .12 of the range map to user slots 0 and 1.
  index->Cell(0, 0, 11) = 0;  // sta1: slot 0
  index->Cell(0, 0, 12) = 1;  // sta2: slot 1, blocked
  users[0] = {};
  users[0].user_id = 5;
  users[0].monitored = 1;
  // authreq without online holds sta1 for logon, so it gets the redirect page installed below.
  users[0].authreq = 1;
  users[1].user_id = 6;
  users[1].monitored = 1;
  users[1].blocked = 1;

  std::mutex url_mu;
  std::vector<std::string> asked;
  Netfence driver(std::make_unique<MemoryCapture>(std::vector<std::string>{"lan0"}));
  {
    InsideNode inside(*lab, kGateway);
    NftEnforcementConfig cfg;
    cfg.responder_port = kResponderPort;
    cfg.requested = [&](Ipv4 station, const std::string& url) {
      std::lock_guard lock(url_mu);
      asked.push_back(FormatIpv4(station) + " " + url);
    };
    driver.AddEnforcement(std::make_unique<NftEnforcement>(cfg));
    // PacketStartLib is expected to return 1 once the tables are accepted.
    ASSERT_EQ(driver.PacketStartLib({&ranges, &excludes, index.get(), &responses, &monitored,
                                     &users, &blocked_ports}),
              1);
    ASSERT_NE(driver.PacketOpenAdapter("lan0"), 0);
    ASSERT_EQ(driver.PacketSetPacketFiltering(1), 1);
    uint8_t own[4];
    ASSERT_EQ(driver.PacketSetParameters("lan0", kPortalPort, own, 0, 0), 1);
    ResponseEntry redirect;
    set_text(
        redirect,
        "HTTP/1.1 200 OK\r\n\r\n<script>window.location.href='http://10.199.0.1:8080'</script>");
    // Installs the page that the logon-held sta1 gets instead of its site.
    ASSERT_EQ(driver.PacketSetMassiveElement(kRedirectElement, &redirect, 0, 0, 0), 1);
  }
  EXPECT_EQ(Body(kSta2, up + "/"), "Access denied!");
  EXPECT_EQ(Body(kSta1, up + "/news"),
            "<script>window.location.href='http://10.199.0.1:8080'</script>");
  {
    std::lock_guard lock(url_mu);
    // Exactly one URL is recorded, sta1's. sta2's blocked request is answered without being
    // recorded.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "10.199.0.11 http://198.18.0.2/news");
  }
  // The portal logs sta1 on; the administrator releases sta2.
  users[0].online = 1;
  // Each changed user record is pushed with its slot index, 0 here and 1 below.
  ASSERT_EQ(driver.PacketSetMassiveElement(kUserRecordElement, &users[0], 0, 0, 0), 1);
  users[1].blocked = 0;
  ASSERT_EQ(driver.PacketSetMassiveElement(kUserRecordElement, &users[1], 1, 0, 0), 1);
  EXPECT_EQ(Body(kSta1, up + "/"), "<html><body>upstream page</body></html>\n");
  EXPECT_EQ(Body(kSta2, up + "/"), "<html><body>upstream page</body></html>\n");
  driver.PacketCloseAdapter(1);
  driver.PacketStopLib();
  // Closing the adapter and stopping the library leave no table behind.
  EXPECT_EQ(lab->Exec(kGateway, {"nft", "list", "tables"}).output, "");
}

}  // namespace
}  // namespace qm::e2e
