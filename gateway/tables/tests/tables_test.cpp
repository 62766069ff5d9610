#include <gtest/gtest.h>

#include <cstring>

#include "qm/gw/tables.h"
#include "qm/netfence/memory.h"

namespace qm::gw {
namespace {

using netfence::Announcement;
using netfence::MemoryDriver;

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = GatewayTables::Create();
    ASSERT_TRUE(t_->AddLocalRange(0, {192, 168, 0, 0}, {255, 255, 255, 0}));
    ASSERT_TRUE(t_->AddLocalRange(1, {10, 0, 0, 0}, {255, 255, 255, 192}));
  }
  // Starts the driver on the tables as they are; later changes are announced.
  void StartDriver() {
    t_->AttachDriver(&driver_);
    ASSERT_NE(driver_.PacketStartLib(t_->DriverTablesView()), 0);
  }
  int Load(int32_t user, const char* ip, const char* mac = "001122334455") {
    StationRow r;
    r.user_id = user;
    r.ip_addr = ip;
    r.mac_addr = mac;
    r.monitored = true;
    r.group_id = 80;
    return t_->LoadStation(r);
  }

  std::unique_ptr<GatewayTables> t_;
  MemoryDriver driver_;
};

TEST_F(TablesTest, LocalAddressRules) {
  t_->AddExclude(0, {192, 168, 0, 9});
  struct Case {
    const char* address;
    bool check;
    bool local;
  } cases[] = {
      {"192.168.0.77", true, true},    // 0 < 77 <= 0 + 255
      {"192.168.0.77", false, false},  // no slot and no range check
      {"192.168.1.5", true, false},    // third octet differs, MaskBlockSize(255) = 0
      {"192.168.0.9", true, false},    // excluded
      {"172.16.0.1", true, false},     // no range for 172.16
      {"10.0.0.0", true, true},        // the network address itself
      {"10.0.0.1", true, true},        // mask octet 192: 1..64 inside
      {"10.0.0.64", true, true},       // the upper bound is inclusive
      {"10.0.0.65", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t_->IsLocalAddress(c.address, c.check), c.local) << c.address << " " << c.check;
}

TEST_F(TablesTest, LookupNeedsTheRangeOfTheFirstTwoOctets) {
  const int a = Load(1, "192.168.0.5");
  const int b = Load(2, "172.16.5.5");  // outside every range: written into page 29
  EXPECT_EQ(t_->LookupSlot("192.168.0.5"), static_cast<uint32_t>(a));
  // An address with no range is still written into the no-range page, but LookupSlot does not find
  // it there.
  EXPECT_EQ(t_->LookupSlot("172.16.5.5"), kNoStation);
  EXPECT_EQ(t_->index.Cell(kNoRange, 5, 5), static_cast<uint32_t>(b));
  // An empty cell inside a range reads as kNoStation.
  EXPECT_EQ(t_->LookupSlot("192.168.0.6"), kNoStation);
  // Without the range check, an address that holds a slot counts as local.
  EXPECT_TRUE(t_->IsLocalAddress("192.168.0.5", false));
}

TEST_F(TablesTest, ThirtiethRangeIsNotLoaded) {
  // Ranges 2 to 28 use the first octets 22 to 48.
  for (int n = 2; n < 29; ++n)
    EXPECT_TRUE(t_->AddLocalRange(n, {static_cast<uint8_t>(20 + n), 0, 0, 0}, {255, 0, 0, 0}));
  EXPECT_FALSE(t_->AddLocalRange(29, {99, 0, 0, 0}, {255, 0, 0, 0}));
  // The directory is keyed by the first two octets as a * 256 + b; the refused range leaves its
  // cell at kNoRange.
  EXPECT_EQ(t_->index.directory[99 * 256], kNoRange);
  EXPECT_FALSE(t_->IsLocalAddress("99.0.0.1", true));
  EXPECT_EQ(t_->index.directory[48 * 256], 28u);
}

TEST_F(TablesTest, RangesSharingTheirFirstTwoOctetsShareACell) {
  ASSERT_TRUE(t_->AddLocalRange(2, {192, 168, 5, 0}, {255, 255, 255, 0}));
  // Range 2 overwrites range 0's directory cell, since both start with 192.168.
  EXPECT_EQ(t_->index.directory[192 * 256 + 168], 2u);
  // Both ranges still count: the walk looks at every entry.
  EXPECT_TRUE(t_->IsLocalAddress("192.168.0.3", true));
  EXPECT_TRUE(t_->IsLocalAddress("192.168.5.3", true));
}

TEST_F(TablesTest, ExcludedAddressIsFoundOnlyWhenAUserHasIt) {
  t_->AddExclude(0, {192, 168, 0, 9});
  t_->AddExclude(1, {172, 16, 0, 1});  // no range: page 29
  // An excluded address inside a range reads as kExcluded.
  EXPECT_EQ(t_->LookupSlot("192.168.0.9"), kExcluded);
  EXPECT_EQ(t_->index.Cell(kNoRange, 0, 1), kExcluded);
  EXPECT_EQ(t_->LookupSlot("172.16.0.1"), kNoStation);
  // Loading a station on an excluded address replaces the marker with its slot and makes the
  // address local.
  const int s = Load(7, "192.168.0.9");
  EXPECT_EQ(t_->LookupSlot("192.168.0.9"), static_cast<uint32_t>(s));
  EXPECT_TRUE(t_->IsLocalAddress("192.168.0.9", true));
}

TEST_F(TablesTest, DriverRecordLayout) {
  // The MAC text mixes cases to show that the record's bytes are decoded case-insensitively.
  const int s = Load(42, "192.168.0.5", "A0b1C2d3E4f5");
  UserEntry& u = t_->users[static_cast<size_t>(s)];
  u.blocked = true;
  u.port_blocks[3] = 1;
  u.timeaccess = true;
  u.authreq = true;
  u.online = true;
  u.domain_logon = true;
  const DriverUserRecord r = t_->BuildDriverRecord(s);
  // The record is 454 bytes. Port flags take 4 bytes each from offset 16, so flag 3 sits at 28,
  // and the flags end at 416 before the access words.
  uint8_t bytes[454];
  std::memcpy(bytes, &r, sizeof bytes);
  auto word = [&](size_t off) {
    int32_t v;
    std::memcpy(&v, bytes + off, 4);
    return v;
  };
  EXPECT_EQ(word(0), 42);
  EXPECT_EQ(word(4), 1);
  EXPECT_EQ(word(8), 1);
  EXPECT_EQ(word(12), 0);
  EXPECT_EQ(word(16 + 3 * 4), 1);
  EXPECT_EQ(word(416), 1);  // timeaccess
  EXPECT_EQ(word(420), 0);  // timeblocked
  EXPECT_EQ(word(424), 0);  // portaccess
  EXPECT_EQ(word(428), 1);  // monitored
  EXPECT_EQ(word(432), 1);  // authreq
  EXPECT_EQ(word(436), 1);  // online
  EXPECT_EQ(word(440), 1);  // domain_logon
  const uint8_t mac[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
  EXPECT_EQ(std::memcmp(bytes + 444, mac, 6), 0);
  EXPECT_EQ(word(450), 0);
  // Loading writes the record in place, with online and domain_logon 0.
  EXPECT_EQ(int32_t{t_->driver_users[static_cast<size_t>(s)].user_id}, 42);
  EXPECT_EQ(int32_t{t_->driver_users[static_cast<size_t>(s)].online}, 0);
}

TEST_F(TablesTest, MirrorSlotSendsTheRecordAndReportsRefusal) {
  const int s = Load(5, "192.168.0.5", std::string(kUnknownMac).c_str());
  // Without a driver, MirrorSlot reports false.
  EXPECT_FALSE(t_->MirrorSlot(s));  // no driver yet
  StartDriver();
  EXPECT_TRUE(t_->MirrorSlot(s));
  auto sent = driver_.recorder().Announcements(netfence::kUserRecordElement);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].a, s);
  const DriverUserRecord r = sent[0].Record();
  for (uint8_t b : r.mac) EXPECT_EQ(b, 0);  // "000000000000" sends six zero bytes
  EXPECT_EQ(r.user_id, 5);
  // The recorder now refuses user records, and MirrorSlot reports that refusal as false.
  driver_.recorder().Refuse(netfence::kUserRecordElement, true);
  EXPECT_FALSE(t_->MirrorSlot(s));
}

