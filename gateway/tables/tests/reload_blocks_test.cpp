/*
 * These tests run once per available database backend. Each seeds two stations and three port
 * rows, loads the stations into fresh GatewayTables and starts a MemoryDriver on them. They then
 * call ReloadBlocks and check the tables, the driver's announcements and its traffic decisions.
 * The cases cover port numbering and its cap, time windows per day, stations in any slot, removal
 * of blocks, a reader holding the table lock during reloads, and a failed read that must leave the
 * rules as they were.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "qm/db/testdb.h"
#include "qm/gw/tables.h"
#include "qm/netfence/memory.h"

namespace qm::gw {
namespace {

using db::testing::Backend;
using db::testing::TestDatabase;

class ReloadBlocksTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Error().empty()) << db_.Error();
    // User 1 is monitored and user 2 is not. Port 70000 lies beyond the 16-bit port range. The
    // block rows are a user row on port 25, a group row (user 0, group 80) on port 110 and a user
    // row on port 70000.
    ASSERT_TRUE(db_.Run(
        "INSERT INTO users (user_id, ip_addr, mac_addr, monitored, portaccess, timeaccess) VALUES "
        "(1, '192.168.0.1', '001122334401', 1, 1, 1);"
        "INSERT INTO users (user_id, ip_addr, mac_addr, monitored, portaccess, timeaccess) VALUES "
        "(2, '192.168.0.2', '001122334402', 0, 1, 1);"
        "INSERT INTO ports (port_id, proto_id, port_number) VALUES (1, 1, 25);"
        "INSERT INTO ports (port_id, proto_id, port_number) VALUES (2, 1, 110);"
        "INSERT INTO ports (port_id, proto_id, port_number) VALUES (3, 1, 70000);"
        "INSERT INTO port_blocked (user_id, group_id, port_id) VALUES (1, 0, 1);"
        "INSERT INTO port_blocked (user_id, group_id, port_id) VALUES (0, 80, 2);"
        "INSERT INTO port_blocked (user_id, group_id, port_id) VALUES (1, 0, 3)"))
        << db_.Error();
    session_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(session_.Connect(db_.ConnectionString(), "", ""));
    t_ = GatewayTables::Create();
    // Range 0 covers 192.168.0.x, so both stations get index cells when loaded.
    t_->AddLocalRange(0, {192, 168, 0, 0}, {255, 255, 255, 0});
    for (int u : {1, 2}) {
      StationRow r;
      r.user_id = u;
      const std::string ip = "192.168.0." + std::to_string(u);
      r.ip_addr = ip;
      r.mac_addr = "0011223344aa";
      r.monitored = u == 1;
      // Users 1 and 2 land in slots 0 and 1, which the tests read as users[0] and users[1].
      t_->LoadStation(r);
    }
    t_->AttachDriver(&driver_);
    // The driver starts on the tables as they stand, so anything the reload changes must reach it
    // by announcement.
    ASSERT_NE(driver_.PacketStartLib(t_->DriverTablesView()), 0);
  }
  // The result is ignored here; AFailedReadKeepsTheRulesInForce checks it.
  void Reload() { t_->ReloadBlocks(session_, std::chrono::milliseconds(0)); }

  TestDatabase db_{GetParam()};
  db::DbSession session_{db::SessionRole::Gateway};
  std::unique_ptr<GatewayTables> t_;
  netfence::MemoryDriver driver_;
};

TEST_P(ReloadBlocksTest, AccessFlagsOfMonitoredSlotsAndPortNumbers) {
  Reload();
  EXPECT_TRUE(t_->users[0].portaccess);
  EXPECT_TRUE(t_->users[0].timeaccess);
  EXPECT_FALSE(t_->users[1].portaccess);  // not monitored: not refreshed
  // blocked_ports maps a port number to the rule number given to it, and the numbers follow the
  // row order.
  EXPECT_EQ(t_->blocked_ports[25], 1);
  EXPECT_EQ(t_->blocked_ports[110], 2);  // a group row only numbers its port
  // port_blocks is indexed by rule number. Only the user row sets a flag on the station's slot.
  EXPECT_EQ(t_->users[0].port_blocks[1], 1);
  EXPECT_EQ(t_->users[0].port_blocks[2], 0);
  auto ports = driver_.recorder().Announcements(netfence::kBlockedPortElement);
  ASSERT_EQ(ports.size(), 2u);  // port 70000 is skipped
  EXPECT_EQ(ports[0].a, 25);
  // For a port announcement, a is the port number and Value() is its rule number.
  EXPECT_EQ(ports[0].Value(), 1u);
  // The driver blocks port 25 for the station and nothing else.
  const uint32_t st = ParseAddressValue("192.168.0.1");
  // Filtering is switched on and every entry of the driver's monitored_ports is set to 1, through
  // a const_cast on its state, before traffic is decided.
  ASSERT_NE(driver_.PacketSetPacketFiltering(1), 0);
  driver_.WithState([&](const netfence::DriverState& s) {
    auto& m = const_cast<netfence::PortMap&>(s.monitored_ports);
    m.fill(1);
  });
  EXPECT_EQ(driver_.DecideTraffic(st, 25), netfence::kDrop);
  EXPECT_EQ(driver_.DecideTraffic(st, 110), netfence::kPass);
}

TEST_P(ReloadBlocksTest, RulesLoadedBeforeTheDriverStartsAreInItsTables) {
  // The engine loads the configuration first and starts the driver afterwards.
  t_->AttachDriver(nullptr);
  Reload();
  netfence::MemoryDriver later;
  t_->AttachDriver(&later);
  ASSERT_NE(later.PacketStartLib(t_->DriverTablesView()), 0);
  ASSERT_NE(later.PacketSetPacketFiltering(1), 0);
  later.WithState([&](const netfence::DriverState& s) {
    const_cast<netfence::PortMap&>(s.monitored_ports).fill(1);
  });
  const uint32_t st = ParseAddressValue("192.168.0.1");
  EXPECT_EQ(later.DecideTraffic(st, 25), netfence::kDrop);
  EXPECT_EQ(later.DecideTraffic(st, 110), netfence::kPass);
  // The local driver dies at the end of the test body, before the fixture's tables, so the tables
  // must not keep pointing at it.
  t_->AttachDriver(nullptr);
}

TEST_P(ReloadBlocksTest, RemovedBlocksReachTheDriver) {
  Reload();
  ASSERT_TRUE(db_.Run("DELETE FROM port_blocked"));
  // Clearing the recorder leaves only the second reload's announcements.
  driver_.recorder().Clear();
  Reload();
  EXPECT_EQ(t_->blocked_ports[25], 0);
  EXPECT_EQ(t_->users[0].port_blocks[1], 0);
  auto ports = driver_.recorder().Announcements(netfence::kBlockedPortElement);
  // Both ports numbered by the first reload, 25 and 110, are announced again with rule number 0;
  // port 70000 never had a number.
  ASSERT_EQ(ports.size(), 2u);
  for (const auto& p : ports) EXPECT_EQ(p.Value(), 0u);
  auto records = driver_.recorder().Announcements(netfence::kUserRecordElement);
  // Only slot 0, whose port flags changed, has its record announced.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].a, 0);
  EXPECT_EQ(records[0].Record().port_blocks[1], 0);
}

TEST_P(ReloadBlocksTest, NinetyNinePortNumbersAtMost) {
  std::string sql;
  // Each pass adds a port row with ids 100..204 on ports 1000..1104 and a group row blocking it.
  for (int i = 0; i < 105; ++i) {
    sql += "INSERT INTO ports (port_id, proto_id, port_number) VALUES (" + std::to_string(100 + i) +
           ", 2, " + std::to_string(1000 + i) + ");";
    sql += "INSERT INTO port_blocked (user_id, group_id, port_id) VALUES (0, 80, " +
           std::to_string(100 + i) + ");";
  }
  // The old blocks are deleted so that only these 105 compete for numbers, and the trailing ';' is
  // cut off the batch.
  ASSERT_TRUE(db_.Run("DELETE FROM port_blocked;" + sql.substr(0, sql.size() - 1)));
  Reload();
  int numbered = 0;
  for (uint8_t v : t_->blocked_ports) numbered += v != 0;
  // Only 99 ports get a number; the other six stay at 0.
  EXPECT_EQ(numbered, 99);
  for (uint8_t v : t_->blocked_ports) EXPECT_LE(v, 99);
}

TEST_P(ReloadBlocksTest, TimeWindowsByDayWithTenAtMost) {
  std::string sql =
      "INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES "
      "(1, '09:00:00', '17:00:00', 1);"
      "INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES "
      "(8, '09:00:00', '17:00:00', 1);"
      "INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES "
      "(2, '09:00:00', '17:00:00', 0);"
      "INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES "
      "(2, '09:00:00', '17:00:00', 77)";
  // Twelve day-7 windows for user 2, with starts 00..09 and then 00 and 01 again.
  for (int i = 0; i < 12; ++i)
    sql += ";INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES (7, '0" +
           std::to_string(i % 10) + ":00:00', '23:00:00', 2)";
  ASSERT_TRUE(db_.Run(sql));
  Reload();
  // Only the day-1 row lands in slot 0. The day-8 row, the user-0 row and the user-77 row place
  // nothing, so day 2 stays empty.
  EXPECT_EQ(t_->users[0].block_count[1], 1);
  EXPECT_EQ(t_->users[0].block_start[1][0], "09:00:00");
  EXPECT_EQ(t_->users[0].block_stop[1][0], "17:00:00");
  EXPECT_EQ(t_->users[0].block_count[2], 0);
  // Slot 1 is not monitored, yet it still gets its windows, capped at ten of the twelve rows.
  EXPECT_EQ(t_->users[1].block_count[7], 10);
  EXPECT_EQ(t_->users[1].block_start[7][0], "00:00:00");
  // A second reload starts the counts again.
  Reload();
  EXPECT_EQ(t_->users[1].block_count[7], 10);
}

TEST_P(ReloadBlocksTest, EveryRegisteredSlotIsReloadedWhereverItSits) {
  // A station not yet registered (user_id 0, slot 2) before a registered one (user 4, slot 3),
  // as after a quarantine release or a registration that read back no row.
  ASSERT_TRUE(db_.Run(
      "INSERT INTO users (user_id, ip_addr, mac_addr, monitored, portaccess, timeaccess) VALUES "
      "(4, '192.168.0.4', '001122334404', 1, 1, 1);"
      "INSERT INTO port_blocked (user_id, group_id, port_id) VALUES (4, 0, 1);"
      "INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES "
      "(1, '09:00:00', '17:00:00', 4)"));
  for (int u : {0, 4}) {
    StationRow r;
    r.user_id = u;
    const std::string ip = "192.168.0." + std::to_string(u == 0 ? 3 : 4);
    r.ip_addr = ip;
    r.mac_addr = "0011223344bb";
    r.monitored = u == 4;
    const int slot = t_->LoadStation(r);
    // Free slots are taken in order after the two loaded in SetUp.
    ASSERT_EQ(slot, u == 0 ? 2 : 3);
    // The driver started before these slots were taken: tell it, as the packet path would.
    t_->SetIndexCell(ip, static_cast<uint32_t>(slot));
    t_->MirrorSlot(slot);
  }
  // The reload must refresh slot 3 even though slot 2 before it holds user_id 0.
  Reload();
  EXPECT_TRUE(t_->users[3].portaccess);
  EXPECT_TRUE(t_->users[3].timeaccess);
  EXPECT_EQ(t_->users[3].block_count[1], 1);
  EXPECT_EQ(t_->users[3].port_blocks[1], 1);  // port 25

  // The ports are numbered anew: a group row now takes number 1 (port 110), port 25 gets 2.
  ASSERT_TRUE(
      db_.Run("DELETE FROM port_blocked;"
              "INSERT INTO port_blocked (user_id, group_id, port_id) VALUES (0, 80, 2);"
              "INSERT INTO port_blocked (user_id, group_id, port_id) VALUES (4, 0, 1)"));
  Reload();
  ASSERT_EQ(t_->blocked_ports[110], 1);
  ASSERT_EQ(t_->blocked_ports[25], 2);
  EXPECT_EQ(t_->users[3].port_blocks[1], 0);
  EXPECT_EQ(t_->users[3].port_blocks[2], 1);
  // The driver blocks the station on the port set for it, and only there.
  ASSERT_NE(driver_.PacketSetPacketFiltering(1), 0);
  driver_.WithState([&](const netfence::DriverState& s) {
    const_cast<netfence::PortMap&>(s.monitored_ports).fill(1);
  });
  const uint32_t st = ParseAddressValue("192.168.0.4");
  // The driver follows the renumbering: port 25 is now rule 2, which is set for this station,
  // while rule 1 (port 110) is not.
  EXPECT_EQ(driver_.DecideTraffic(st, 25), netfence::kDrop);
  EXPECT_EQ(driver_.DecideTraffic(st, 110), netfence::kPass);
}

TEST_P(ReloadBlocksTest, NoOtherThreadSeesTheRulesHalfReloaded) {
  // Many rows of another user come before user 1's window, so a reload that let go of the lock
  // between its steps would leave a wide gap.
  std::string sql =
      "INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES "
      "(2, '09:00:00', '17:00:00', 2)";
  // In total, 301 rows for user 2 come before user 1's single window.
  for (int i = 0; i < 300; ++i)
    sql +=
        ";INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES "
        "(2, '09:00:00', '17:00:00', 2)";
  sql +=
      ";INSERT INTO time_blocked (dayofweek, timestart, timestop, user_id) VALUES "
      "(1, '09:00:00', '17:00:00', 1)";
  ASSERT_TRUE(db_.Run(sql));
  Reload();
  // These three values are what every look by the observer must find while the reloads run.
  ASSERT_EQ(t_->users[0].block_count[1], 1);
  ASSERT_EQ(t_->users[0].port_blocks[1], 1);

  // What a schedule step or the packet path would see while the reloads run.
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  std::atomic<int> torn{0};
  // The observer takes the table lock for each look. It counts as torn any look where user 1's
  // day-1 window count, its rule-1 flag or port 25's number differs from the reloaded state.
  std::thread observer([&] {
    while (!done.load()) {
      TableLock lk(t_->Lock());
      const UserEntry& u = t_->users[0];
      if (u.block_count[1] != 1 || u.port_blocks[1] != 1 || t_->blocked_ports[25] != 1) ++torn;
      ++looks;
    }
  });
  // Twenty reloads give the observer many chances to catch one mid-way.
  for (int i = 0; i < 20; ++i) Reload();
  done = true;
  observer.join();
  // A pass requires that the observer looked at least once, so zero torn looks means something.
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << looks.load() << " looks";
}

TEST_P(ReloadBlocksTest, AFailedReadKeepsTheRulesInForce) {
  Reload();
  ASSERT_EQ(t_->users[0].port_blocks[1], 1);
  driver_.recorder().Clear();
  // With time_blocked gone, the time-window read fails.
  ASSERT_TRUE(db_.Run("DROP TABLE time_blocked"));
  EXPECT_FALSE(t_->ReloadBlocks(session_, std::chrono::milliseconds(0)));
  // Only the time table is missing, yet the port numbering is untouched, so a reload applies
  // nothing unless every read succeeds.
  EXPECT_EQ(t_->blocked_ports[25], 1);
  EXPECT_EQ(t_->users[0].port_blocks[1], 1);
  EXPECT_TRUE(driver_.recorder().Announcements().empty());
}

// Test names come from QM_DB_BACKEND_NAME, one instance per backend.
INSTANTIATE_TEST_SUITE_P(Db, ReloadBlocksTest,
                         ::testing::ValuesIn(db::testing::AvailableBackends()), QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::gw
