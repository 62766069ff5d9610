// The road of a station through the whole system, on a real kernel: quellmarksvc and Portalsvc
// run as they would on a gateway (in the lab's gateway namespace, on an SQLite database of the
// test), the stations browse with curl and a headless Chromium, and the test plays the
// administrator with SQL and qmctl. Each case builds its own lab and leaves nothing behind.
// Skipped where namespaces cannot be made (not root, no `ip netns`).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include "netns_lab.h"
#include "system_lab.h"

namespace qm::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr double kMb = 1048576.0;
constexpr uint16_t kOtherPort = 2222;  // a service upstream that is not the web
constexpr uint16_t kUdpPort = 5353;
constexpr const char* kDenied = "Access denied!";
constexpr const char* kUpstreamPage = "upstream page";

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class SystemNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = SystemLab::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    sys = std::make_unique<SystemLab>(2);
    ASSERT_TRUE(sys->ok()) << sys->error();
    up = sys->lab().Get("QM_UP");
    up_url = "http://" + up;
    gw = sys->lab().Get("QM_GW_LAN");
    sta1_ip = sys->lab().Get("QM_STA1");
    sta2_ip = sys->lab().Get("QM_STA2");
    other = std::make_unique<TcpBanner>(sys->lab(), kUpstream, kOtherPort,
                                        "HTTP/1.0 200 OK\r\n\r\nother service");
    echo = std::make_unique<UdpEcho>(sys->lab(), kUpstream, kUdpPort);
    ASSERT_TRUE(other->ok() && echo->ok());
  }

  void TearDown() override {
    if (HasFailure() && sys && sys->ok()) {
      std::printf("%s\n", sys->GatewayLog().c_str());
    }
    other.reset();
    echo.reset();
    sys.reset();
  }

  void StartGateway() {
    std::string why;
    ASSERT_TRUE(sys->StartGateway(&why)) << why;
  }

  // What a station gets for an upstream page. Short: a request that meets a change of the
  // station's standing between its connection and its request hangs, and the polls go on.
  std::string Page(const char* node, const std::string& path = "/") {
    return sys->Get(node, up_url + path, {}, 1s).output;
  }
  // The station gets the upstream page (not an answer of the gateway).
  bool Browses(const char* node, const std::string& path = "/") {
    return Page(node, path).find(kUpstreamPage) != std::string::npos;
  }
  bool UdpPasses(const char* node) { return UdpRoundTrip(sys->lab(), node, up, kUdpPort); }

  // Bytes of a user's daily statistics, as the database has them.
  Traffic Counted(int user) {
    const std::string where =
        " FROM traffic_use WHERE period = 0 AND user_id = " + std::to_string(user);
    Traffic t;
    t.rx = static_cast<uint64_t>(std::llround(sys->SqlNumber("SELECT sum(data)" + where) * kMb));
    t.tx =
        static_cast<uint64_t>(std::llround(sys->SqlNumber("SELECT sum(senddata)" + where) * kMb));
    return t;
  }

  // A download through the gateway; the number of bytes of the body.
  uint64_t Download(const char* node, const std::string& path) {
    const CommandResult r =
        sys->Get(node, up_url + path, {"-o", "/dev/null", "-w", "%{size_download}"}, 30s);
    return r.ok() ? std::stoull(r.output) : 0;
  }

  std::unique_ptr<SystemLab> sys;
  std::unique_ptr<TcpBanner> other;
  std::unique_ptr<UdpEcho> echo;
  std::string up, up_url, gw, sta1_ip, sta2_ip;
};

