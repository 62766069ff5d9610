/*
 * Checks, once for each available database backend, how LoadConfiguration turns settings values
 * and database rows into the GatewayConfig fields and the GatewayTables contents. SetUp gives each
 * test a fresh temporary directory, points QUELLMARK_ETC at it and writes the backend's connection
 * string as "bill dsn" into a settings file there. Each test then writes settings or rows and
 * calls Load, which rereads the file before loading, so every write made since the last Load is
 * seen.
 */
#include "qm/gw/config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qm/db/testdb.h"

namespace qm::gw {
namespace {

using db::testing::Backend;
using db::testing::TestDatabase;

class ConfigTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Error().empty()) << db_.Error();
    // mkdtemp replaces the six X characters in place, so the array must stay writable and keep
    // them.
    char templ[] = "/tmp/qmcfg-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    // Set before the settings store is created, so anything reading QUELLMARK_ETC finds this
    // test's directory.
    setenv("QUELLMARK_ETC", dir_.c_str(), 1);
    settings_ = std::make_unique<SettingsStore>(dir_ + "/q.reg");
    Set("", "bill dsn", db_.ConnectionString());
    session_.SetErrorSink(nullptr, nullptr);
  }
  void TearDown() override {
    // The session is disconnected before the directory and its settings file are removed.
    session_.Disconnect();
    std::filesystem::remove_all(dir_);
  }
  void Set(const char* sub, const std::string& name, const std::string& value) {
    ASSERT_TRUE(settings_->SetText(sub, name, value));
  }
  // Without settings_->Load() the store would keep the values read earlier, and writes from Set,
  // SetBinary or Delete would go unseen; the result is LoadConfiguration's, which the tests
  // assert.
  bool Load() {
    settings_->Load();
    return LoadConfiguration(*settings_, events_, session_, *tables_, config_,
                             std::chrono::milliseconds(0));
  }

  // Members are built in this order, so the test database exists from GetParam before SetUp checks
  // its error text.
  TestDatabase db_{GetParam()};
  std::string dir_;
  std::unique_ptr<SettingsStore> settings_;
  MemoryEventLog events_;
  db::DbSession session_{db::SessionRole::Gateway};
  std::unique_ptr<GatewayTables> tables_ = GatewayTables::Create();
  GatewayConfig config_;
};

TEST_P(ConfigTest, TimerValues) {
  // Traced: "0", "abc" and a missing value all keep 5000, "1" gives 1000, so the value counts
  // seconds, and "60s" gives 60000, so leading digits are read and the rest ignored.
  const std::pair<const char*, uint32_t> cases[] = {{"0", 5000}, {"abc", 5000},     {"", 5000},
                                                    {"1", 1000}, {"3600", 3600000}, {"60s", 60000}};
  for (const auto& [text, ms] : cases) {
    // An empty case text deletes the value rather than storing an empty string.
    if (*text)
      Set("", "timer", text);
    else
      settings_->Delete("", "timer");
    Load();
    EXPECT_EQ(config_.timer_ms, ms) << "timer=\"" << text << "\"";
  }
}

TEST_P(ConfigTest, ValuesAreReadWhateverTheirCaseAndMissingOnesAreZero) {
  Set("", "AuthReqNew", "1");
  Set("", "ControlMAC", "7");
  Set("", "IdentMode", "2");
  ASSERT_TRUE(Load());
  EXPECT_EQ(config_.auth_req_new, 1u);
  EXPECT_EQ(config_.auth_port, 8080u);  // missing right after a present value: the portal's port
  EXPECT_EQ(config_.control_mac, 1u);
  EXPECT_EQ(config_.identmode, 2u);
  EXPECT_TRUE(events_.Entries().empty());
}

// For "70000" the leading digits give 70000, and 70000 mod 65536 is 4464; a null text deletes the
// value, an empty one stores "".
TEST_P(ConfigTest, AuthPortIsReadAsThePortalReadsIt) {
  // The portal listens on 8080 without the value and takes leading digits modulo 65536.
  const std::pair<const char*, uint32_t> cases[] = {{nullptr, 8080}, {"", 8080},     {"0", 8080},
                                                    {"abc", 8080},   {"8081", 8081}, {"81x", 81},
                                                    {"70000", 4464}};
  for (const auto& [text, port] : cases) {
    if (text)
      Set("", "AuthPort", text);
    else
      settings_->Delete("", "AuthPort");
    Load();
    EXPECT_EQ(config_.auth_port, port) << "AuthPort=" << (text ? text : "(missing)");
  }
}

