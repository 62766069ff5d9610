// AuthServer's logon, log-out and status through the socket, against the gateway's tables on the
// in-memory driver.
#include <string>
#include <vector>

#include "fixture.h"

namespace qm::gw::testing {
namespace {

namespace access = control::access;
namespace logout = control::logout;
using netfence::kUserRecordElement;

// Suites whose outcome depends on the database run on every backend; the others on SQLite.
using LogonTest = GatewayTest;
using LogonDbTest = GatewayTest;
INSTANTIATE_TEST_SUITE_P(Db, LogonTest, ::testing::Values(Backend::SQLite), QM_DB_BACKEND_NAME);
INSTANTIATE_TEST_SUITE_P(Db, LogonDbTest, ::testing::ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

TEST_P(LogonDbTest, AWrongPasswordGivesZeroEverywhere) {
  Start();
  struct Case {
    const char* why;
    std::string login, pwd;
  };
  const std::vector<Case> cases = {
      {"wrong password", "alice", "bob-pw"},
      {"empty password", "alice", ""},
      {"trailing blank", "alice", "alice-pw "},
      {"login in another case", "Alice", "alice-pw"},
      {"unknown login", "mallory", "alice-pw"},
      {"unbound login, wrong password", "newbie", "alice-pw"},
      {"password far too long", "alice", std::string(4000, 'p')},
      {"login far too long", std::string(4000, 'a'), "alice-pw"},
  };
  const size_t records = Announced(kUserRecordElement);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Logon l = Check(c.login, c.pwd, kAliceIp);
    EXPECT_EQ(l.access, access::kWrongLogin);
    EXPECT_EQ(l.url, "");
    control::_USERINFO ui = control::EmptyUserInfo();
    EXPECT_EQ(Info(c.login, c.pwd, &ui), control::info::kWrongLogin);
    EXPECT_EQ(control::FieldText(ui.szUserName), "");
    EXPECT_EQ(LogOut(c.login, c.pwd, kAliceIp), logout::kWrongLogin);
  }
  // Nothing was put on line, created or announced.
  EXPECT_FALSE(Online(kAliceSlot));
  EXPECT_EQ(FirstFree(), 2);
  EXPECT_EQ(Announced(kUserRecordElement), records);
  // The right password still works afterwards.
  EXPECT_EQ(Check("alice", "alice-pw", kAliceIp).access, access::kLoggedOn);
}

TEST_P(LogonTest, TheStoredDigestIsComparedAsWritten) {
  // Digests as the console writes them: the empty password is MD5 of 256 "0"; "pw326" hashes to
  // a first byte 0x0A, kept as "a" and a space.
  const std::string x256(256, 'x');
  struct Case {
    const char* login;
    std::string stored, typed;
    int32_t access;
  };
  const std::vector<Case> cases = {
      {"empty", "5b85554da1606b2582ebe938a45dd3bd", "", access::kLoggedOn},
      {"empty-typed-0s", "5b85554da1606b2582ebe938a45dd3bd", std::string(256, '0'),
       access::kLoggedOn},
      {"lf", "a adc457e77ba8f7497796a2fe3e10a8", "pw326", access::kLoggedOn},
      {"lf-no-blank", "aadc457e77ba8f7497796a2fe3e10a8", "pw326", access::kWrongLogin},
      {"lf-zero", "0aadc457e77ba8f7497796a2fe3e10a8", "pw326", access::kWrongLogin},
      {"long", Digest(x256 + "one"), x256 + "two", access::kLoggedOn},
      {"long-256th", Digest(x256 + "one"), std::string(255, 'x') + "y", access::kWrongLogin},
      {"unset", "", "", access::kWrongLogin},
  };
  for (const Case& c : cases) AddLoginDigest(c.login, c.stored, 1);
  Start();
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.login, c.typed, kAliceIp).access, c.access) << c.login;
  }
}

