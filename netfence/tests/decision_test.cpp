#include "qm/netfence/decision.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qm::netfence {
namespace {

// Builds the address value through ToValue, so the tests use the same packing as the decisions.
constexpr uint32_t Addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return ToValue(Octets{a, b, c, d});
}

// One local range 192.168.0.0/24; station 192.168.0.<n> sits in slot n for n < 20.
class DecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index_->Clear();
    users_->fill(DriverUserRecord{});
    settings_ = DriverSettings{};
    ranges_[0] = {{192, 168, 0, 0}, {255, 255, 255, 0}};
    // The directory is indexed by the first two octets: 192 * 256 + 168 = 49320 sends every
    // 192.168.x.x address to page 0.
    index_->directory[192 * 256 + 168] = 0;
    for (uint8_t n = 0; n < 20; ++n) {
      // Cell (0, 0, n) covers 192.168.0.n. Each such station is monitored and gets user_id 100 +
      // n, never the -1 the quarantine cases use.
      index_->Cell(0, 0, n) = n;
      (*users_)[n].monitored = 1;
      (*users_)[n].user_id = 100 + n;
    }
    index_->Cell(0, 0, 99) = kExcluded;
    monitored_.fill(1);
    blocked_.fill(0);
    // Port 25 carries blocked-port number 3, which the port cases match against the record's
    // port_blocks[3].
    blocked_[25] = 3;
    // With filtering off nothing is held back, as the second case shows, so it is on by default
    // here.
    settings_.filtering = true;
  }
  DecisionTables View() const {
    return {index_.get(), &ranges_, users_.get(), &blocked_, &monitored_};
  }

  std::unique_ptr<AddressIndex> index_ = std::make_unique<AddressIndex>();
  LocalRangeTable ranges_{};
  std::unique_ptr<DriverUserTable> users_ = std::make_unique<DriverUserTable>();
  PortMap blocked_{};
  PortMap monitored_{};
  DriverSettings settings_;
};