// Only Web is marked monitored, with ports 443 and 70000; Mail's port 25 belongs to an unmarked
// protocol.
TEST_P(ConfigTest, MonitoredPortsByMode) {
  ASSERT_TRUE(
      db_.Run("INSERT INTO protocols (id, proto_name, mon) VALUES (1, 'Web', 1);"
              "INSERT INTO protocols (id, proto_name, mon) VALUES (2, 'Mail', 0);"
              "INSERT INTO ports (proto_id, port_number) VALUES (1, 443);"
              "INSERT INTO ports (proto_id, port_number) VALUES (1, 70000);"
              "INSERT INTO ports (proto_id, port_number) VALUES (2, 25)"));
  auto count = [&] {
    size_t n = 0;
    // Each entry is 0 or 1, so the sum is the number of monitored ports.
    for (uint8_t b : tables_->monitored_ports) n += b;
    return n;
  };
  Set("", "monitorprotmode", "1");
  Load();
  // Mode 1 ignores the database and monitors a fixed list of eight ports.
  EXPECT_EQ(count(), 8u);
  for (int p : {21, 23, 25, 80, 110, 119, 8080, 8088}) EXPECT_EQ(tables_->monitored_ports[p], 1);
  Set("", "monitorprotmode", "2");
  Load();
  // Mode 2 takes only the ports of marked protocols, and 70000 lies outside the table, so only 443
  // counts.
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(tables_->monitored_ports[443], 1);
  Set("", "monitorprotmode", "3");
  Load();
  // Mode 3 monitors every port but those of marked protocols: 65536 entries minus 443 leaves
  // 65535.
  EXPECT_EQ(count(), 65535u);
  EXPECT_EQ(tables_->monitored_ports[443], 0);
  ASSERT_TRUE(db_.Run("UPDATE protocols SET mon = 0"));
  Load();
  EXPECT_EQ(count(), 65536u);  // mode 3 with nothing marked monitors everything
  Set("", "monitorprotmode", "2");
  Load();
  EXPECT_EQ(count(), 0u);
}

TEST_P(ConfigTest, RangeGapAndZeroExclusionEndTheirLists) {
  settings_->SetBinary("localip", "net0", 0xC0A80000);
  settings_->SetBinary("localip", "mask0", 0xFFFFFF00);
  settings_->SetBinary("localip", "net2", 0x0A000000);
  settings_->SetBinary("localip", "mask2", 0xFF000000);
  // An exclusion of 0 ends the exclusion list, so exclude1 is never read.
  settings_->SetBinary("localip", "exclude0", 0);
  settings_->SetBinary("localip", "exclude1", 0xC0A80005);
  ASSERT_TRUE(Load());
  EXPECT_TRUE(tables_->IsLocalAddress("192.168.0.77", true));
  EXPECT_FALSE(tables_->IsLocalAddress("10.0.0.1", true));    // range 2 follows the gap
  EXPECT_TRUE(tables_->IsLocalAddress("192.168.0.5", true));  // exclusion 1 never read
  settings_->SetBinary("localip", "exclude0", 0xC0A80005);
  Load();
  EXPECT_FALSE(tables_->IsLocalAddress("192.168.0.5", true));
}

// User 2's empty MAC makes its row invalid.
TEST_P(ConfigTest, InvalidUsersRowRefusesTheStartButLoadsTheRest) {
  ASSERT_TRUE(
      db_.Run("INSERT INTO users (user_id, ip_addr, mac_addr, monitored, group_id) VALUES (1, "
              "'192.168.0.2', 'aabbccddeeff', 1, 80);"
              "INSERT INTO users (user_id, ip_addr, mac_addr, monitored, group_id) VALUES (2, "
              "'192.168.0.3', '', 1, 80);"
              "INSERT INTO users (user_id, ip_addr, mac_addr, monitored, group_id, blocked) VALUES "
              "(3, '192.168.0.4', '001122334455', 1, 80, 1);"
              "INSERT INTO logins (login, userid, limitpc, limitpcmode, limitip) VALUES ('anna', "
              "1, 0, 0, '1.2.3.4')"));
  settings_->SetBinary("localip", "net0", 0xC0A80000);
  settings_->SetBinary("localip", "mask0", 0xFFFFFF00);
  EXPECT_FALSE(Load());
  // User 2 takes no slot, so user 3 moves up to slot 1 behind user 1.
  EXPECT_EQ(tables_->LookupSlot("192.168.0.2"), 0u);
  EXPECT_EQ(tables_->LookupSlot("192.168.0.4"), 1u);
  EXPECT_TRUE(tables_->users[1].blocked);
  EXPECT_EQ(std::string(tables_->logins[0].login.c_str()), "anna");
  EXPECT_TRUE(tables_->logins[0].limitip.empty());  // limitpc 0 keeps it empty
  // An all-zero MAC text is enough for the row to be accepted and the load to succeed.
  ASSERT_TRUE(db_.Run("UPDATE users SET mac_addr = '000000000000' WHERE user_id = 2"));
  EXPECT_TRUE(Load());
}