TEST_P(LogonTest, OwnStationLogsOnAndGetsTheUrlItAskedFor) {
  Start();
  Tables([](GatewayTables& t) { t.users[kAliceSlot].requested_url = "http://example.org"; });
  EXPECT_EQ(IpStatus(kAliceIp), 0);
  const Logon l = Check("alice", "alice-pw", kAliceIp);
  EXPECT_EQ(l.access, access::kLoggedOn);
  EXPECT_EQ(l.url, "http://example.org");
  EXPECT_TRUE(Online(kAliceSlot));
  EXPECT_EQ(DriverRecord(kAliceSlot).online, 1);
  EXPECT_EQ(IpStatus(kAliceIp), 1);
  EXPECT_EQ(IpStatus(kBobIp), 0);
  // The URL is handed out once.
  EXPECT_EQ(Check("alice", "alice-pw", kAliceIp).url, "");
  EXPECT_EQ(LoginRow("alice").prev_slot, -1);
}

TEST_P(LogonTest, ABlockedStationGets7AndStaysOffLine) {
  Sql("UPDATE users SET blocked = 1 WHERE user_id = 1");
  Start();
  // From its own station, and from a station without a slot.
  EXPECT_EQ(Check("alice", "alice-pw", kAliceIp).access, access::kBlocked);
  EXPECT_EQ(Check("alice", "alice-pw", kNewIp).access, access::kBlocked);
  EXPECT_FALSE(Online(kAliceSlot));
  EXPECT_EQ(DriverRecord(kAliceSlot).online, 0);
  EXPECT_EQ(IpStatus(kAliceIp), 0);
  for (const auto& a : driver_.recorder().Announcements(kUserRecordElement)) {
    EXPECT_EQ(a.Record().online, 0);
  }
  EXPECT_EQ(driver_.DecideStation(ParseAddressValue(kAliceIp)),
            netfence::RespondWith(netfence::kDeniedResponse));
}

TEST_P(LogonDbTest, LogonFromAnotherUsersStationAndLogOutGiveItBack) {
  Start();
  EXPECT_EQ(Check("alice", "alice-pw", kBobIp).access, access::kLoggedOn);
  // Bob's station now counts for Alice's slot, which took the station's MAC.
  EXPECT_EQ(Cell(kBobIp), static_cast<uint32_t>(kAliceSlot));
  EXPECT_EQ(DriverCell(kBobIp), static_cast<uint32_t>(kAliceSlot));
  EXPECT_EQ(LoginRow("alice").prev_slot, kBobSlot);
  EXPECT_EQ(SlotMac(kAliceSlot), "00AA00000002");
  EXPECT_EQ(SlotIp(kAliceSlot), kAliceIp);
  EXPECT_EQ(IpStatus(kBobIp), 1);

  EXPECT_EQ(LogOut("alice", "alice-pw", kBobIp), logout::kLoggedOut);
  EXPECT_EQ(Cell(kBobIp), static_cast<uint32_t>(kBobSlot));
  EXPECT_EQ(DriverCell(kBobIp), static_cast<uint32_t>(kBobSlot));
  EXPECT_FALSE(Online(kAliceSlot));
  EXPECT_EQ(DriverRecord(kAliceSlot).online, 0);
  EXPECT_EQ(SlotMac(kAliceSlot), "00aa00000001");  // its own station's, from the database
  EXPECT_EQ(LoginRow("alice").prev_slot, -1);
  EXPECT_EQ(LogOut("alice", "alice-pw", kBobIp), logout::kNotLoggedOn);
}

TEST_P(LogonDbTest, LogOutFromAnotherStationGivesEachAddressBackToItsOwnSlot) {
  // Alice logs on at Bob's station and logs out from another one: her own, or one the gateway
  // has no slot for.
  Start();
  for (const std::string from : {kAliceIp, kNewIp}) {
    SCOPED_TRACE(from);
    ASSERT_EQ(Check("alice", "alice-pw", kBobIp).access, access::kLoggedOn);
    ASSERT_EQ(Cell(kBobIp), static_cast<uint32_t>(kAliceSlot));
    EXPECT_EQ(LogOut("alice", "alice-pw", from), logout::kLoggedOut);
    for (const auto& [ip, slot] : {std::pair<std::string, uint32_t>{kAliceIp, kAliceSlot},
                                   {kBobIp, kBobSlot},
                                   {kNewIp, kNoStation}}) {
      EXPECT_EQ(Cell(ip), slot) << ip;
      EXPECT_EQ(DriverCell(ip), slot) << ip;
    }
    EXPECT_EQ(LoginRow("alice").prev_slot, -1);
    EXPECT_EQ(FirstFree(), 2);
  }
}