TEST_F(DecisionTest, TableOfCases) {
  struct Case {
    const char* name;
    // setup receives slot 1's record, the settings and the monitored-port map, in that order.
    std::function<void(DriverUserRecord&, DriverSettings&, PortMap& monitored)> setup;
    uint32_t station;
    uint16_t port;
    Decision want;
  };
  auto none = [](DriverUserRecord&, DriverSettings&, PortMap&) {};
  const Case cases[] = {
      {"plain station passes", none, Addr(192, 168, 0, 1), 80, kPass},
      {"filtering off passes a blocked station",
       [](auto& r, auto& s, auto&) {
         r.blocked = 1;
         s.filtering = false;
       },
       Addr(192, 168, 0, 1), 80, kPass},
      {"blocked: page 1 on the web", [](auto& r, auto&, auto&) { r.blocked = 1; },
       Addr(192, 168, 0, 1), 80, RespondWith(kDeniedResponse)},
      {"blocked: other ports dropped", [](auto& r, auto&, auto&) { r.blocked = 1; },
       Addr(192, 168, 0, 1), 443, kDrop},
      {"quarantined and blocked: page 4",
       [](auto& r, auto&, auto&) {
         r.blocked = 1;
         // A user_id of -1 together with blocked turns the denied page into the quarantine page;
         // without blocked, the next case passes.
         r.user_id = -1;
       },
       Addr(192, 168, 0, 1), 80, RespondWith(kQuarantineResponse)},
      {"quarantine released by the slot timer passes",
       [](auto& r, auto&, auto&) { r.user_id = -1; }, Addr(192, 168, 0, 1), 80, kPass},
      {"domain identification without logon: page 2",
       [](auto&, auto& s, auto&) { s.identmode = 2; }, Addr(192, 168, 0, 1), 80,
       RespondWith(kDomainLogonResponse)},
      {"domain identification with logon passes",
       [](auto& r, auto& s, auto&) {
         s.identmode = 2;
         r.domain_logon = 1;
       },
       Addr(192, 168, 0, 1), 80, kPass},
      {"time blocked with time rules: page 3",
       [](auto& r, auto&, auto&) {
         r.timeaccess = 1;
         r.timeblocked = 1;
       },
       Addr(192, 168, 0, 1), 80, RespondWith(kTimeBlockedResponse)},
      {"time blocked without time rules passes", [](auto& r, auto&, auto&) { r.timeblocked = 1; },
       Addr(192, 168, 0, 1), 80, kPass},
      {"must log on: redirect", [](auto& r, auto&, auto&) { r.authreq = 1; }, Addr(192, 168, 0, 1),
       80, RespondWith(kRedirectResponse)},
      {"logged on passes",
       [](auto& r, auto&, auto&) {
         r.authreq = 1;
         r.online = 1;
       },
       Addr(192, 168, 0, 1), 80, kPass},
      {"blocked wins over must log on",
       [](auto& r, auto&, auto&) {
         r.authreq = 1;
         r.blocked = 1;
       },
       Addr(192, 168, 0, 1), 80, RespondWith(kDeniedResponse)},
      {"unmonitored station is not controlled",
       [](auto& r, auto&, auto&) {
         r.blocked = 1;
         r.monitored = 0;
       },
       Addr(192, 168, 0, 1), 80, kPass},
      {"unmonitored port is not controlled",
       [](auto& r, auto&, auto& m) {
         r.blocked = 1;
         // Port 80 is taken out of the monitored map, so even a blocked station passes on it.
         m[80] = 0;
       },
       Addr(192, 168, 0, 1), 80, kPass},
      {"blocked port with port rules dropped",
       [](auto& r, auto&, auto&) {
         r.portaccess = 1;
         // Number 3 matches port 25's entry. The drop needs both this and portaccess, as the next
         // two cases show.
         r.port_blocks[3] = 1;
       },
       Addr(192, 168, 0, 1), 25, kDrop},
      {"blocked port without port rules passes",
       [](auto& r, auto&, auto&) { r.port_blocks[3] = 1; }, Addr(192, 168, 0, 1), 25, kPass},
      {"port blocked for others only passes", [](auto& r, auto&, auto&) { r.portaccess = 1; },
       Addr(192, 168, 0, 1), 25, kPass},
      {"new local station passes", none, Addr(192, 168, 0, 50), 80, kPass},
      {"new local station must log on: redirect",
       [](auto&, auto& s, auto&) { s.require_auth_for_new = true; }, Addr(192, 168, 0, 50), 80,
       RespondWith(kRedirectResponse)},
      {"new local station under domain identification: page 2",
       [](auto&, auto& s, auto&) { s.identmode = 2; }, Addr(192, 168, 0, 50), 80,
       RespondWith(kDomainLogonResponse)},
      {"new station must log on: other ports dropped",
       [](auto&, auto& s, auto&) { s.require_auth_for_new = true; }, Addr(192, 168, 0, 50), 53,
       kDrop},
      {"excluded address is never held back",
       [](auto&, auto& s, auto&) { s.require_auth_for_new = true; }, Addr(192, 168, 0, 99), 80,
       kPass},
      {"foreign address is never held back",
       [](auto&, auto& s, auto&) { s.require_auth_for_new = true; }, Addr(192, 168, 1, 5), 80,
       kPass},
  };
  for (const Case& c : cases) {
    SetUp();
    c.setup((*users_)[1], settings_, monitored_);
    // The case name is streamed into the failure message, which is what tells failing rows apart.
    EXPECT_EQ(DecideTraffic(View(), settings_, c.station, c.port), c.want) << c.name;
  }
}

// Port rules that would drop port 25 leave the station's standing at pass; only the blocked flag
// changes it.
TEST_F(DecisionTest, StationStandingIgnoresPorts) {
  (*users_)[2].portaccess = 1;
  (*users_)[2].port_blocks[3] = 1;
  EXPECT_EQ(DecideStation(View(), settings_, Addr(192, 168, 0, 2)), kPass);
  (*users_)[2].blocked = 1;
  EXPECT_EQ(DecideStation(View(), settings_, Addr(192, 168, 0, 2)), RespondWith(kDeniedResponse));
}

}  // namespace
}  // namespace qm::netfence