TEST_F(TablesTest, SetIndexCellWritesAndAnnounces) {
  StartDriver();
  t_->SetIndexCell("192.168.0.44", 12);
  t_->SetIndexCell("8.8.4.4", 13);  // no range: page 29
  EXPECT_EQ(t_->LookupSlot("192.168.0.44"), 12u);
  EXPECT_EQ(t_->index.Cell(kNoRange, 4, 4), 13u);
  auto sent = driver_.recorder().Announcements(netfence::kIndexCellElement);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Value(), 12u);
  // a, b and c are the range and the last two octets: range 0, octets 0 and 44.
  EXPECT_EQ(sent[0].a, 0);
  EXPECT_EQ(sent[0].b, 0);
  EXPECT_EQ(sent[0].c, 44);
  EXPECT_EQ(sent[1].a, static_cast<int32_t>(kNoRange));
  // The driver's own copy follows the announcement.
  EXPECT_EQ(driver_.DecideStation(ParseAddressValue("192.168.0.44")), netfence::kPass);
  driver_.WithState([](const netfence::DriverState& st) {
    EXPECT_EQ(st.index->Lookup(ParseAddressValue("192.168.0.44")), 12u);
  });
}

TEST_F(TablesTest, FirstFreeSlotAndSearches) {
  EXPECT_EQ(t_->FirstFreeSlot(), 0);
  Load(1, "192.168.0.1", "aabbccddeeff");
  Load(2, "192.168.0.2", "AABBCCDDEE00");
  EXPECT_EQ(t_->FirstFreeSlot(), 2);
  const uint8_t mac[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x00};
  // The second argument bounds the search: with 2, slot 1 is searched; with 1 it is not.
  EXPECT_EQ(t_->FindSlotByMac(mac, 2, false), 1);
  // The stored text is uppercase and the exact comparison does not fold case.
  EXPECT_EQ(t_->FindSlotByMac(mac, 2, true), -1);  // case counts
  EXPECT_EQ(t_->FindSlotByMac(mac, 1, false), -1);
  EXPECT_EQ(t_->FindSlotByUserId(2), 1);
  // Once every slot has a non-empty ip_addr, FirstFreeSlot returns kSlots.
  for (int i = 2; i < kSlots; ++i) t_->users[static_cast<size_t>(i)].ip_addr = "1.1.1.1";
  EXPECT_EQ(t_->FirstFreeSlot(), kSlots);
}