TEST_P(LogonTest, AddressesOutsideTheLocalNetworkTakeNoSlot) {
  AddLogin("guest1", "g", 0, /*virtual=*/1);
  AddLogin("roamer", "r", 2, /*virtual=*/1);
  neighbours_.Set("10.9.8.7", {0x00, 0xBB, 0, 0, 0, 0x07});
  Start();
  const size_t cells = Announced(netfence::kIndexCellElement);
  // Outside every local range (a browser anywhere, the gateway's own loopback), or excluded.
  for (const char* ip : {"10.9.8.7", "127.0.0.1", kExcludedIp}) {
    for (const auto& [login, pwd] : {std::pair<const char*, const char*>{"alice", "alice-pw"},
                                     {"newbie", "newbie-pw"},
                                     {"guest1", "g"},
                                     {"roamer", "r"}}) {
      // Every call alike: a wrong password is still told apart first.
      EXPECT_EQ(Check(login, "wrong", ip).access, access::kWrongLogin) << ip << " " << login;
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Check(login, pwd, ip).access, access::kOther) << ip << " " << login;
    }
    EXPECT_EQ(IpStatus(ip), 0) << ip;
    EXPECT_EQ(LogOut("", "", ip), logout::kNotFound) << ip;
  }
  EXPECT_EQ(FirstFree(), 2);
  EXPECT_EQ(Announced(netfence::kIndexCellElement), cells);
  EXPECT_FALSE(Online(kAliceSlot));
  EXPECT_FALSE(Online(kBobSlot));
  EXPECT_EQ(Cell(kExcludedIp), kExcluded);
}

TEST_P(LogonTest, StationsWithoutASlot) {
  neighbours_.Set("192.168.0.31", {0x00, 0xAA, 0, 0, 0, 0x31});
  Start();
  Tables([](GatewayTables& t) { t.users[kAliceSlot].requested_url = "http://kept.example"; });

  // A bound login: the station gets a slot of its own for registration; its traffic counts for
  // the user's slot. No URL is handed out on this path.
  Logon l = Check("alice", "alice-pw", kNewIp);
  EXPECT_EQ(l.access, access::kLoggedOn);
  EXPECT_EQ(l.url, "");
  EXPECT_EQ(SlotIp(2), kNewIp);
  EXPECT_EQ(SlotMac(2), "00AA00000003");
  EXPECT_EQ(Tables([](GatewayTables& t) { return t.users[2].user_id; }), 0);
  EXPECT_EQ(Cell(kNewIp), static_cast<uint32_t>(kAliceSlot));
  EXPECT_TRUE(Online(kAliceSlot));
  EXPECT_EQ(Tables([](GatewayTables& t) { return t.users[kAliceSlot].requested_url.str(); }),
            "http://kept.example");

  // An unbound login's first logon: a new slot that registration will bind it to.
  l = Check("newbie", "newbie-pw", "192.168.0.31");
  EXPECT_EQ(l.access, access::kLoggedOn);
  EXPECT_EQ(SlotIp(3), "192.168.0.31");
  EXPECT_EQ(Cell("192.168.0.31"), 3u);
  EXPECT_TRUE(Online(3));
  EXPECT_EQ(Tables([](GatewayTables& t) { return t.users[3].login_index; }), 2);  // "newbie"
  EXPECT_EQ(DriverRecord(3).online, 1);
  // Its log-out finds that slot although the login has no user yet.
  EXPECT_EQ(LogOut("newbie", "newbie-pw", "192.168.0.31"), logout::kLoggedOut);
  EXPECT_FALSE(Online(3));
}

