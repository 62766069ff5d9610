// A gateway for the control tests: tables loaded from a fresh database by the configuration load,
// the in-memory packet driver, and the control server on a socket of its own, reached through
// the client classes the console and the portal use.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qm/control/client.h"
#include "qm/control/digest.h"
#include "qm/db/testdb.h"
#include "qm/gw/control.h"
#include "qm/netfence/memory.h"

namespace qm::gw::testing {

using control::CallResult;
using db::testing::Backend;
using db::testing::TestDatabase;

// Stations of the fixture's network 192.168.0.0/24.
inline constexpr char kAliceIp[] = "192.168.0.10";  // user 1's station
inline constexpr char kBobIp[] = "192.168.0.20";    // user 2's station
inline constexpr char kNewIp[] = "192.168.0.30";    // a station without a slot
inline constexpr char kExcludedIp[] = "192.168.0.250";
inline constexpr net::MacAddress kAliceMac{0x00, 0xAA, 0, 0, 0, 0x01};
inline constexpr net::MacAddress kBobMac{0x00, 0xAA, 0, 0, 0, 0x02};
inline constexpr net::MacAddress kNewMac{0x00, 0xAA, 0, 0, 0, 0x03};

class FakeNeighbours : public net::NeighbourTable {
 public:
  void Set(const std::string& ip, const net::MacAddress& mac) {
    std::lock_guard lk(mu_);
    macs_[ip] = mac;
  }
  void Forget(const std::string& ip) {
    std::lock_guard lk(mu_);
    macs_.erase(ip);
  }
  std::optional<net::MacAddress> Lookup(std::string_view ip) const override {
    std::lock_guard lk(mu_);
    auto it = macs_.find(std::string(ip));
    if (it == macs_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, net::MacAddress> macs_;
};

class FakeResolver : public control::HostResolver {
 public:
  std::map<std::string, std::string> names;
  std::optional<std::string> ResolveIPv4(std::string_view name) const override {
    auto it = names.find(std::string(name));
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
};

struct Logon {
  int32_t access = -1;
  std::string url;
};

class GatewayTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Error().empty()) << db_.Error();
    // The template's trailing X's are replaced in place by mkdtemp, so after this check `tmpl`
    // holds the real folder name that the settings file, the socket and TearDown's removal all
    // use.
    char tmpl[] = "/tmp/qm-gwctl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);  // callers of other accounts must reach the socket
    // The third argument 1 overwrites any value the environment already had, so each test reads
    // only its own temporary folder.
    setenv("QUELLMARK_ETC", dir_.c_str(), 1);
    settings_ = std::make_unique<SettingsStore>(dir_ + "/quellmark.reg");
    // The configuration load reads the database from this key, so each test's gateway opens the
    // fresh database that `db_` made for the current backend.
    Set("", "bill dsn", db_.ConnectionString());
    Set("", "ControlSocket", dir_ + "/control.sock");
    Set("", "ControlAllow", "root");
    // `net0`, `mask0` and `exclude0` give the local network the stations sit in and one excluded
    // address; the tests expect `kExcludedIp` to be marked `kExcluded` in the tables, and any
    // address outside the network to get no slot.
    ASSERT_TRUE(settings_->SetBinary("localip", "net0", 0xC0A80000));
    ASSERT_TRUE(settings_->SetBinary("localip", "mask0", 0xFFFFFF00));
    ASSERT_TRUE(settings_->SetBinary("localip", "exclude0", 0xC0A800FA));
    session_.SetErrorSink(nullptr, nullptr);
    clock_.SetLocal(2024, 5, 15);
    // All three stations get a MAC, but only Alice and Bob have user rows, so `kNewIp` is known to
    // the neighbour table and has no slot after the load.
    neighbours_.Set(kAliceIp, kAliceMac);
    neighbours_.Set(kBobIp, kBobMac);
    neighbours_.Set(kNewIp, kNewMac);
    // `RegisterLogOn` takes a workstation name, which is resolved through this map; tests add or
    // change entries to move or hide a workstation.
    resolver_->names = {{"ws-alice", kAliceIp}, {"ws-bob", kBobIp}, {"ws-new", kNewIp}};

    // Two stations and their logins; "newbie" is not bound to a station yet.
    Sql("INSERT INTO users (user_id, ip_addr, mac_addr, username, group_id, monitored) VALUES "
        "(1, '192.168.0.10', '00aa00000001', 'OFFICE\\alice', 80, 1)");
    // Bob's user name has no backslash part, which the info tests expect to come back as a domain
    // of "N/A"; Alice's C++ literal holds a single backslash.
    Sql("INSERT INTO users (user_id, ip_addr, mac_addr, username, group_id, monitored) VALUES "
        "(2, '192.168.0.20', '00aa00000002', 'bob', 80, 1)");
    // Logins are bound by user id; "newbie" gets 0, which the tests treat as a login with no user
    // yet, so it gets `kBindFirst` from a known station and `kNoStatistics` from `GetInfo`.
    AddLogin("alice", "alice-pw", 1);
    AddLogin("bob", "bob-pw", 2);
    AddLogin("newbie", "newbie-pw", 0);
  }