// What crossed the station's link and what the database holds may differ only by what the
// accounting pass leaves out on purpose: a pass that took 100 bytes or less in both directions
// writes nothing (received bytes dropped, sent bytes kept for a later pass).
::testing::AssertionResult CountedAsOnTheLink(const Traffic& db, const Traffic& link) {
  const auto within = [](uint64_t counted, uint64_t crossed) {
    return counted <= crossed && crossed - counted <= 100;
  };
  if (within(db.rx, link.rx) && within(db.tx, link.tx)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "database: received " << db.rx << " sent " << db.tx
                                       << "; link: received " << link.rx << " sent " << link.tx;
}

Traffic operator-(const Traffic& a, const Traffic& b) {
  return {a.rx - b.rx, a.tx - b.tx};
}
Traffic operator+(const Traffic& a, const Traffic& b) {
  return {a.rx + b.rx, a.tx + b.tx};
}

// 1. A station nobody set up browses: it gets a slot at once, a users row in "Everybody" at the
// next accounting pass, its traffic in traffic_use as its link counted it, and the site it
// opened in SiteAccess.
TEST_F(SystemNetns, NewStationIsRegisteredCountedAndItsSiteLogged) {
  ASSERT_TRUE(sys->QuietLab());
  StartGateway();

  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(Browses(kSta1));
  const std::string where = " FROM users WHERE ip_addr = '" + sta1_ip + "'";
  std::string user;
  ASSERT_TRUE(
      SystemLab::WaitFor([&] { return !(user = sys->SqlValue("SELECT user_id" + where)).empty(); },
                         sys->Period() + 3s))
      << "no users row for the new station";
  const double registered_after = SecondsSince(first);
  std::printf("registered %.2f s after its first frame (accounting period %d s)\n",
              registered_after, sys->timer_seconds());
  EXPECT_EQ(sys->SqlValue("SELECT g.name FROM users u JOIN groups g ON g.group_id = u.group_id "
                          "WHERE u.user_id = " +
                          user),
            "Everybody");
  EXPECT_EQ(sys->SqlValue("SELECT lower(mac_addr) || '|' || monitored" + where), "025100000011|1");
  EXPECT_EQ(sys->SqlValue("SELECT count(*)" + where), "1");

  // From now on every frame of the station is counted: a site's root page and a download.
  sys->UpstreamFile("one.bin", 1 << 20);
  const Traffic before = sys->Counters(kSta1);
  const CommandResult site =
      sys->Get(kSta1, "http://www.example.test/", {"--resolve", "www.example.test:80:" + up});
  EXPECT_THAT(site.output, HasSubstr(kUpstreamPage));
  EXPECT_EQ(Download(kSta1, "/one.bin"), 1u << 20);
  std::this_thread::sleep_for(300ms);  // the connections' last segments
  const Traffic link = sys->Counters(kSta1) - before;
  const int id = std::stoi(user);
  Traffic db;
  SystemLab::WaitFor([&] { return CountedAsOnTheLink(db = Counted(id), link); },
                     2 * sys->Period() + 3s, 200ms);
  EXPECT_TRUE(CountedAsOnTheLink(db, link));
  EXPECT_GT(link.rx, 1u << 20);
  std::printf("link: received %llu sent %llu; traffic_use: received %llu sent %llu\n",
              static_cast<unsigned long long>(link.rx), static_cast<unsigned long long>(link.tx),
              static_cast<unsigned long long>(db.rx), static_cast<unsigned long long>(db.tx));

  std::string visit;
  SystemLab::WaitFor(
      [&] {
        visit = sys->SqlValue(
            "SELECT s.SiteName || '|' || s.site_ip || '|' || a.proto FROM SiteAccess a JOIN Sites "
            "s ON s.site_id = a.site_id WHERE a.user_id = " +
            user);
        return !visit.empty();
      },
      sys->Period() + 3s);
  EXPECT_EQ(visit, "www.example.test|" + up + "|80");
  // The download asked for a file, not a site's root page: one visit only.
  EXPECT_EQ(sys->SqlValue("SELECT count(*) FROM SiteAccess WHERE user_id = " + user), "1");
}

// 2. A station that must log on (its AuthReq; AuthReqNew for stations nobody set up) is sent to
// the portal; a real browser logs on with the real form and lands on the page it first asked
// for; logging off holds the station back again.
TEST_F(SystemNetns, StationLogsOnAtThePortalInABrowserAndOff) {
  ASSERT_EQ(::access("/usr/bin/chromium", X_OK), 0)
      << "chromium is missing (scripts/install-deps.sh installs it)";
  const int user = sys->AddStation(kSta1, "authreq = 1");
  ASSERT_GT(user, 0);
  const CommandResult digest = sys->Qmctl({"Digest"}, "s3cret");
  ASSERT_TRUE(digest.ok()) << digest.output;
  const std::string pwd = digest.output.substr(0, digest.output.find('\n'));
  ASSERT_TRUE(sys->Sql("INSERT INTO logins (login, pwd, userid, allowstats) VALUES ('alice', '" +
                       pwd + "', " + std::to_string(user) + ", 1)")
                  .ok());
  // Stations nobody set up must log on too.
  ASSERT_TRUE(sys->Set("", "AuthReqNew", "1"));
  StartGateway();
  std::string why;
  ASSERT_TRUE(sys->StartPortal(&why)) << why;

  const std::string portal = "http://" + gw + ":8080/";
  const std::string first = up_url + "/index.html";
  // Held: the web answer is the way to the portal, everything else is dropped.
  EXPECT_THAT(sys->Get(kSta1, first).output,
              HasSubstr("window.location.href='http://" + gw + ":8080'"));
  EXPECT_FALSE(sys->Connects(kSta1, kOtherPort));
  EXPECT_FALSE(UdpPasses(kSta1));
  EXPECT_THAT(Page(kSta2), HasSubstr("window.location.href='http://" + gw + ":8080'"));
  EXPECT_FALSE(sys->Connects(kSta2, kOtherPort));

  const auto start = std::chrono::steady_clock::now();
  const CommandResult logon =
      sys->Browse(kSta1, {
                             "open",      first,
                             "wait-url",  portal,
                             "wait-text", "To continue surfing you must be authenticated",
                             "fill",      "login",
                             "alice",     "fill",
                             "pwd",       "s3cret",
                             "click",     "Continue surfing",
                             "wait-text", "You are successfully logged on",
                             "wait-url",  first,
                             "wait-text", kUpstreamPage,
                         });
  ASSERT_TRUE(logon.ok()) << logon.output;
  std::printf("browser: portal, logon and back to the first page in %.1f s\n%s",
              SecondsSince(start), logon.output.c_str());
  EXPECT_EQ(sys->Qmctl({"CheckIPStatus", sta1_ip}).output, "nStatus=1\n");
  EXPECT_TRUE(Browses(kSta1));
  EXPECT_TRUE(sys->Connects(kSta1, kOtherPort));
  EXPECT_TRUE(UdpPasses(kSta1));
  EXPECT_FALSE(Browses(kSta2));  // one station's logon lets only that one through

  const CommandResult logoff =
      sys->Browse(kSta1, {
                             "open",
                             portal,
                             "wait-text",
                             "At this moment you are authenticated and logged-on",
                             "fill",
                             "login",
                             "alice",
                             "fill",
                             "pwd",
                             "s3cret",
                             "click",
                             "Log-out",
                             "wait-text",
                             "You successfully logged out",
                         });
  ASSERT_TRUE(logoff.ok()) << logoff.output;
  EXPECT_EQ(sys->Qmctl({"CheckIPStatus", sta1_ip}).output, "nStatus=0\n");
  EXPECT_THAT(Page(kSta1), HasSubstr("window.location.href='http://" + gw + ":8080'"));
  EXPECT_FALSE(sys->Connects(kSta1, kOtherPort));
  EXPECT_FALSE(UdpPasses(kSta1));
}

// 3. A day allowance of 1 Mb and a 2 Mb download: within one accounting period the station gets
// "Access denied!" and nothing else; a credit given as the console gives it lets it through, and
// its traffic is then charged to the credit.
TEST_F(SystemNetns, DayAllowanceBlocksAndACreditReleases) {
  const int user = sys->AddStation(kSta1, "mode = 1, trafperiod = 1, traflim = 1");
  ASSERT_GT(user, 0);
  const std::string id = std::to_string(user);
  sys->UpstreamFile("two.bin", 2 << 20);
  StartGateway();
  ASSERT_TRUE(Browses(kSta1));

  ASSERT_EQ(Download(kSta1, "/two.bin"), 2u << 20);
  const auto downloaded = std::chrono::steady_clock::now();
  ASSERT_TRUE(SystemLab::WaitFor([&] { return Page(kSta1).find(kDenied) != std::string::npos; },
                                 sys->Period() + 3s))
      << "still not blocked " << SecondsSince(downloaded) << " s after the download";
  std::printf("blocked %.2f s after the download (accounting period %d s)\n",
              SecondsSince(downloaded), sys->timer_seconds());
  EXPECT_THAT(Page(kSta1), HasSubstr("Probably you have exceeded traffic or time limits"));
  // Nothing else passes: other pages, other services, datagrams.
  EXPECT_THAT(sys->Get(kSta1, up_url + "/two.bin").output, HasSubstr(kDenied));
  EXPECT_FALSE(sys->Connects(kSta1, kOtherPort));
  EXPECT_FALSE(UdpPasses(kSta1));
  EXPECT_EQ(sys->SqlValue("SELECT blocked || '|' || blockreason FROM users WHERE user_id = " + id),
            "1|2");
  const std::string day_row = sys->SqlValue(
      "SELECT traf_id FROM traffic_use WHERE \"current_time\" = date('now', 'localtime') AND "
      "user_id = " +
      id + " AND period = 1");
  ASSERT_FALSE(day_row.empty());
  EXPECT_EQ(sys->SqlValue("SELECT blocked FROM traffic_use WHERE traf_id = " + day_row), "1");
  EXPECT_GT(sys->SqlNumber("SELECT data FROM traffic_use WHERE traf_id = " + day_row), 2.0);

  // The console's credit: a traffic credit tied to the day's row, then the unblock.
  ASSERT_TRUE(sys->Sql("INSERT INTO billing (mode, trafid, object_id, data) VALUES (1, " + day_row +
                       ", " + id + ", 10)")
                  .ok());
  const CommandResult unblock = sys->Qmctl({"UnBlockUser", id});
  ASSERT_TRUE(unblock.ok()) << unblock.output;
  ASSERT_TRUE(sys->Sql("UPDATE users SET blocked = false WHERE user_id = " + id).ok());
  EXPECT_TRUE(SystemLab::WaitFor([&] { return Browses(kSta1); }, 2s));
  EXPECT_TRUE(sys->Connects(kSta1, kOtherPort));
  EXPECT_TRUE(UdpPasses(kSta1));

  // The next 2 Mb go to the credit; 10 Mb leave the station through.
  ASSERT_EQ(Download(kSta1, "/two.bin"), 2u << 20);
  const std::string credit = "SELECT usage FROM billing WHERE object_id = " + id;
  EXPECT_TRUE(
      SystemLab::WaitFor([&] { return sys->SqlNumber(credit) >= 2.0; }, 2 * sys->Period() + 3s))
      << "credit used: " << sys->SqlValue(credit);
  EXPECT_LT(sys->SqlNumber(credit), 2.5);
  EXPECT_TRUE(Browses(kSta1));
  EXPECT_EQ(sys->SqlValue("SELECT blocked FROM users WHERE user_id = " + id), "0");
}

// Local time of day as the gateway compares it, `offset` seconds from now; "" when that is not
// today any more.
std::string TimeOfDay(std::chrono::seconds offset, int* weekday = nullptr) {
  const std::time_t now = std::time(nullptr);
  std::tm today{}, then{};
  ::localtime_r(&now, &today);
  const std::time_t t = now + offset.count();
  ::localtime_r(&t, &then);
  if (then.tm_yday != today.tm_yday) return {};
  if (weekday) *weekday = today.tm_wday == 0 ? 7 : today.tm_wday;
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &then);
  return buf;
}