TEST_P(LogonTest, LogonsThatCannotBeMade) {
  AddLogin("ghost", "ghost-pw", 7);  // bound to a user the gateway has no slot for
  Start();
  struct Case {
    const char* why;
    const char* login;
    const char* pwd;
    std::string ip;
    int32_t access;
  };
  const std::vector<Case> cases = {
      {"unbound login from a known station", "newbie", "newbie-pw", kAliceIp, access::kBindFirst},
      {"excluded address", "alice", "alice-pw", kExcludedIp, access::kOther},
      {"user without a slot", "ghost", "ghost-pw", kNewIp, access::kOther},
      {"user without a slot, known station", "ghost", "ghost-pw", kBobIp, access::kOther},
      {"not an address", "alice", "alice-pw", "192.168.0", access::kOther},
      {"octet out of range", "alice", "alice-pw", "192.168.0.300", access::kOther},
      {"empty address", "alice", "alice-pw", "", access::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Check(c.login, c.pwd, c.ip).access, c.access) << c.why;
  }
  EXPECT_EQ(FirstFree(), 2);
  EXPECT_FALSE(Online(kAliceSlot));
  EXPECT_FALSE(Online(kBobSlot));
  EXPECT_EQ(Cell(kNewIp), kNoStation);
}

TEST_P(LogonTest, AFullTableAnswers999AndChangesNothing) {
  Start();
  Tables([](GatewayTables& t) {
    for (int s = t.FirstFreeSlot(); s < kSlots; ++s)
      t.users[static_cast<size_t>(s)].ip_addr =
          "10.1." + std::to_string(s / 256) + "." + std::to_string(s % 256);
  });
  EXPECT_EQ(Check("alice", "alice-pw", kNewIp).access, access::kOther);
  EXPECT_EQ(Check("newbie", "newbie-pw", kNewIp).access, access::kOther);
  EXPECT_EQ(Cell(kNewIp), kNoStation);
  EXPECT_FALSE(Online(kAliceSlot));
}

TEST_P(LogonTest, StationBindingIgnoresLetterCase) {
  AddLogin("byip", "pw", 2, 0, 1, 0, kBobIp);
  AddLogin("bymac", "pw", 2, 0, 1, 1, "", "00aa00000002");
  Start();
  EXPECT_EQ(Check("byip", "pw", kAliceIp).access, access::kWrongStation);
  EXPECT_EQ(Check("bymac", "pw", kAliceIp).access, access::kWrongStation);
  EXPECT_EQ(Check("byip", "pw", kBobIp).access, access::kLoggedOn);
  EXPECT_EQ(Check("bymac", "pw", kBobIp).access, access::kLoggedOn);  // ARP gives upper case
  // A station whose MAC the gateway cannot learn never matches a MAC binding.
  neighbours_.Forget(kBobIp);
  EXPECT_EQ(Check("bymac", "pw", kBobIp).access, access::kWrongStation);
}

TEST_P(LogonTest, VirtualLogins) {
  AddLogin("guest1", "g", 0, /*virtual=*/1);
  AddLogin("roamer", "r", 2, /*virtual=*/1);
  Sql("DELETE FROM logins WHERE login = 'bob'");  // one login per user, as the console keeps it
  Start();
  // An unbound guest login makes a guest slot for the station, and finds it again next time.
  EXPECT_EQ(Check("guest1", "g", kNewIp).access, access::kLoggedOn);
  EXPECT_EQ(FirstFree(), 3);
  EXPECT_EQ(Cell(kNewIp), 2u);
  const auto guest = [](GatewayTables& t) {
    return std::make_pair(t.users[2].guest_login, t.users[2].login_index);
  };
  const int row = Tables([](GatewayTables& t) {
    for (int k = 0; k < kLogins; ++k)
      if (t.logins[static_cast<size_t>(k)].login.view() == "guest1") return k;
    return -1;
  });
  EXPECT_EQ(Tables(guest), std::make_pair(true, row));
  EXPECT_EQ(Check("guest1", "g", kNewIp).access, access::kLoggedOn);
  EXPECT_EQ(FirstFree(), 3);
  EXPECT_EQ(LogOut("guest1", "g", kNewIp), logout::kLoggedOut);

  // A bound one is used from any station; the station's own slot is remembered for the log-out.
  EXPECT_EQ(Check("roamer", "r", kAliceIp).access, access::kLoggedOn);
  EXPECT_EQ(Cell(kAliceIp), static_cast<uint32_t>(kBobSlot));
  EXPECT_EQ(SlotIp(kBobSlot), kBobIp);
  EXPECT_TRUE(Online(kBobSlot));
  EXPECT_EQ(LoginRow("roamer").prev_slot, kAliceSlot);
  EXPECT_EQ(LogOut("", "", kAliceIp), logout::kLoggedOut);  // from the station itself
  EXPECT_EQ(Cell(kAliceIp), static_cast<uint32_t>(kAliceSlot));
  EXPECT_FALSE(Online(kBobSlot));
}