  // The server was started on `*control_`, so it is stopped and destroyed before `control_` is
  // reset. Removing the folder last also removes the socket file and the settings file.
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
    control_.reset();
    session_.Disconnect();
    std::filesystem::remove_all(dir_);
  }

  // An `ASSERT` inside a helper returns only from the helper, so a failed write marks the test
  // failed but the caller goes on.
  void Set(const char* sub, const std::string& name, const std::string& value) {
    ASSERT_TRUE(settings_->SetText(sub, name, value)) << settings_->LastError();
  }
  void Sql(const std::string& sql) { ASSERT_TRUE(db_.Run(sql)) << sql; }
  // Gives the digest as the gateway expects to find it in `logins.pwd`.
  static std::string Digest(const std::string& pwd) { return *control::PasswordDigest(pwd); }
  // Defaults make an ordinary bound login with no station limit and statistics allowed. With
  // `limitpc` set to 1, `limitpcmode` 0 binds to `limitip` and 1 binds to `limitmac`.
  void AddLogin(const std::string& login, const std::string& pwd, int userid, int is_virtual = 0,
                int limitpc = 0, int limitpcmode = 0, const std::string& limitip = "",
                const std::string& limitmac = "", int allowstats = 1) {
    AddLoginDigest(login, Digest(pwd), userid, is_virtual, limitpc, limitpcmode, limitip, limitmac,
                   allowstats);
  }
  // Stores `digest` exactly as given, so tests can store digests that `PasswordDigest` would not
  // produce.
  void AddLoginDigest(const std::string& login, const std::string& digest, int userid,
                      int is_virtual = 0, int limitpc = 0, int limitpcmode = 0,
                      const std::string& limitip = "", const std::string& limitmac = "",
                      int allowstats = 1) {
    Sql("INSERT INTO logins (login, pwd, userid, virtual, limitpc, limitpcmode, limitip, "
        "limitmac, allowstats) VALUES ('" +
        login + "', '" + digest + "', " + std::to_string(userid) + ", " +
        std::to_string(is_virtual) + ", " + std::to_string(limitpc) + ", " +
        std::to_string(limitpcmode) + ", '" + limitip + "', '" + limitmac + "', " +
        std::to_string(allowstats) + ")");
  }

  // Loads the configuration, starts the driver on the tables and the control server.
  void Start() {
    // Everything that `Set` wrote since `SetUp` is read back here, so tests must write their
    // settings before calling `Start`.
    settings_->Load();
    ASSERT_TRUE(LoadConfiguration(*settings_, events_, session_, *tables_, config_,
                                  std::chrono::milliseconds(0)));
    // The driver is attached and started on the tables that the load just filled. A return of 0
    // from `PacketStartLib` is a failure.
    tables_->AttachDriver(&driver_);
    ASSERT_NE(driver_.PacketStartLib(tables_->DriverTablesView()), 0);
    driver_.PacketSetPacketFiltering(1);
    control_ = std::make_unique<GatewayControl>(session_, *tables_, config_, *settings_, clock_,
                                                neighbours_, *resolver_,
                                                ControlOptions{std::chrono::milliseconds(0)});
    std::string error;
    server_ = StartControlServer(*control_, *settings_, events_, &error, resolver_);
    ASSERT_NE(server_, nullptr) << error;
    // The clients are made only after the server has created its socket; all three use the same
    // options from `Client()`.
    auth_ = std::make_unique<control::AuthServer>(Client());
    admin_ = std::make_unique<control::RemoteAdmin>(Client());
    agent_ = std::make_unique<control::UserAgent>(Client());
  }

  // The path must match the `ControlSocket` setting written in `SetUp`.
  control::ClientOptions Client() const {
    control::ClientOptions o;
    o.socket_path = dir_ + "/control.sock";
    o.call_timeout = std::chrono::milliseconds(10000);
    return o;
  }

