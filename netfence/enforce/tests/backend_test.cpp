/*
 * Tests the nftables backend behind the Netfence driver interface. Some tests check the pure
 * helpers that turn the service's tables into intervals, port ranges and station sets. The rest
 * are end-to-end runs in which a Recorder replaces libnftables and keeps each batch the backend
 * sends. BackendTest lays out the service tables with one local /24 and two stations, one blocked,
 * and plugs an NftEnforcement into the driver. The tests call the driver in the service's order
 * and check the batches, the station map and the held answers.
 */
#include "qm/netfence/nft/backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "batch_parse.h"
#include "qm/netfence/address.h"
#include "qm/netfence/memory.h"

namespace qm::netfence::nft {
namespace {

using testing::ParseElementOps;
using testing::SetElements;
using Set = std::set<std::string>;

// Packs the octets most significant first, the same order FormatIpv4 prints.
constexpr Ipv4 Ip(int a, int b, int c, int d) {
  return (static_cast<Ipv4>(a) << 24) | (static_cast<Ipv4>(b) << 16) | (static_cast<Ipv4>(c) << 8) |
         static_cast<Ipv4>(d);
}

bool InIntervals(const std::vector<Ipv4Range>& v, Ipv4 a) {
  for (const Ipv4Range& r : v)
    if (r.first <= a && a <= r.last) return true;
  return false;
}

// Twelve random layouts; the fixed seed makes a failure reproduce with the same tables.
TEST(LocalIntervals, AgreeWithTheDecisionsIdeaOfLocal) {
  std::mt19937 rng(7);
  auto index = std::make_unique<AddressIndex>();
  // Each mask octet is drawn independently, so masks need not be contiguous; both functions must
  // still agree.
  const uint8_t masks[] = {0, 128, 192, 224, 240, 248, 252, 255, 254};
  for (int round = 0; round < 12; ++round) {
    index->Clear();
    LocalRangeTable ranges{};
    const int count = 1 + static_cast<int>(rng() % 4);
    for (int n = 0; n < count; ++n) {
      // Networks near each other so that ranges overlap and share directory cells.
      LocalRange r;
      r.net = {static_cast<uint8_t>(10 + rng() % 2), static_cast<uint8_t>(rng() % 3),
               static_cast<uint8_t>(rng() % 4 * 64), static_cast<uint8_t>(rng() % 2 * 128)};
      for (auto& m : r.mask) m = masks[rng() % std::size(masks)];
      ranges[static_cast<size_t>(n)] = r;
      // Keyed by the first two octets. When two ranges share them, the later n overwrites the
      // earlier one.
      index->directory[(uint32_t{r.net[0]} << 8) | r.net[1]] = static_cast<uint32_t>(n);
    }
    const auto intervals = LocalIntervals(*index, ranges);
    // Every address of the first octet pairs that have a page, and of one that has none.
    for (uint32_t hi = (10u << 8); hi < (12u << 8); ++hi) {
      // Second octets 0–3. Ranges use only 0–2, so 3 covers the pair with no page.
      if ((hi & 0xFF) > 3) continue;
      for (uint32_t low = 0; low < 65536; ++low) {
        const Ipv4 a = (hi << 16) | low;
        ASSERT_EQ(InIntervals(intervals, a), IsLocalAddress(*index, ranges, a, true))
            << "round " << round << " address " << FormatIpv4(a);
      }
    }
  }
}

// A zero marks an unmonitored port. Runs of zeros become ranges, including runs at 0 and at 65535.
TEST(UnmonitoredPorts, AreTheZeroRunsOfTheMap) {
  PortMap m{};
  EXPECT_EQ(UnmonitoredPorts(m), (std::vector<PortRange>{{0, 65535}}));
  m.fill(1);
  EXPECT_TRUE(UnmonitoredPorts(m).empty());
  m[0] = 0;
  m[80] = 0;
  m[81] = 0;
  m[65535] = 0;
  EXPECT_EQ(UnmonitoredPorts(m), (std::vector<PortRange>{{0, 0}, {80, 81}, {65535, 65535}}));
}

// A record needing and having authentication means logged on; a null record counts as passing;
// kDrop holds like a denied response.
TEST(SetFor, EachStandingHasItsSet) {
  DriverUserRecord online{};
  online.authreq = 1;
  online.online = 1;
  DriverUserRecord plain{};
  EXPECT_EQ(SetFor(kPass, &plain), StationSet::Passing);
  EXPECT_EQ(SetFor(kPass, &online), StationSet::LoggedOn);
  EXPECT_EQ(SetFor(kPass, nullptr), StationSet::Passing);
  EXPECT_EQ(SetFor(RespondWith(kDeniedResponse), &plain), StationSet::Blocked);
  EXPECT_EQ(SetFor(RespondWith(kDomainLogonResponse), &plain), StationSet::DomainLogon);
  EXPECT_EQ(SetFor(RespondWith(kTimeBlockedResponse), &plain), StationSet::TimeBlocked);
  EXPECT_EQ(SetFor(RespondWith(kQuarantineResponse), &plain), StationSet::Quarantined);
  EXPECT_EQ(SetFor(RespondWith(kRedirectResponse), &plain), StationSet::MustLogOn);
  EXPECT_EQ(SetFor(kDrop, &plain), StationSet::Blocked);
}

// Always succeeds, so the enforcer never falls back to a rebuild; the log belongs to the fixture.
class Recorder : public BatchRunner {
 public:
  explicit Recorder(std::vector<std::string>* log) : log_(log) {}
  bool Run(const std::string& batch, std::string&) override {
    log_->push_back(batch);
    return true;
  }