TEST_P(LogonTest, LogOutFromTheStationItself) {
  Start();
  EXPECT_EQ(LogOut("", "", kNewIp), logout::kNotFound);       // no slot
  EXPECT_EQ(LogOut("", "", kExcludedIp), logout::kNotFound);  // excluded
  EXPECT_EQ(LogOut("", "", "not an address"), logout::kNotFound);
  EXPECT_EQ(LogOut("", "", kAliceIp), logout::kNotLoggedOn);
  ASSERT_EQ(Check("alice", "alice-pw", kAliceIp).access, access::kLoggedOn);
  EXPECT_EQ(LogOut("", "", kAliceIp), logout::kLoggedOut);
  EXPECT_FALSE(Online(kAliceSlot));
  EXPECT_EQ(DriverRecord(kAliceSlot).online, 0);
  EXPECT_EQ(IpStatus(kAliceIp), 0);
  EXPECT_EQ(LogOut("", "", kAliceIp), logout::kNotLoggedOn);
  // A login whose user has no slot (and a password that is right).
  AddLogin("ghost", "ghost-pw", 7);
  ASSERT_EQ(admin_->UpdateLogin(""), CallResult::Ok);
  EXPECT_EQ(LogOut("ghost", "ghost-pw", kAliceIp), logout::kNotFound);
}

TEST_P(LogonTest, AuthRequiredStationPassesOnlyWhileLoggedOn) {
  Sql("UPDATE users SET authreq = 1 WHERE user_id = 1");
  Start();
  const uint32_t station = ParseAddressValue(kAliceIp);
  EXPECT_EQ(driver_.DecideStation(station), netfence::RespondWith(netfence::kRedirectResponse));
  ASSERT_EQ(Check("alice", "alice-pw", kAliceIp).access, access::kLoggedOn);
  EXPECT_EQ(driver_.DecideStation(station), netfence::kPass);
  ASSERT_EQ(LogOut("alice", "alice-pw", kAliceIp), logout::kLoggedOut);
  EXPECT_EQ(driver_.DecideStation(station), netfence::RespondWith(netfence::kRedirectResponse));
}

// ---- Identification by MAC address ----

class MacLogonTest : public LogonTest {
 protected:
  void SetUp() override {
    LogonTest::SetUp();
    Set("", "identmode", "1");
  }
};
INSTANTIATE_TEST_SUITE_P(Db, MacLogonTest, ::testing::Values(Backend::SQLite), QM_DB_BACKEND_NAME);

TEST_P(MacLogonTest, OwnStationAndUnboundLogin) {
  Start();
  EXPECT_EQ(Check("alice", "alice-pw", kAliceIp).access, access::kLoggedOn);
  EXPECT_TRUE(Online(kAliceSlot));
  EXPECT_EQ(Check("newbie", "newbie-pw", kAliceIp).access, access::kBindFirst);
  // Without the station's MAC there is nothing to identify it by.
  neighbours_.Forget(kBobIp);
  EXPECT_EQ(Check("bob", "bob-pw", kBobIp).access, access::kOther);
  EXPECT_FALSE(Online(kBobSlot));
  EXPECT_EQ(FirstFree(), 2);
}