// 4. Rules of the console's port and time pages: a blocked port and a window of the day hold the
// station back and release it, through ReloadUserConf and by the clock.
TEST_F(SystemNetns, BlockedPortAndTimeWindowHoldAndRelease) {
  const int user = sys->AddStation(kSta1, "portaccess = 1, timeaccess = 1");
  ASSERT_GT(user, 0);
  const std::string id = std::to_string(user);
  ASSERT_TRUE(sys->Sql("INSERT INTO ports (port_id, proto_id, port_number) VALUES (1, 0, " +
                       std::to_string(kOtherPort) +
                       "); INSERT INTO port_blocked (user_id, group_id, port_id) VALUES (" + id +
                       ", 0, 1)")
                  .ok());
  StartGateway();

  // The port is closed to this station only; its web and the other station's port stay open.
  EXPECT_FALSE(sys->Connects(kSta1, kOtherPort));
  EXPECT_TRUE(Browses(kSta1));
  EXPECT_TRUE(UdpPasses(kSta1));
  EXPECT_TRUE(sys->Connects(kSta2, kOtherPort));
  ASSERT_TRUE(sys->Sql("DELETE FROM port_blocked WHERE user_id = " + id).ok());
  ASSERT_TRUE(sys->Qmctl({"ReloadUserConf", id}).ok());
  EXPECT_TRUE(SystemLab::WaitFor([&] { return sys->Connects(kSta1, kOtherPort); }, 3s));

  // A window of today around now, closing a few seconds from now.
  if (TimeOfDay(30s).empty() || TimeOfDay(-60s).empty()) {
    std::this_thread::sleep_for(95s);  // across midnight: a window of the new day
  }
  int day = 0;
  const std::string from = TimeOfDay(-60s, &day);
  const std::string to = TimeOfDay(12s);
  const auto closes = std::chrono::steady_clock::now() + 12s;
  ASSERT_TRUE(sys->Sql("INSERT INTO Time_blocked (dayofweek, timestart, timestop, user_id) "
                       "VALUES (" +
                       std::to_string(day) + ", '" + from + "', '" + to + "', " + id + ")")
                  .ok());
  ASSERT_TRUE(sys->Qmctl({"ReloadUserConf", id}).ok());
  std::string page;
  EXPECT_TRUE(SystemLab::WaitFor(
      [&] {
        page = Page(kSta1);
        return page.find(kDenied) != std::string::npos;
      },
      3s));
  EXPECT_THAT(page, HasSubstr("You can not access Internet at this time."));
  EXPECT_FALSE(sys->Connects(kSta1, kOtherPort));
  EXPECT_FALSE(UdpPasses(kSta1));
  EXPECT_TRUE(Browses(kSta2));
  EXPECT_EQ(sys->SqlValue("SELECT TimeBlocked FROM users WHERE user_id = " + id), "1");
  ASSERT_LT(std::chrono::steady_clock::now(), closes) << "the checks outlasted the window";

  // The window closes: the station passes again within a second or two.
  EXPECT_TRUE(SystemLab::WaitFor([&] { return Browses(kSta1); },
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     closes - std::chrono::steady_clock::now()) +
                                     4s));
  EXPECT_TRUE(sys->Connects(kSta1, kOtherPort));
  EXPECT_EQ(sys->SqlValue("SELECT TimeBlocked FROM users WHERE user_id = " + id), "0");
}