 private:
  std::vector<std::string>* log_;
};

void SetText(ResponseEntry& e, const std::string& text) {
  // Copies no terminator; length carries the size, and the text must fit in e.text.
  std::memcpy(e.text, text.data(), text.size());
  e.length = static_cast<int32_t>(text.size());
}

// The service's side: its tables and the driver with this backend plugged in.
class BackendTest : public ::testing::Test {
 protected:
  BackendTest() {
    index->Clear();
    ranges[0] = {{10, 0, 0, 0}, {255, 255, 255, 0}};
    index->directory[(10u << 8) | 0] = 0;
    monitored.fill(1);
    for (int n = 1; n <= 4; ++n)
      SetText(responses[static_cast<size_t>(n)], "page" + std::to_string(n));
    AddStation(0, Ip(10, 0, 0, 2));
    AddStation(1, Ip(10, 0, 0, 3));
    users[1].blocked = 1;
    NftEnforcementConfig cfg;
    cfg.serve_responder = false;
    cfg.make_runner = [this] { return std::make_unique<Recorder>(&batches); };
    auto b = std::make_unique<NftEnforcement>(cfg);
    backend = b.get();
    driver.AddEnforcement(std::move(b));
  }

  void AddStation(uint32_t slot, Ipv4 a) {
    index->Cell(0, (a >> 8) & 0xFF, a & 0xFF) = slot;
    // user_id is slot + 1, so no station has id 0.
    users[slot].user_id = static_cast<int32_t>(slot + 1);
    users[slot].monitored = 1;
  }

  DriverTables Tables() {
    return {&ranges, &excludes, index.get(), &responses, &monitored, &users, &blocked};
  }

  // The service's start order.
  void StartService(const std::string& nic = "lan0") {
    ASSERT_EQ(driver.PacketStartLib(Tables()), 1);
    ASSERT_NE(driver.PacketOpenAdapter(nic), 0);
    ASSERT_EQ(driver.PacketSetPacketFiltering(1), 1);
    ASSERT_EQ(driver.PacketSetPacketChecking(1), 1);
    ASSERT_EQ(driver.PacketSetRequireAuthForNew(0), 1);
    uint8_t own[4];
    ASSERT_EQ(driver.PacketSetParameters(nic, 8080, own, 0, 0), 1);
    ResponseEntry redirect;
    SetText(redirect, "to-portal");
    ASSERT_EQ(driver.PacketSetMassiveElement(kRedirectElement, &redirect, 0, 0, 0), 1);
  }