TEST_P(MacLogonTest, AStationThatTookAnotherStationsAddress) {
  // Alice's PC now has the address Bob's slot holds.
  neighbours_.Set(kBobIp, kAliceMac);
  Start();
  EXPECT_EQ(Check("alice", "alice-pw", kBobIp).access, access::kLoggedOn);
  EXPECT_EQ(SlotIp(kBobSlot), "0.0.0.0");
  EXPECT_EQ(SlotIp(kAliceSlot), kBobIp);
  EXPECT_EQ(Cell(kBobIp), static_cast<uint32_t>(kAliceSlot));
  EXPECT_TRUE(Online(kAliceSlot));
  EXPECT_TRUE(Tables([](GatewayTables& t) {
    return t.users[kAliceSlot].address_changed && t.users[kBobSlot].address_changed;
  }));
}

TEST_P(MacLogonTest, AKnownStationAtANewAddress) {
  neighbours_.Set("192.168.0.41", kAliceMac);
  Start();
  EXPECT_EQ(Check("alice", "alice-pw", "192.168.0.41").access, access::kLoggedOn);
  EXPECT_EQ(SlotIp(kAliceSlot), "192.168.0.41");
  EXPECT_EQ(Cell("192.168.0.41"), static_cast<uint32_t>(kAliceSlot));
  EXPECT_EQ(FirstFree(), 2);
}

TEST_P(MacLogonTest, AnUnknownStation) {
  Start();
  // Bob at a station the gateway has never seen: it gets a slot, his slot counts its traffic.
  EXPECT_EQ(Check("bob", "bob-pw", kNewIp).access, access::kLoggedOn);
  EXPECT_EQ(SlotIp(2), kNewIp);
  EXPECT_EQ(Cell(kNewIp), static_cast<uint32_t>(kBobSlot));
  EXPECT_EQ(LoginRow("bob").prev_slot, 2);
  EXPECT_TRUE(Online(kBobSlot));
  ASSERT_EQ(LogOut("bob", "bob-pw", kNewIp), logout::kLoggedOut);
  EXPECT_EQ(Cell(kNewIp), 2u);  // the station's own slot again
  // An unbound login at another unknown station logs on its new slot.
  neighbours_.Set("192.168.0.42", {0x00, 0xAA, 0, 0, 0, 0x42});
  EXPECT_EQ(Check("newbie", "newbie-pw", "192.168.0.42").access, access::kLoggedOn);
  EXPECT_EQ(Cell("192.168.0.42"), 3u);
  EXPECT_TRUE(Online(3));
}

TEST_P(MacLogonTest, AnAddressOutsideTheLocalNetworkTakesNoSlot) {
  // Even with the MAC of a known station.
  neighbours_.Set("10.9.8.7", kAliceMac);
  neighbours_.Set("10.9.8.8", {0x00, 0xBB, 0, 0, 0, 0x08});
  Start();
  for (const char* ip : {"10.9.8.7", "10.9.8.8", kExcludedIp}) {
    EXPECT_EQ(Check("alice", "alice-pw", ip).access, access::kOther) << ip;
    EXPECT_EQ(Check("newbie", "newbie-pw", ip).access, access::kOther) << ip;
  }
  EXPECT_EQ(FirstFree(), 2);
  EXPECT_EQ(SlotIp(kAliceSlot), kAliceIp);
  EXPECT_EQ(Cell(kExcludedIp), kExcluded);
}

TEST_P(MacLogonTest, ABlockedStationIsNotPutOnLine) {
  Sql("UPDATE users SET blocked = 1 WHERE user_id = 1");
  Start();
  EXPECT_EQ(Check("alice", "alice-pw", kAliceIp).access, access::kBlocked);
  EXPECT_FALSE(Online(kAliceSlot));
}

// ---- Identification by domain logon ----

class DomainLogonTest : public LogonTest {
 protected:
  void SetUp() override {
    LogonTest::SetUp();
    Set("", "identmode", "2");
  }
  void Register(const char* user, const char* domain, const char* wks) {
    ASSERT_EQ(agent_->RegisterLogOn(user, domain, wks), CallResult::Ok);
  }
};
INSTANTIATE_TEST_SUITE_P(Db, DomainLogonTest, ::testing::Values(Backend::SQLite),
                         QM_DB_BACKEND_NAME);