TEST_F(TablesTest, LoginsKeepLimitsOnlyWhenBound) {
  LoginRow a{"anna", 1, 0, 0, 0, "192.168.0.1", "001122334455", 1, "digest"};
  LoginRow b{"bert", 2, 0, 0, 1, "192.168.0.2", "001122334466", 0, "digest"};
  LoginRow c{"carl", 3, 0, 1, 0, "192.168.0.3", "001122334477", 0, "digest"};
  LoginRow d{"dora", 4, 0, 1, 1, "192.168.0.4", "001122334488", 0, "digest"};
  // Logins fill free entries in order.
  EXPECT_EQ(t_->LoadLogin(a), 0);
  EXPECT_EQ(t_->LoadLogin(b), 1);
  EXPECT_EQ(t_->LoadLogin(c), 2);
  EXPECT_EQ(t_->LoadLogin(d), 3);
  EXPECT_TRUE(t_->logins[0].limitip.empty());
  EXPECT_TRUE(t_->logins[0].limitmac.empty());
  EXPECT_TRUE(t_->logins[1].limitip.empty());
  EXPECT_TRUE(t_->logins[1].limitmac.empty());
  // Only carl keeps his IP limit and only dora her MAC limit; the other two rows are kept with
  // both limits empty.
  EXPECT_EQ(t_->logins[2].limitip, "192.168.0.3");
  EXPECT_TRUE(t_->logins[2].limitmac.empty());
  EXPECT_TRUE(t_->logins[3].limitip.empty());
  EXPECT_EQ(t_->logins[3].limitmac, "001122334488");
  EXPECT_EQ(t_->logins[3].prev_slot, -1);
  // An unused entry is free and carries allowstats 1.
  EXPECT_TRUE(t_->logins[4].IsFree());
  EXPECT_EQ(t_->logins[4].allowstats, 1);
}