  // ---- Calls through the socket ----
  Logon Check(std::string_view login, std::string_view pwd, std::string_view ip) {
    // The buffer goes out pre-filled; the tests expect it to come back as an empty string when
    // there is no URL to hand out.
    control::UrlBuffer url = control::FilledUrlBuffer();
    Logon out;
    // `EXPECT` rather than `ASSERT`, so a failed call still returns a `Logon`, with `access` left
    // at -1 unless the call wrote it.
    EXPECT_EQ(auth_->AuthCheckUser(login, pwd, url, out.access, ip), CallResult::Ok);
    out.url = std::string(control::FieldText(url));
    return out;
  }
  int32_t LogOut(std::string_view login, std::string_view pwd, std::string_view ip) {
    int32_t status = -1;
    EXPECT_EQ(auth_->AuthLogOut(login, pwd, ip, status), CallResult::Ok);
    return status;
  }
  int32_t IpStatus(std::string_view ip) {
    int32_t status = -1;
    EXPECT_EQ(auth_->CheckIPStatus(ip, status), CallResult::Ok);
    return status;
  }
  int32_t Info(std::string_view login, std::string_view pwd, control::_USERINFO* ui) {
    int32_t access = -1;
    EXPECT_EQ(auth_->GetInfo(login, pwd, *ui, access), CallResult::Ok);
    return access;
  }

  // ---- The gateway's state ----
  template <class Fn>
  auto Tables(Fn fn) {
    // The table lock is held for the whole of `fn`, and whatever `fn` returns is taken while the
    // lock is held.
    TableLock lk(tables_->Lock());
    return fn(*tables_);
  }
  bool Online(int s) {
    return Tables([&](GatewayTables& t) { return t.users[static_cast<size_t>(s)].online; });
  }
  std::string SlotIp(int s) {
    return Tables([&](GatewayTables& t) { return t.users[static_cast<size_t>(s)].ip_addr.str(); });
  }
  std::string SlotMac(int s) {
    return Tables([&](GatewayTables& t) { return t.users[static_cast<size_t>(s)].mac_addr.str(); });
  }
  uint32_t Cell(const std::string& ip) {
    // The value is a slot index, or `kNoStation` or `kExcluded` for addresses without one.
    return Tables([&](GatewayTables& t) { return t.LookupSlot(ip); });
  }
  int FirstFree() {
    // With the fixture's two users loaded, the tests expect 2 until a logon or registration takes
    // a new slot.
    return Tables([&](GatewayTables& t) { return t.FirstFreeSlot(); });
  }
  LoginEntry LoginRow(const std::string& login) {
    // Returns a default `LoginEntry` when no row has that name.
    return Tables([&](GatewayTables& t) {
      for (const LoginEntry& l : t.logins)
        if (l.login.view() == login) return l;
      return LoginEntry{};
    });
  }
  // What the driver holds: the slot's record and the address's cell.
  netfence::DriverUserRecord DriverRecord(int s) {
    // Copies the slot's record out of the driver's state, so the tests can compare the driver's
    // view with the tables.
    netfence::DriverUserRecord r;
    driver_.WithState(
        [&](const netfence::DriverState& st) { r = (*st.users)[static_cast<size_t>(s)]; });
    return r;
  }
  uint32_t DriverCell(const std::string& ip) {
    uint32_t v = 0;
    driver_.WithState(
        [&](const netfence::DriverState& st) { v = st.index->Lookup(ParseAddressValue(ip)); });
    return v;
  }
  size_t Announced(int32_t kind) { return driver_.recorder().Announcements(kind).size(); }

  // Built from the test parameter when the fixture is constructed, before `SetUp` checks its error
  // text.
  TestDatabase db_{GetParam()};
  std::string dir_;
  std::unique_ptr<SettingsStore> settings_;
  MemoryEventLog events_;
  db::DbSession session_{db::SessionRole::Gateway};
  std::unique_ptr<GatewayTables> tables_ = GatewayTables::Create();
  GatewayConfig config_;
  netfence::MemoryDriver driver_;
  ManualClock clock_;
  FakeNeighbours neighbours_;
  // Held by a `shared_ptr` because `StartControlServer` takes the pointer itself, while
  // `GatewayControl` gets a reference.
  std::shared_ptr<FakeResolver> resolver_ = std::make_shared<FakeResolver>();
  std::unique_ptr<GatewayControl> control_;
  std::unique_ptr<control::ControlServer> server_;
  // Made by Start(), once the socket's folder exists.
  std::unique_ptr<control::AuthServer> auth_;
  std::unique_ptr<control::RemoteAdmin> admin_;
  std::unique_ptr<control::UserAgent> agent_;
};

// Slots the load gives the fixture's users (rows in user_id order).
inline constexpr int kAliceSlot = 0;
// The load numbers slots in `user_id` order, so Bob (user 2) follows Alice (user 1).
inline constexpr int kBobSlot = 1;

}  // namespace qm::gw::testing