TEST_P(DomainLogonTest, DomainLogonFirstThenThePortal) {
  Start();
  EXPECT_EQ(Check("alice", "alice-pw", kAliceIp).access, access::kNeedDomainLogon);
  EXPECT_EQ(Check("newbie", "newbie-pw", kAliceIp).access, access::kNeedDomainLogon);
  Register("alice", "OFFICE", "ws-alice");
  EXPECT_TRUE(Tables([](GatewayTables& t) {
    const UserEntry& u = t.users[kAliceSlot];
    return u.domain_logon && u.address_changed && u.mac_addr.view() == "00AA00000001";
  }));
  EXPECT_EQ(DriverRecord(kAliceSlot).domain_logon, 1);
  EXPECT_EQ(Check("alice", "alice-pw", kAliceIp).access, access::kLoggedOn);
  // From another host: refused unless allowed.
  EXPECT_EQ(Check("alice", "alice-pw", kBobIp).access, access::kNotDomainHost);
  EXPECT_EQ(Cell(kBobIp), static_cast<uint32_t>(kBobSlot));
}

TEST_P(DomainLogonTest, NonHostLogonWhenAllowed) {
  Set("", "AllowNonHost", "1");
  Start();
  Register("alice", "OFFICE", "ws-alice");
  EXPECT_EQ(Check("alice", "alice-pw", kBobIp).access, access::kLoggedOn);
  // The domain logon's station keeps its address; Bob's station counts for Alice meanwhile.
  EXPECT_EQ(SlotIp(kAliceSlot), kAliceIp);
  EXPECT_EQ(SlotIp(kBobSlot), kBobIp);
  EXPECT_EQ(Cell(kBobIp), static_cast<uint32_t>(kAliceSlot));
  EXPECT_EQ(LogOut("alice", "alice-pw", kBobIp), logout::kLoggedOut);
  EXPECT_EQ(Cell(kBobIp), static_cast<uint32_t>(kBobSlot));
}

TEST_P(DomainLogonTest, WithoutDomainLogonWhenAllowedTheUserTakesTheStation) {
  Set("", "AllowNotLogged", "1");
  Sql("UPDATE users SET authreq = 1 WHERE user_id = 1");
  Start();
  Tables([](GatewayTables& t) { t.users[kBobSlot].requested_url = "http://bob.example"; });
  const Logon l = Check("alice", "alice-pw", kBobIp);
  EXPECT_EQ(l.access, access::kLoggedOn);
  EXPECT_EQ(l.url, "http://bob.example");  // from the station's old slot
  EXPECT_EQ(SlotIp(kAliceSlot), kBobIp);
  EXPECT_EQ(SlotMac(kAliceSlot), "00AA00000002");
  EXPECT_EQ(SlotIp(kBobSlot), "0.0.0.0");
  EXPECT_EQ(SlotMac(kBobSlot), "000000000000");
  EXPECT_EQ(Cell(kBobIp), static_cast<uint32_t>(kAliceSlot));
  // A user who must log on loses the station at log-out under domain logons.
  EXPECT_EQ(LogOut("alice", "alice-pw", kBobIp), logout::kLoggedOut);
  EXPECT_EQ(SlotIp(kAliceSlot), "0.0.0.0");
  EXPECT_EQ(SlotMac(kAliceSlot), "000000000000");
  EXPECT_EQ(Cell(kBobIp), static_cast<uint32_t>(kBobSlot));
}

TEST_P(DomainLogonTest, StationBindingCountsLetterCaseHere) {
  AddLogin("casey", "pw", 1, 0, 1, 1, "", "00aa00000001");  // ARP reports upper case
  AddLogin("CASEY", "pw", 1, 0, 1, 1, "", "00AA00000001");
  Start();
  Register("alice", "OFFICE", "ws-alice");
  EXPECT_EQ(Check("casey", "pw", kAliceIp).access, access::kWrongStation);
  EXPECT_EQ(Check("CASEY", "pw", kAliceIp).access, access::kLoggedOn);
}