// Two gateways, on 10.0.0.0/22 and 10.1.0.0/22, sharing one database: each holds its own LAN's
// stations, then the rows at no address; logins are everybody's.
TEST_P(ConfigTest, AGatewayHoldsTheStationsOfItsOwnLanAndTheRowsAtNoAddress) {
  ASSERT_TRUE(
      db_.Run("INSERT INTO users (user_id, ip_addr, mac_addr, monitored, group_id) VALUES "
              "(1, '0.0.0.0', '0A0000000001', 1, 80), (2, '10.0.0.5', '0A0000000002', 1, 80), "
              "(3, '10.1.0.5', '0A0000000003', 1, 80), (4, '10.0.3.200', '0A0000000004', 1, 80), "
              "(5, '192.168.7.1', '0A0000000005', 1, 80), (6, '10.1.3.9', '0A0000000006', 1, 80), "
              "(7, 'not an address', '0A0000000007', 1, 80);"
              "INSERT INTO logins (login, userid) VALUES ('anna', 2), ('ben', 3), ('guest', 0)"));
  struct Lan {
    uint32_t net;
    std::vector<int32_t> slots;  // user ids in slot order
  };
  const Lan lans[] = {{0x0A000000, {2, 4, 1}}, {0x0A010000, {3, 6, 1}}};
  for (const Lan& lan : lans) {
    settings_->SetBinary("localip", "net0", lan.net);
    settings_->SetBinary("localip", "mask0", 0xFFFFFC00);
    ASSERT_TRUE(Load());
    std::vector<int32_t> held;
    for (int s = 0; s < tables_->FirstFreeSlot(); ++s) held.push_back(tables_->users[s].user_id);
    EXPECT_EQ(held, lan.slots) << std::hex << lan.net;
    for (size_t s = 0; s < held.size(); ++s) {
      const std::string ip = tables_->users[s].ip_addr.str();
      // The row at no address is not looked up by address.
      if (ip == "0.0.0.0") continue;
      EXPECT_EQ(tables_->LookupSlot(ip), s) << ip;
    }
    std::vector<std::string> logins;
    for (const auto& l : tables_->logins)
      if (!l.IsFree()) logins.push_back(l.login.str());
    EXPECT_EQ(logins, (std::vector<std::string>{"anna", "ben", "guest"}));
  }
}

// 600 known stations on each of two LANs: each gateway keeps 400 slots for its new stations,
// where holding every row would leave it none.
TEST_P(ConfigTest, AnotherLansStationsTakeNoSlots) {
  std::string sql = "INSERT INTO users (user_id, ip_addr, mac_addr, monitored, group_id) VALUES ";
  for (int i = 0; i < 1200; ++i) {
    // Even rows go to LAN 0 and odd rows to LAN 1, with n running from 1 to 600 on each; the MAC
    // is "0B00000" plus five digits, twelve characters in all.
    const int lan = i % 2, n = i / 2 + 1;
    if (i > 0) sql += ", ";
    sql += "(" + std::to_string(i + 1) + ", '10." + std::to_string(lan) + "." +
           std::to_string(n / 256) + "." + std::to_string(n % 256) + "', '0B00000" +
           std::to_string(10000 + i) + "', 1, 80)";
  }
  ASSERT_TRUE(db_.Run(sql));
  for (uint32_t net : {0x0A000000u, 0x0A010000u}) {
    settings_->SetBinary("localip", "net0", net);
    settings_->SetBinary("localip", "mask0", 0xFFFFFC00);
    ASSERT_TRUE(Load());
    EXPECT_EQ(tables_->FirstFreeSlot(), 600);
    // The 600th station of a LAN has n = 600, which is address x.x.2.88 (600 = 2*256 + 88), in
    // slot 599.
    EXPECT_EQ(tables_->LookupSlot(net == 0x0A000000u ? "10.0.2.88" : "10.1.2.88"), 599u);
  }
}

TEST_P(ConfigTest, MissingSettingsAndUnreachableDatabaseAreLogged) {
  // Without the settings file there is no data source name either, so the database cannot be
  // opened.
  std::filesystem::remove(dir_ + "/q.reg");
  EXPECT_FALSE(Load());
  EXPECT_TRUE(events_.Has(kEventSettingsKey));
  EXPECT_TRUE(events_.Has(kEventDatabaseOpen));  // empty data source name
  // The timer keeps its 5000 ms default when nothing is read.
  EXPECT_EQ(config_.timer_ms, 5000u);
}

// One instance runs per backend that AvailableBackends reports, named by QM_DB_BACKEND_NAME.
INSTANTIATE_TEST_SUITE_P(Db, ConfigTest, ::testing::ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::gw