// 5. The gateway stops (a last accounting pass, its table removed) and starts again: the table is
// rebuilt from the database, blocks hold as before and counting goes on in the same rows.
TEST_F(SystemNetns, RestartKeepsCountersAndBlocks) {
  ASSERT_TRUE(sys->QuietLab());
  const int held = sys->AddStation(kSta1);
  const int counted = sys->AddStation(kSta2, "portaccess = 1");
  ASSERT_GT(held, 0);
  ASSERT_GT(counted, 0);
  ASSERT_TRUE(sys->Sql("INSERT INTO ports (port_id, proto_id, port_number) VALUES (1, 0, " +
                       std::to_string(kOtherPort) +
                       "); INSERT INTO port_blocked (user_id, group_id, port_id) VALUES (" +
                       std::to_string(counted) + ", 0, 1)")
                  .ok());
  sys->UpstreamFile("one.bin", 1 << 20);
  StartGateway();
  // The gateway counts every frame of sta2 from here on, held ones included.
  const Traffic start = sys->Counters(kSta2);

  ASSERT_TRUE(sys->Qmctl({"BlockUser", std::to_string(held)}).ok());
  EXPECT_TRUE(
      SystemLab::WaitFor([&] { return Page(kSta1).find(kDenied) != std::string::npos; }, 2s));
  EXPECT_FALSE(sys->Connects(kSta2, kOtherPort));
  ASSERT_EQ(Download(kSta2, "/one.bin"), 1u << 20);
  std::this_thread::sleep_for(300ms);
  const Traffic first = sys->Counters(kSta2) - start;
  // Stopped right after the download: the last pass writes it.
  EXPECT_EQ(sys->StopGateway(), 0);
  EXPECT_TRUE(CountedAsOnTheLink(Counted(counted), first));
  EXPECT_EQ(sys->NftTable(), "") << "the table outlived the gateway";

  StartGateway();
  const Traffic restart = sys->Counters(kSta2);
  // Rebuilt from the database: the block made through the control interface, the port rule.
  EXPECT_THAT(sys->NftSet("blocked"), HasSubstr("elements = { " + sta1_ip + " }"));
  EXPECT_THAT(sys->NftSet("portblock"),
              HasSubstr("elements = { " + sta2_ip + " . " + std::to_string(kOtherPort) + " }"));
  EXPECT_THAT(sys->NftSet("passing"), HasSubstr("elements = { " + sta2_ip + " }"));
  EXPECT_THAT(Page(kSta1), HasSubstr(kDenied));
  EXPECT_FALSE(sys->Connects(kSta1, kOtherPort));
  EXPECT_FALSE(sys->Connects(kSta2, kOtherPort));
  EXPECT_EQ(sys->SqlValue("SELECT blocked FROM users WHERE user_id = " + std::to_string(held)),
            "1");

  ASSERT_EQ(Download(kSta2, "/one.bin"), 1u << 20);
  std::this_thread::sleep_for(300ms);
  const Traffic both = first + (sys->Counters(kSta2) - restart);
  Traffic db;
  SystemLab::WaitFor([&] { return CountedAsOnTheLink(db = Counted(counted), both); },
                     2 * sys->Period() + 3s, 200ms);
  EXPECT_TRUE(CountedAsOnTheLink(db, both));
  // Counting went on in the day's row; nobody was registered anew.
  EXPECT_EQ(sys->SqlValue("SELECT count(*) FROM traffic_use WHERE period = 0 AND user_id = " +
                          std::to_string(counted)),
            "1");
  EXPECT_EQ(sys->SqlValue("SELECT count(*) FROM users"), "2");
}

}  // namespace
}  // namespace qm::e2e