TEST_P(DomainLogonTest, RegisterLogOn) {
  Start();
  // A domain user the database does not know: a new slot that registration stores under the name.
  Register("carol", "OFFICE", "ws-new");
  EXPECT_EQ(Cell(kNewIp), 2u);
  EXPECT_TRUE(Tables([](GatewayTables& t) {
    const UserEntry& u = t.users[2];
    return u.user_id == 0 && u.domain_logon && u.user_name.view() == "OFFICE\\carol" &&
           u.mac_addr.view() == "00AA00000003";
  }));
  // Alice's PC, moved to another address: its old slot lets go of it first.
  neighbours_.Set("192.168.0.44", kAliceMac);
  resolver_->names["ws-alice"] = "192.168.0.44";
  Register("alice", "OFFICE", "ws-alice");
  EXPECT_EQ(SlotIp(kAliceSlot), "192.168.0.44");
  EXPECT_EQ(SlotMac(kAliceSlot), "00AA00000001");
  EXPECT_EQ(Cell("192.168.0.44"), static_cast<uint32_t>(kAliceSlot));

  // Calls that change nothing.
  const int free_before = FirstFree();
  Register(std::string(256, 'u').c_str(), "OFFICE", "ws-bob");  // name too long
  Register("bob", std::string(256, 'd').c_str(), "ws-bob");     // domain too long
  Register("bob", "OFFICE", "no-such-host");
  Register("bob", "OFFICE", "");
  EXPECT_EQ(FirstFree(), free_before);
  EXPECT_FALSE(Tables([](GatewayTables& t) { return t.users[kBobSlot].domain_logon; }));
}

TEST_P(DomainLogonTest, WorkstationsOutsideTheLocalNetworkTakeNoSlot) {
  Set("", "AllowNotLogged", "1");
  resolver_->names["ws-far"] = "10.9.8.7";
  resolver_->names["ws-excluded"] = kExcludedIp;
  neighbours_.Set("10.9.8.7", kAliceMac);
  Start();
  for (int i = 0; i < 3; ++i) {
    Register("carol", "OFFICE", "ws-far");
    Register("alice", "OFFICE", "ws-far");
    Register("carol", "OFFICE", "ws-excluded");
  }
  EXPECT_EQ(FirstFree(), 2);
  EXPECT_EQ(SlotIp(kAliceSlot), kAliceIp);
  EXPECT_EQ(Check("alice", "alice-pw", "10.9.8.7").access, access::kOther);
  EXPECT_EQ(SlotIp(kAliceSlot), kAliceIp);
  EXPECT_EQ(Cell(kExcludedIp), kExcluded);
}

TEST_P(LogonTest, DomainLogonsAreIgnoredUnderOtherIdentModes) {
  Start();
  ASSERT_EQ(agent_->RegisterLogOn("carol", "OFFICE", "ws-new"), CallResult::Ok);
  EXPECT_EQ(FirstFree(), 2);
  EXPECT_EQ(Cell(kNewIp), kNoStation);
}

TEST_P(LogonTest, OutsideInputIsBounded) {
  Start();
  const std::string huge(4095, 'z');
  EXPECT_EQ(Check(huge, huge, huge).access, access::kWrongLogin);
  EXPECT_EQ(IpStatus(huge), 0);
  EXPECT_EQ(IpStatus("192.168.0.10\n"), 0);
  EXPECT_EQ(LogOut("", "", huge), logout::kNotFound);
  EXPECT_EQ(LogOut("alice", "alice-pw", huge), logout::kNotFound);
  EXPECT_EQ(admin_->UpdateLogin(huge), CallResult::Ok);
  EXPECT_EQ(agent_->RegisterLogOn(huge, huge, huge), CallResult::Ok);
  EXPECT_EQ(FirstFree(), 2);
  // The portal's URL buffer comes back empty, never with the "0" filler it sent.
  EXPECT_EQ(Check("alice", "alice-pw", kAliceIp).url, "");
}

}  // namespace
}  // namespace qm::gw::testing
