/*
 * Tests RegisterStation, which turns a slot that the packet path created into a users row and
 * fills the slot back from that row. Each fixture test runs once per available database backend.
 * The cases cover the profile copied from config_, how station and user names are picked from the
 * fake name source names_, authreq marking and login binding, a station that moves during its name
 * lookup, group blocks, the id when an older row shares the address, and a failed write. Two plain
 * tests call NetworkNameResolver directly, with short time-outs and a NetBIOS port where nothing
 * answers.
 */
#include "qm/gw/registration.h"

#include "fixture.h"
#include "qm/testing/thread_faults.h"

namespace qm::gw::testing {
namespace {

using ::testing::ValuesIn;

class RegistrationTest : public GatewayFixture {
 protected:
  // Puts the login both in the logins table and in tables_, and returns the index
  // tables_->LoadLogin gives it. Later checks compare the database copy with the in-memory copy at
  // that index, so both copies are needed.
  int LoadLogin(const std::string& login, int32_t userid, int32_t is_virtual = 0) {
    Sql("INSERT INTO logins (login, userid, virtual) VALUES ('" + login + "', " +
        std::to_string(userid) + ", " + std::to_string(is_virtual) + ")");
    LoginRow row;
    row.login = login;
    row.userid = userid;
    row.is_virtual = is_virtual;
    return tables_->LoadLogin(row);
  }
  // Reads one column of the row at the address as text; the tests treat an empty result as "no
  // row".
  std::string UserColumn(const std::string& column, const std::string& ip) {
    return Scalar("SELECT " + column + " FROM users WHERE ip_addr = '" + ip + "'");
  }
};

TEST_P(RegistrationTest, NewStationBecomesARowOfEverybodyWithTheProfile) {
  config_.profile = {1, 2, 10, 3, 1};  // mode, period, Mb, hours, blocked
  names_.hosts["192.168.0.50"] = "wks1.office.lan";
  names_.users["192.168.0.50"] = "OFFICE\\JOHN";
  const int s = NewSlot("192.168.0.50", "a0b1c2d3e4f5");

  ASSERT_TRUE(RegisterStation(s_, *tables_, config_, names_, s));

  const std::string id = UserColumn("user_id", "192.168.0.50");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Slot(s).user_id, std::stoi(id));
  EXPECT_TRUE(Slot(s).monitored);
  EXPECT_TRUE(Slot(s).blocked);
  EXPECT_EQ(Slot(s).group_id, 80);  // the row's group, so that group blocks reach the slot
  EXPECT_EQ(UserColumn("mac_addr", "192.168.0.50"), "a0b1c2d3e4f5");
  EXPECT_EQ(UserColumn("stationname", "192.168.0.50"), "wks1.office.lan");
  EXPECT_EQ(UserColumn("username", "192.168.0.50"), "OFFICE\\JOHN");
  EXPECT_EQ(UserColumn("group_id", "192.168.0.50"), "80");
  EXPECT_EQ(UserColumn("monitored", "192.168.0.50"), "1");
  EXPECT_EQ(UserColumn("virtual", "192.168.0.50"), "0");
  EXPECT_EQ(UserColumn("mode", "192.168.0.50"), "1");
  EXPECT_EQ(UserColumn("trafperiod", "192.168.0.50"), "2");
  EXPECT_EQ(UserColumn("traflim", "192.168.0.50"), "10");
  EXPECT_EQ(UserColumn("timelim", "192.168.0.50"), "3");
  EXPECT_EQ(UserColumn("blocked", "192.168.0.50"), "1");
  EXPECT_EQ(UserColumn("authreq", "192.168.0.50"), "0");
  // The record the driver was last given for this slot must carry the same user id and flags as
  // the row.
  auto record = Announced(s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, Slot(s).user_id);
  EXPECT_EQ(record->blocked, 1);
  EXPECT_EQ(record->monitored, 1);
}

TEST_P(RegistrationTest, UserNameByLoginDomainLogonNetbiosOrHostName) {
  struct Case {
    const char* what;
    bool guest;
    uint32_t identmode;
    const char* host;         // reverse name (null: none)
    const char* netbios;      // NetBIOS user (null: none)
    const char* domain;       // domain logon of the slot
    const char* stationname;  // null: the address
    const char* username;     // null: the address
    int is_virtual;
    bool netbios_asked;
  };
  // Traced outcomes: a NetBIOS answer gives the user name; with only a reverse name, both columns
  // get the host name; with no names, both get the address. A guest slot gets "Guest [guest1]" and
  // virtual 1 without asking NetBIOS. With identmode 2, the slot's domain logon is the user name,
  // and NetBIOS is not asked either.
  const Case cases[] = {
      {"NetBIOS user", false, 0, "pc.lan", "OFFICE\\JOHN", "", "pc.lan", "OFFICE\\JOHN", 0, true},
      {"messenger name only: the host name", false, 0, "pc.lan", nullptr, "", "pc.lan", "pc.lan", 0,
       true},
      {"no names at all: the address", false, 1, nullptr, nullptr, "", nullptr, nullptr, 0, true},
      {"virtual login: Guest [login]", true, 0, "pc.lan", "OFFICE\\JOHN", "", "pc.lan",
       "Guest [guest1]", 1, false},
      {"domain logon, identmode 2", false, 2, "pc.lan", "OFFICE\\JOHN", "CORP\\mary", "pc.lan",
       "CORP\\mary", 0, false},
  };
  // A virtual login with userid 0; its index goes into the guest case's slot as login_index.
  const int guest = LoadLogin("guest1", 0, 1);
  // Each case gets its own address, from .60 upward, because names_ maps and rows from earlier
  // cases are kept across iterations.
  int n = 60;
  for (const Case& c : cases) {
    const std::string ip = "192.168.0." + std::to_string(n++);
    config_.identmode = c.identmode;
    if (c.host) names_.hosts[ip] = c.host;
    if (c.netbios) names_.users[ip] = c.netbios;
    const int s = NewSlot(ip);
    Slot(s).user_name = c.domain;
    if (c.guest) {
      Slot(s).guest_login = true;
      Slot(s).login_index = guest;
      Slot(s).online = true;
    }
    names_.asked.clear();
    ASSERT_TRUE(RegisterStation(s_, *tables_, config_, names_, s)) << c.what;
    EXPECT_EQ(UserColumn("stationname", ip), c.stationname ? c.stationname : ip) << c.what;
    EXPECT_EQ(UserColumn("username", ip), c.username ? c.username : ip) << c.what;
    EXPECT_EQ(UserColumn("virtual", ip), std::to_string(c.is_virtual)) << c.what;
    ASSERT_EQ(names_.asked.size(), 1u);
    EXPECT_EQ(names_.asked[0].netbios, c.netbios_asked) << c.what;
  }
}

// With auth_req_new set, every new row and slot gets authreq, whether or not a logon was seen.
// Only an unbound login (userid 0) in use on the slot is bound to the new user id. Alice, at index
// 0 and not used by any slot, stays 0. Bob, already bound to 7, keeps 7.
TEST_P(RegistrationTest, AuthReqNewMarksTheRowAndBindsTheLoginUsedHereOnly) {
  config_.auth_req_new = 1;
  Station(7);
  const int first = LoadLogin("alice", 0);  // row 0: must not be taken for "no logon"
  const int bound = LoadLogin("bob", 7);
  const int unbound = LoadLogin("carol", 0);
  // The alice checks only test anything if she sits at index 0, the value an unset login_index
  // would also hold.
  ASSERT_EQ(first, 0);

  // A station the packet path found: no logon.
  const int seen = NewSlot("192.168.0.70");
  // A station where carol logged on first.
  const int carol = NewSlot("192.168.0.71");
  Slot(carol).login_index = unbound;
  Slot(carol).online = true;
  // A station where bob, already bound to user 7, logged on.
  const int bob = NewSlot("192.168.0.72");
  Slot(bob).login_index = bound;
  Slot(bob).online = true;

  for (int s : {seen, carol, bob}) ASSERT_TRUE(RegisterStation(s_, *tables_, config_, names_, s));

  for (int s : {seen, carol, bob}) {
    EXPECT_TRUE(Slot(s).authreq);
    EXPECT_EQ(UserColumn("authreq", Slot(s).ip_addr.str()), "1");
  }
  // Binding is checked in the table and in tables_ alike, since the gateway reads the in-memory
  // copy.
  EXPECT_EQ(Scalar("SELECT userid FROM logins WHERE login = 'alice'"), "0");
  EXPECT_EQ(tables_->logins[0].userid, 0);
  EXPECT_EQ(Scalar("SELECT userid FROM logins WHERE login = 'carol'"),
            std::to_string(Slot(carol).user_id));
  EXPECT_EQ(tables_->logins[static_cast<size_t>(unbound)].userid, Slot(carol).user_id);
  EXPECT_EQ(Scalar("SELECT userid FROM logins WHERE login = 'bob'"), "7");
  EXPECT_EQ(tables_->logins[static_cast<size_t>(bound)].userid, 7);
}

// names_.during runs while the name lookup is under way and moves the slot under the table lock,
// as the packet path would. Registration must then write the address the slot holds now, and leave
// no row at the old address.
TEST_P(RegistrationTest, AStationThatMovesDuringItsNameLookUpIsRegisteredWhereItIsNow) {
  // Both ways a new station is registered: in the accounting pass and on its own.
  for (const bool in_pass : {true, false}) {
    SCOPED_TRACE(in_pass ? "accounting pass" : "RegisterStation");
    const std::string old_ip = in_pass ? "192.168.0.100" : "192.168.0.110";
    const std::string new_ip = in_pass ? "192.168.0.101" : "192.168.0.111";
    const int s = NewSlot(old_ip, "aabbccdd0001");
    {
      // The index starts out mapping the old address to the slot, as it would be before the move.
      TableLock lk(tables_->Lock());
      tables_->SetIndexCell(old_ip, static_cast<uint32_t>(s));
    }
    // The packet path moves it (identification by MAC: its MAC seen at a new address).
    names_.during = [&] {
      TableLock lk(tables_->Lock());
      Slot(s).ip_addr = new_ip;
      Slot(s).address_changed = true;
      tables_->SetIndexCell(new_ip, static_cast<uint32_t>(s));
      tables_->SetIndexCell(old_ip, kNoStation);
    };
    if (in_pass) {
      ASSERT_TRUE(Pass().ok);
    } else {
      ASSERT_TRUE(RegisterStation(s_, *tables_, config_, names_, s));
    }
    // Cleared so that the later passes do not run the move again.
    names_.during = nullptr;
    ASSERT_GT(Slot(s).user_id, 0);
    const std::string id = std::to_string(Slot(s).user_id);
    EXPECT_EQ(Scalar("SELECT ip_addr FROM users WHERE user_id = " + id), new_ip);
    EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE ip_addr = '" + old_ip + "'"), "0");
    // Nothing is left to write for it, and the next pass changes nothing.
    ASSERT_TRUE(Pass().ok);
    EXPECT_EQ(Scalar("SELECT ip_addr FROM users WHERE user_id = " + id), new_ip);
    // The flag is cleared and the row is unchanged, so the move was already written with the
    // registration.
    EXPECT_FALSE(Slot(s).address_changed);
  }
}

// The pass puts the new station in Everybody and copies that group id into the slot.
// BlockGroupRows therefore finds the slot, blocks it and announces it.
TEST_P(RegistrationTest, AGroupBlockReachesANewlyRegisteredStation) {
  const int s = NewSlot("192.168.0.120");
  ASSERT_TRUE(Pass().ok);
  ASSERT_GT(Slot(s).user_id, 0);
  EXPECT_EQ(Slot(s).group_id, kEverybodyGroup);
  // The console blocks the group "Everybody" (the gateway's block helper updates the slots).
  db::GatewayPeriods(s_, tables_.get(), clock_).BlockGroupRows(kEverybodyGroup);
  EXPECT_TRUE(Slot(s).blocked);
  auto record = Announced(s);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->blocked, 1);
}