TEST_F(TablesTest, SlotTimerCountsOnlineTimeAndReleasesQuarantineEverySecondStep) {
  const int on = Load(1, "192.168.0.1");
  const int q = Load(-1, "192.168.0.2", std::string(kConflictMac).c_str());
  t_->users[static_cast<size_t>(on)].online = true;
  t_->users[static_cast<size_t>(q)].blocked = true;
  StartDriver();
  // Each step adds 30 seconds to an online slot. A quarantined slot is released only on a step
  // called with true.
  t_->SlotTimerStep(false);
  EXPECT_EQ(t_->users[static_cast<size_t>(on)].online_seconds, 30u);
  EXPECT_EQ(t_->users[static_cast<size_t>(q)].online_seconds, 0u);
  EXPECT_TRUE(t_->users[static_cast<size_t>(q)].blocked);
  t_->SlotTimerStep(true);
  EXPECT_EQ(t_->users[static_cast<size_t>(on)].online_seconds, 60u);
  EXPECT_FALSE(t_->users[static_cast<size_t>(q)].blocked);
  auto sent = driver_.recorder().Announcements(netfence::kUserRecordElement);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].a, q);
  // Only the released slot's record is announced.
  EXPECT_EQ(sent[0].Record().blocked, 0);
}

TEST_F(TablesTest, SlotTimerThreadStopsPromptly) {
  Load(1, "192.168.0.1");
  t_->users[0].online = true;
  // The timer steps every 5 ms. The loop waits for three steps, and Stop must return promptly.
  SlotTimer timer(*t_, std::chrono::milliseconds(5));
  ASSERT_TRUE(timer.Start());
  while (timer.Steps() < 3) std::this_thread::yield();
  timer.Stop();
  // The lock is held while reading, since the timer thread wrote the field.
  TableLock lk(t_->Lock());
  // Three steps of 30 seconds give at least 90.
  EXPECT_GE(t_->users[0].online_seconds, 90u);
}

TEST_F(TablesTest, BlockSinkChangesSlotsAndMirrors) {
  Load(1, "192.168.0.1");
  Load(2, "192.168.0.2");
  t_->users[1].group_id = 81;
  StartDriver();
  t_->SetUserSlotBlocked(1, true);
  EXPECT_TRUE(t_->users[0].blocked);
  // Slot 1 was moved to group 81, so group 80 matches only slot 0.
  t_->SetGroupSlotsBlocked(80, true);
  EXPECT_TRUE(t_->users[0].blocked);
  EXPECT_FALSE(t_->users[1].blocked);
  EXPECT_FALSE(t_->users[2].blocked);  // free slots are nobody's
  {
    TableLock lk(t_->Lock());  // the sink also works for a caller holding the lock
    // The sink must not take the lock again when the caller already holds it.
    t_->SetGroupSlotsBlocked(81, true);
  }
  EXPECT_TRUE(t_->users[1].blocked);
  // Three calls, each matching one slot, give three user records.
  EXPECT_EQ(driver_.recorder().Announcements(netfence::kUserRecordElement).size(), 3u);
}

}  // namespace
}  // namespace qm::gw
