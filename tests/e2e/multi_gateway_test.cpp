// Two gateways of two LANs (10.0.0.0/22 and 10.1.0.0/22) sharing one PostgreSQL database: two
// real quellmarksvc processes, each replaying its own LAN's capture at the pace it was recorded
// ("file-paced:", no enforcement). Each runs in network and host-name namespaces of its own, so
// that it registers under its own name in `servers` and its name lookups of new stations reach
// nothing; it reaches the database through the cluster's Unix socket.
//
// Both LANs have 600 known stations (more than half the slots between them), some of them busy,
// and 30 new stations that appear during the replay (their first frame, before they have a
// users row, is not counted); the stations of both visit the same new
// sites in the same periods, and group 80 has a day allowance that both gateways charge.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qm/db/session.h"
#include "qm/db/testdb.h"
#include "qm/netfence/pcap_capture.h"
#include "qm/settings.h"

namespace {

using namespace std::chrono_literals;
using qm::db::testing::Backend;
using qm::db::testing::TestDatabase;

constexpr double kMb = 1048576.0;
constexpr int kKnown = 600;     // known stations per LAN
constexpr int kBusyEvery = 15;  // every 15th known station has traffic: 40 per LAN
constexpr int kNew = 30;        // new stations per LAN
constexpr int kSitePool = 40;   // sites both LANs visit
constexpr int kBursts = 6;      // per station
constexpr int kBurstIn = 6;     // 1514-byte frames from the Internet per burst
constexpr int kBurstAcks = 3;   // 66-byte frames to the Internet per burst
constexpr int64_t kEpochUs = 1'773'662'400'000'000;  // the capture's first microsecond

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (::access((d + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Deterministic numbers (the same capture on every run).
class Rng {
 public:
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

struct Station {
  int lan = 0;
  std::string ip;
  uint8_t mac[6] = {};
  bool known = false;
  int user_id = 0;                   // known stations
  uint64_t in[2] = {}, out[2] = {};  // bytes each capture must leave in its daily row
  int gets = 0;
};

struct TimedFrame {
  int64_t us;
  std::vector<uint8_t> bytes;
};

uint32_t Address(const std::string& dotted) {
  unsigned a, b, c, d;
  std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  return a << 24 | b << 16 | c << 8 | d;
}

std::string SiteAddress(int k) {
  return "203.0.113." + std::to_string(k + 1);
}
std::string SiteName(int k) {
  return "site" + std::to_string(k) + ".example.net";
}

// Ethernet / IPv4 / TCP; `wire` bytes long (payload after the headers, zeros past it).
std::vector<uint8_t> TcpFrame(const Station& st, bool outbound, uint32_t remote, uint16_t port,
                              const std::string& payload, size_t wire) {
  std::vector<uint8_t> f(std::max(wire, 54 + payload.size()), 0);
  const uint8_t gateway[6] = {0x02, 0xff, 0xff, 0xff, 0xff, 0x01};
  std::copy(outbound ? gateway : st.mac, (outbound ? gateway : st.mac) + 6, f.begin());
  std::copy(outbound ? st.mac : gateway, (outbound ? st.mac : gateway) + 6, f.begin() + 6);
  f[12] = 0x08;
  f[14] = 0x45;
  const size_t ip_len = f.size() - 14;
  f[16] = static_cast<uint8_t>(ip_len >> 8);
  f[17] = static_cast<uint8_t>(ip_len);
  f[22] = 64;
  f[23] = 6;
  const uint32_t local = Address(st.ip);
  const uint32_t src = outbound ? local : remote, dst = outbound ? remote : local;
  for (int i = 0; i < 4; ++i) {
    f[26 + i] = static_cast<uint8_t>(src >> (24 - 8 * i));
    f[30 + i] = static_cast<uint8_t>(dst >> (24 - 8 * i));
  }
  const uint16_t sport = outbound ? 40000 : port, dport = outbound ? port : 40000;
  f[34] = static_cast<uint8_t>(sport >> 8);
  f[35] = static_cast<uint8_t>(sport);
  f[36] = static_cast<uint8_t>(dport >> 8);
  f[37] = static_cast<uint8_t>(dport);
  f[46] = 0x50;
  f[47] = payload.empty() ? 0x10 : 0x18;  // ACK, or PSH+ACK with data
  std::copy(payload.begin(), payload.end(), f.begin() + 54);
  return f;
}

struct Lan {
  std::vector<Station> stations;
  std::map<int, int> site_gets;  // requests per site of the pool
};

// A burst of a station's traffic from `t` on: maybe a request for a site's root page, a few
// frames to the Internet, then full frames from it. The last frame comes from the Internet:
// what the station sent is written with it (a pass writes sent bytes only together with more
// than 100 received or sent).
void Burst(Station& st, Lan& lan, Rng& rng, int stage, int64_t t, std::vector<TimedFrame>& frames) {
  if (rng.Below(2) == 0) {
    const int k = rng.Below(kSitePool);
    const std::string get = "GET / HTTP/1.1\r\nHost: " + SiteName(k) + "\r\n\r\n";
    auto f = TcpFrame(st, true, Address(SiteAddress(k)), 80, get, 0);
    st.out[stage] += f.size();
    ++st.gets;
    ++lan.site_gets[k];
    frames.push_back({t, std::move(f)});
    t += 300;
  }
  for (int a = 0; a < kBurstAcks; ++a) {
    auto f = TcpFrame(st, true, Address("198.51.100.9"), 443, "", 66);
    st.out[stage] += f.size();
    frames.push_back({t, std::move(f)});
    t += 200;
  }
  for (int i = 0; i < kBurstIn; ++i) {
    auto f = TcpFrame(st, false, Address("198.51.100.9"), 443, "", 1514);
    st.in[stage] += f.size();
    frames.push_back({t, std::move(f)});
    t += 120;
  }
}

bool WriteCapture(std::vector<TimedFrame>& frames, const std::string& path) {
  std::stable_sort(frames.begin(), frames.end(),
                   [](const TimedFrame& a, const TimedFrame& b) { return a.us < b.us; });
  qm::netfence::PcapWriter w(path);
  if (!w.ok()) return false;
  for (const TimedFrame& f : frames) w.Write(f.bytes, f.us);
  w.Close();
  return true;
}

// One LAN's stations and its two captures, with what each station must be charged with.
// First: the busy known stations' traffic, and each new station's first frame, which takes it a
// slot and is not counted (it has no users row yet). Second, after a restart: everybody's.
Lan MakeLan(int lan, Rng& rng, const std::string& first, const std::string& second) {
  Lan out;
  std::vector<Station>& stations = out.stations;
  auto add = [&](const std::string& ip, bool known, int user_id, int index) {
    Station st;
    st.lan = lan;
    st.ip = ip;
    st.known = known;
    st.user_id = user_id;
    const uint8_t mac[6] = {
        0x02, static_cast<uint8_t>(lan),        static_cast<uint8_t>(known ? 1 : 2),
        0,    static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
    std::copy(mac, mac + 6, st.mac);
    stations.push_back(st);
  };
  for (int n = kBusyEvery; n <= kKnown; n += kBusyEvery) {
    add("10." + std::to_string(lan) + "." + std::to_string(n / 256) + "." + std::to_string(n % 256),
        true, 2 * (n - 1) + lan + 1, n);
  }
  for (int n = 1; n <= kNew; ++n)
    add("10." + std::to_string(lan) + ".3." + std::to_string(n), false, 0, n);

  std::vector<TimedFrame> frames[2];
  for (Station& st : stations) {
    // Bursts 0.3 to 0.6 s apart; new stations turn up during the first three seconds.
    int64_t t = kEpochUs + (st.known ? rng.Below(500'000) : 500'000 + rng.Below(2'500'000));
    if (st.known) {
      for (int b = 0; b < kBursts / 2; ++b, t += 300'000 + rng.Below(300'000))
        Burst(st, out, rng, 0, t, frames[0]);
    } else {
      frames[0].push_back({t, TcpFrame(st, true, Address("198.51.100.9"), 443, "", 66)});
    }
    t = kEpochUs + rng.Below(1'000'000);
    for (int b = st.known ? kBursts / 2 : 0; b < kBursts; ++b, t += 300'000 + rng.Below(300'000))
      Burst(st, out, rng, 1, t, frames[1]);
  }
  if (!WriteCapture(frames[0], first) || !WriteCapture(frames[1], second)) return {};
  return out;
}

// quellmarksvc in namespaces of its own, in the foreground, under a host name of its own.
class Gateway {
 public:
  Gateway(const std::string& dir, const std::string& host) : dir_(dir), host_(host) {
    std::filesystem::create_directories(dir + "/etc");
    std::filesystem::create_directories(dir + "/run");
  }
  ~Gateway() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string Settings() const { return dir_ + "/quellmark.reg"; }
  std::string Events() const { return ReadFile(dir_ + "/events.log"); }
  std::string Output() const { return ReadFile(dir_ + "/output.log"); }
  std::string Diagnosis() const {
    return "--- " + host_ + " output\n" + Output() + "--- events\n" + Events();
  }

  bool Start() {
    std::vector<std::string> argv = {
        "unshare", "--uts",       "--net", "--", "/bin/sh", "-c", "hostname \"$0\" && exec \"$@\"",
        host_,     QM_E2E_GATEWAY};
    std::vector<std::string> env = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "QUELLMARK_SETTINGS=" + Settings(),
        "QUELLMARK_ETC=" + dir_ + "/etc", "QUELLMARK_EVENTLOG_FILE=" + dir_ + "/events.log",
        "QUELLMARK_RUN_DIR=" + dir_ + "/run"};
    const size_t started_before = Count(Events(), "0xC0000011");
    reaped_ = false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      const int fd = ::open((dir_ + "/output.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      std::vector<char*> a, e;
      for (auto& s : argv) a.push_back(s.data());
      for (auto& s : env) e.push_back(s.data());
      a.push_back(nullptr);
      e.push_back(nullptr);
      ::execvpe("unshare", a.data(), e.data());
      ::_exit(127);
    }
    // Started when the engine's start event is written.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(Events(), "0xC0000011") > started_before) return true;
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void Terminate() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
  }
  // The exit code after Terminate; -1 when it had to be killed.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!reaped_ && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    if (!reaped_) return -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  std::string dir_, host_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

class MultiGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (network and host-name namespaces)";
    if (std::getenv("QM_TEST_PG") == nullptr) GTEST_SKIP() << "needs $QM_TEST_PG";
    if (!OnPath("unshare")) GTEST_SKIP() << "no unshare";
    db_ = std::make_unique<TestDatabase>(Backend::PostgreSQL);
    ASSERT_TRUE(db_->Error().empty()) << db_->Error();
    s_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(s_.Connect(db_->ConnectionString(), "", ""));
    char tmpl[] = "/tmp/qm-multi-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    s_.Disconnect();
    if (!dir_.empty() && std::getenv("QM_E2E_KEEP") == nullptr) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  std::string Scalar(const std::string& sql) {
    s_.Execute(sql, qm::db::FetchFirst);
    EXPECT_FALSE(s_.LastFailed()) << sql << ": " << s_.LastError();
    return s_.ColumnText(1);
  }
  double Number(const std::string& sql) { return std::strtod(Scalar(sql).c_str(), nullptr); }
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    if (s_.Execute(sql, qm::db::KeepCursor) == 1) {
      while (s_.FetchNext()) out.push_back(s_.ColumnText(1));
      s_.CloseCursor();
    }
    return out;
  }

  // The gateways reach the cluster through its socket: their network namespaces have no
  // loopback to the host's.
  std::string SocketDsn() {
    const std::string dirs = Scalar("SHOW unix_socket_directories");
    const std::string socket_dir = dirs.substr(0, dirs.find(','));
    std::string dsn = db_->ConnectionString();
    const size_t at = dsn.find("Servername=");
    if (socket_dir.empty() || at == std::string::npos) return {};
    const size_t end = dsn.find(';', at);
    dsn.replace(at, (end == std::string::npos ? dsn.size() : end) - at, "Servername=" + socket_dir);
    return dsn;
  }

  bool Configure(const Gateway& g, int lan, const std::string& dsn, const std::string& capture) {
    qm::SettingsStore st(g.Settings());
    bool ok = st.SetText("", "bill dsn", dsn) && st.SetText("", "NIC", "file-paced:" + capture) &&
              st.SetText("", "Enforcement", "0") && st.SetText("", "timer", "2") &&
              st.SetText("", "identmode", "0") && st.SetText("", "AuthReqNew", "0") &&
              st.SetText("", "ControlMac", "0") && st.SetText("", "monitorprotmode", "0") &&
              st.SetText("", "ControlSocket", dir_ + "/control-" + std::to_string(lan) + ".sock") &&
              st.SetText("", "ControlAllow", "root") &&
              st.SetBinary("localip", "net0", lan == 0 ? 0x0A000000u : 0x0A010000u) &&
              st.SetBinary("localip", "mask0", 0xFFFFFC00u);
    for (const char* v : {"Mode", "AccPeriod", "TrafficLimit", "TimeLimit", "Blocked"})
      ok = ok && st.SetText("DefProfile", v, "0");
    return ok;
  }

  std::unique_ptr<TestDatabase> db_;
  qm::db::DbSession s_{qm::db::SessionRole::Console};
  std::string dir_;
};

TEST_F(MultiGatewayTest, TwoGatewaysKeepExactBooksOfTheirOwnLansInOneDatabase) {
  // Known stations of both LANs, ids interleaved: a gateway that held every row would fill its
  // 1000 slots with both LANs' stations and give no new station a slot.
  std::string sql =
      "INSERT INTO users (user_id, ip_addr, mac_addr, username, monitored, group_id) VALUES ";
  for (int n = 1; n <= kKnown; ++n) {
    for (int lan = 0; lan < 2; ++lan) {
      const int id = 2 * (n - 1) + lan + 1;
      if (id > 1) sql += ", ";
      char mac[13];
      std::snprintf(mac, sizeof mac, "02%02X0100%02X%02X", lan, n >> 8, n & 0xFF);
      sql += "(" + std::to_string(id) + ", '10." + std::to_string(lan) + "." +
             std::to_string(n / 256) + "." + std::to_string(n % 256) + "', '" + mac + "', 'known" +
             std::to_string(id) + "', 1, 80)";
    }
  }
  ASSERT_TRUE(db_->Run(sql));
  ASSERT_TRUE(db_->Run(
      "SELECT setval(pg_get_serial_sequence('users', 'user_id'), (SELECT max(user_id) FROM "
      "users))"));
  ASSERT_TRUE(
      db_->Run("UPDATE groups SET mode = 1, trafperiod = 1, traflim = 1000000 WHERE "
               "group_id = 80"));

  const std::string dsn = SocketDsn();
  ASSERT_FALSE(dsn.empty()) << "the cluster has no Unix socket";
  Rng rng;
  Lan lans[2];
  std::string captures[2][2];
  std::vector<std::unique_ptr<Gateway>> gateways;
  for (int lan = 0; lan < 2; ++lan) {
    for (int stage = 0; stage < 2; ++stage) {
      captures[lan][stage] =
          dir_ + "/lan" + std::to_string(lan) + "-" + std::to_string(stage) + ".pcap";
    }
    lans[lan] = MakeLan(lan, rng, captures[lan][0], captures[lan][1]);
    ASSERT_FALSE(lans[lan].stations.empty()) << "cannot write the captures";
    gateways.push_back(std::make_unique<Gateway>(dir_ + "/gw" + std::to_string(lan),
                                                 lan == 0 ? "qm-gw-a" : "qm-gw-b"));
    ASSERT_TRUE(Configure(*gateways.back(), lan, dsn, captures[lan][0]));
  }

  // What the daily rows hold once a stage's frames are all written (the replays keep the pace
  // they were recorded at, and the last frames wait for a pass).
  auto written = [&] {
    s_.Execute("SELECT sum(data), sum(senddata) FROM traffic_use WHERE period = 0",
               qm::db::FetchFirst);
    return std::make_pair(std::llround(s_.ColumnDouble(1) * kMb),
                          std::llround(s_.ColumnDouble(2) * kMb));
  };
  auto wait_for = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(200ms);
    return done();
  };
  const std::vector<std::string> both = {"qm-gw-a", "qm-gw-b"};
  auto run_stage = [&](int stage, long long in, long long out) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    for (int lan = 0; lan < 2; ++lan) {
      qm::SettingsStore st(gateways[lan]->Settings());
      ASSERT_TRUE(st.SetText("", "NIC", "file-paced:" + captures[lan][stage]));
    }
    for (auto& g : gateways) ASSERT_TRUE(g->Start()) << g->Diagnosis();
    // Both are registered while they run.
    EXPECT_EQ(Column("SELECT server FROM servers ORDER BY server"), both);
    const std::string users = std::to_string(2 * kKnown + 2 * kNew);
    EXPECT_TRUE(wait_for([&] { return Scalar("SELECT count(*) FROM users") == users; }))
        << Scalar("SELECT count(*) FROM users") << " users";
    EXPECT_TRUE(wait_for([&] { return written() == std::make_pair(in, out); }))
        << written().first << " of " << in << " bytes received written, " << written().second
        << " of " << out << " sent";
    EXPECT_EQ(Column("SELECT server FROM servers ORDER BY server"), both);
    for (auto& g : gateways) g->Terminate();
    for (auto& g : gateways) EXPECT_EQ(g->Wait(), 0) << g->Diagnosis();
    EXPECT_EQ(Scalar("SELECT count(*) FROM servers"), "0");
  };

  auto expected = [&](int stages) {
    long long in = 0, out = 0;
    for (const Lan& lan : lans) {
      for (const Station& st : lan.stations) {
        for (int k = 0; k < stages; ++k) {
          in += static_cast<long long>(st.in[k]);
          out += static_cast<long long>(st.out[k]);
        }
      }
    }
    return std::make_pair(in, out);
  };
  // The busy known stations' first bursts, and the new stations turn up; then, both gateways
  // started again, everybody's traffic.
  ASSERT_NO_FATAL_FAILURE(run_stage(0, expected(1).first, expected(1).second));
  ASSERT_NO_FATAL_FAILURE(run_stage(1, expected(2).first, expected(2).second));

  // No statement failed: no pass was rolled back.
  for (auto& g : gateways)
    EXPECT_EQ(g->Events().find("database:"), std::string::npos) << g->Diagnosis();

  EXPECT_EQ(Scalar("SELECT count(*) FROM users"), std::to_string(2 * kKnown + 2 * kNew));
  for (const Lan& lan : lans) {
    for (const Station& st : lan.stations) {
      SCOPED_TRACE(st.ip);
      // Every station once: a new one registered once, a known one not again.
      ASSERT_EQ(Scalar("SELECT count(*) FROM users WHERE ip_addr = '" + st.ip + "'"), "1");
      const std::string id = Scalar("SELECT user_id FROM users WHERE ip_addr = '" + st.ip + "'");
      if (st.known) {
        EXPECT_EQ(id, std::to_string(st.user_id));
      } else {
        EXPECT_EQ(Scalar("SELECT group_id FROM users WHERE user_id = " + id), "80");
      }
      const std::string day = " FROM traffic_use WHERE period = 0 AND user_id = " + id;
      EXPECT_NEAR(Number("SELECT data" + day) * kMb, static_cast<double>(st.in[0] + st.in[1]),
                  1e-3);
      EXPECT_NEAR(Number("SELECT senddata" + day) * kMb, static_cast<double>(st.out[0] + st.out[1]),
                  1e-3);
      EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess WHERE user_id = " + id),
                std::to_string(st.gets));
    }
  }
  // Idle known stations wrote nothing; the other LAN's stations were never touched.
  EXPECT_EQ(Scalar("SELECT count(*) FROM traffic_use WHERE period = 0"),
            std::to_string(lans[0].stations.size() + lans[1].stations.size()));
  // One row per site, every request of both LANs on it.
  std::map<int, int> site_gets;
  for (const Lan& lan : lans)
    for (const auto& [k, n] : lan.site_gets) site_gets[k] += n;
  EXPECT_EQ(Scalar("SELECT count(*) FROM Sites"), std::to_string(site_gets.size()));
  for (const auto& [k, n] : site_gets) {
    EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess a, Sites s WHERE a.site_id = s.site_id AND "
                     "s.SiteName = '" +
                     SiteName(k) + "' AND s.site_ip = '" + SiteAddress(k) + "'"),
              std::to_string(n))
        << SiteName(k);
  }
  // Group 80's day allowance was charged by both gateways: every received byte, once.
  EXPECT_NEAR(Number("SELECT data FROM traffic_use WHERE group_id = 80 AND user_id = 0 AND "
                     "period = 1") *
                  kMb,
              static_cast<double>(expected(2).first), 1e-2);
}

}  // namespace