// Row 500 already holds .80. If the new id were read back by address, it would find 500. The check
// on the MAC shows the id belongs to the row this registration inserted, with the slot's MAC.
TEST_P(RegistrationTest, IdOfTheNewRowEvenWhenAnOlderRowHoldsTheAddress) {
  // An older station left 192.168.0.80 without the change being recorded.
  Sql("INSERT INTO users (user_id, ip_addr, mac_addr) VALUES (500, '192.168.0.80', "
      "'111111111111')");
  AdvanceUserIds();
  const int s = NewSlot("192.168.0.80");
  ASSERT_TRUE(RegisterStation(s_, *tables_, config_, names_, s));
  EXPECT_GT(Slot(s).user_id, 500);
  EXPECT_EQ(Scalar("SELECT mac_addr FROM users WHERE user_id = " + std::to_string(Slot(s).user_id)),
            "aabbccddeeff");
}

// Renaming the table makes the insert fail. RegisterStation returns false and leaves user_id 0 and
// monitored off, so a later call retries; after the rename back, exactly one row is written.
TEST_P(RegistrationTest, AFailedWriteLeavesTheSlotNewAndNoRow) {
  Sql("ALTER TABLE users RENAME TO users_away");
  const int s = NewSlot("192.168.0.90");
  EXPECT_FALSE(RegisterStation(s_, *tables_, config_, names_, s));
  EXPECT_EQ(Slot(s).user_id, 0);
  EXPECT_FALSE(Slot(s).monitored);
  Sql("ALTER TABLE users_away RENAME TO users");
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE ip_addr = '192.168.0.90'"), "0");
  EXPECT_TRUE(RegisterStation(s_, *tables_, config_, names_, s));
  EXPECT_EQ(Scalar("SELECT count(*) FROM users WHERE ip_addr = '192.168.0.90'"), "1");
}