  // Announces the slot's current user record to the driver, as the service does after changing it.
  int32_t Mirror(int slot) {
    return driver.PacketSetMassiveElement(kUserRecordElement, &users[static_cast<size_t>(slot)],
                                          slot, 0, 0);
  }

  LocalRangeTable ranges{};
  ExcludeList excludes{};
  std::unique_ptr<AddressIndex> index = std::make_unique<AddressIndex>();
  ResponseTable responses{};
  PortMap monitored{};
  DriverUserTable users{};
  PortMap blocked{};
  std::vector<std::string> batches;
  Netfence driver{std::make_unique<MemoryCapture>(std::vector<std::string>{"lan0", "file:x.pcap"})};
  NftEnforcement* backend = nullptr;
};

TEST_F(BackendTest, BuildsTheTableOnceFilteringIsOnWithEveryStationInItsSet) {
  ASSERT_EQ(driver.PacketStartLib(Tables()), 1);
  // A leftover table goes at once; nothing is built before an adapter and filtering.
  ASSERT_EQ(batches.size(), 1u);
  // The teardown for the table name the backend uses by default.
  EXPECT_EQ(batches[0], "add table inet quellmark\ndelete table inet quellmark\n");
  ASSERT_NE(driver.PacketOpenAdapter("lan0"), 0);
  EXPECT_FALSE(backend->Enforcing());
  ASSERT_EQ(driver.PacketSetPacketFiltering(1), 1);
  ASSERT_TRUE(backend->Enforcing());
  const std::string& full = batches.back();
  EXPECT_NE(full.find("iifname \"lan0\""), std::string::npos);
  EXPECT_EQ(SetElements(full, "passing"), Set{"10.0.0.2"});
  EXPECT_EQ(SetElements(full, "blocked"), Set{"10.0.0.3"});
  // The /24 appears as a range; freeports is empty because every port is monitored.
  EXPECT_EQ(SetElements(full, "localnets"), Set{"10.0.0.0-10.0.0.255"});
  EXPECT_EQ(SetElements(full, "freeports"), Set{});

  driver.PacketStopLib();
  EXPECT_EQ(batches.back(), "add table inet quellmark\ndelete table inet quellmark\n");
  EXPECT_FALSE(backend->Enforcing());
}

TEST_F(BackendTest, AnnouncementsBecomeElementChanges) {
  StartService();
  batches.clear();

  // Kind 7: the administrator blocks slot 0.
  users[0].blocked = 1;
  ASSERT_EQ(Mirror(0), 1);
  ASSERT_EQ(batches.size(), 1u);
  // One batch per announcement, with the delete before the add.
  EXPECT_EQ(ParseElementOps(batches[0]), (testing::ElementOps{{{"delete", "passing"}, {"10.0.0.2"}},
                                                              {{"add", "blocked"}, {"10.0.0.2"}}}));
  // A blocked station is answered with the fixture's response page 1.
  EXPECT_EQ(backend->AnswerFor(Ip(10, 0, 0, 2)).response, "page1");

  // Kind 3: slot 0 follows its MAC to a new address; the old one is no station any more.
  uint32_t cell = 0;
  ASSERT_EQ(driver.PacketSetMassiveElement(kIndexCellElement, &cell, 0, 0, 9), 1);
  cell = kNoStation;
  ASSERT_EQ(driver.PacketSetMassiveElement(kIndexCellElement, &cell, 0, 0, 2), 1);
  EXPECT_EQ(ParseElementOps(batches[1]), (testing::ElementOps{{{"add", "blocked"}, {"10.0.0.9"}}}));
  EXPECT_EQ(ParseElementOps(batches[2]),
            (testing::ElementOps{{{"delete", "blocked"}, {"10.0.0.2"}}}));

  // Kind 8 and a record with that port number: the pair reaches the kernel.
  users[1].blocked = 0;
  users[1].portaccess = 1;
  users[1].port_blocks[1] = 1;
  ASSERT_EQ(Mirror(1), 1);
  uint32_t number = 1;
  // Port 25 is given block number 1, which slot 1's port_blocks enables, so the pair is added.
  ASSERT_EQ(driver.PacketSetMassiveElement(kBlockedPortElement, &number, 25, 0, 0), 1);
  EXPECT_EQ(backend->Stations().at(Ip(10, 0, 0, 3)).ports, std::vector<uint16_t>{25});
  EXPECT_EQ(ParseElementOps(batches.back()),
            (testing::ElementOps{{{"add", "portblock"}, {"10.0.0.3 . 25"}}}));

  // Logging on at the portal: must log on -> logged on.
  users[1].authreq = 1;
  ASSERT_EQ(Mirror(1), 1);
  // authreq without online still holds the station, answered with the redirect text set in
  // StartService.
  EXPECT_EQ(backend->Stations().at(Ip(10, 0, 0, 3)).set, StationSet::MustLogOn);
  EXPECT_EQ(backend->AnswerFor(Ip(10, 0, 0, 3)).response, "to-portal");
  users[1].online = 1;
  ASSERT_EQ(Mirror(1), 1);
  EXPECT_EQ(backend->Stations().at(Ip(10, 0, 0, 3)).set, StationSet::LoggedOn);
  EXPECT_EQ(backend->AnswerFor(Ip(10, 0, 0, 3)).response, "");
}

TEST_F(BackendTest, SettingsDecideHowUnknownAddressesAndMacsAreHeld) {
  StartService();
  // Unknown local addresses pass while authentication for new stations is off.
  EXPECT_FALSE(backend->AnswerFor(Ip(10, 0, 0, 77)).standing != StationSet::Passing);
  ASSERT_EQ(driver.PacketSetRequireAuthForNew(1), 1);
  EXPECT_NE(batches.back().find("ip saddr @localnets counter drop"), std::string::npos);
  EXPECT_EQ(backend->AnswerFor(Ip(10, 0, 0, 77)).standing, StationSet::MustLogOn);
  EXPECT_EQ(backend->AnswerFor(Ip(10, 0, 0, 77)).response, "to-portal");

  uint8_t own[4];
  // The fourth argument turns on holding by MAC, and 8090 replaces 8080 among the gateway's TCP
  // ports.
  ASSERT_EQ(driver.PacketSetParameters("lan0", 8090, own, 1, 0), 1);  // ControlMac
  EXPECT_NE(batches.back().find("ether saddr @heldmac"), std::string::npos);
  EXPECT_NE(batches.back().find("tcp dport { 53, 8081, 8090 } accept"), std::string::npos);

  // Filtering off: nothing is held, so no table at all.
  ASSERT_EQ(driver.PacketSetPacketFiltering(0), 1);
  EXPECT_FALSE(backend->Enforcing());
  EXPECT_EQ(batches.back(), "add table inet quellmark\ndelete table inet quellmark\n");
}

TEST_F(BackendTest, UnmonitoredPortsAndExclusionsReachTheFixedSets) {
  monitored[22] = 0;
  monitored[23] = 0;
  index->Cell(0, 0, 250) = kExcluded;
  StartService();
  const std::string& full = batches.back();
  EXPECT_EQ(SetElements(full, "freeports"), Set{"22-23"});
  EXPECT_EQ(SetElements(full, "excluded"), Set{"10.0.0.250"});
}

TEST_F(BackendTest, ReplayedCaptureFileEnforcesNothing) {
  StartService("file:x.pcap");
  EXPECT_FALSE(backend->Enforcing());
  ASSERT_EQ(batches.size(), 1u);  // only the removal of a leftover table
  users[0].blocked = 1;
  // With no enforcement running, announcements still succeed but send nothing.
  EXPECT_EQ(Mirror(0), 1);
}

}  // namespace
}  // namespace qm::netfence::nft