TEST(NetworkNames, OneAnswerPerQueryInOrderWithinTheTimeOuts) {
  NetworkNameOptions o;
  o.dns_timeout = std::chrono::milliseconds(500);
  o.netbios.timeout = std::chrono::milliseconds(200);
  o.netbios.port = 9;  // nothing answers there on loopback
  NetworkNameResolver names(o);
  auto answers =
      names.Resolve({{"not an address", true}, {"127.0.0.1", true}, {"127.0.0.1", false}});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].host, "not an address");
  EXPECT_FALSE(answers[0].user);
  EXPECT_NE(answers[1].host, "127.0.0.1");  // the hosts file names it
  EXPECT_EQ(answers[2].host, answers[1].host);
  EXPECT_FALSE(answers[1].user);
  // No queries give no answers.
  EXPECT_TRUE(names.Resolve({}).empty());
}

// While `none` is in scope, every thread creation is refused. Resolve still returns one answer per
// query, with the address as host and no user. Refused() above zero shows that it did try to start
// threads.
TEST(NetworkNames, WithoutThreadsForTheLookUpsTheAddressesStand) {
  NetworkNameOptions o;
  o.dns_timeout = std::chrono::milliseconds(200);
  o.netbios.timeout = std::chrono::milliseconds(100);
  o.netbios.port = 9;  // nothing answers there on loopback
  NetworkNameResolver names(o);
  std::vector<StationNameAnswer> answers;
  {
    auto none = qm::testing::ThreadCreationFailures::All();
    answers = names.Resolve({{"127.0.0.1", true}, {"192.0.2.1", false}});  // never throws
    EXPECT_GT(none.Refused(), 0);
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].host, "127.0.0.1");
  EXPECT_FALSE(answers[0].user);
  EXPECT_EQ(answers[1].host, "192.0.2.1");
}

// Each RegistrationTest runs once for every backend AvailableBackends lists, named by
// QM_DB_BACKEND_NAME.
INSTANTIATE_TEST_SUITE_P(Db, RegistrationTest, ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::gw::testing
