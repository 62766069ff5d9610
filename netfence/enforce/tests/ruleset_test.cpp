/*
 * Checks the rule-building functions that need no kernel: address and MAC text, parameter
 * validation, range merging, the full batch that replaces the whole table, and the delta batch
 * that only adds and deletes set elements between two station maps. Full batches are read back by
 * set name with SetElements and deltas with ParseElementOps. Comparisons are therefore over
 * element sets rather than exact text, except where order is what is being tested. BaseParams
 * supplies a valid setup with one local range, and each case changes it from there.
 */
#include "qm/netfence/nft/ruleset.h"

#include <gtest/gtest.h>

#include "batch_parse.h"

namespace qm::netfence::nft {
namespace {

using testing::ParseElementOps;
using testing::SetElements;
using Set = std::set<std::string>;

// Packs four octets, highest first; for example, Ip(10, 199, 0, 11) is 0x0AC7000B.
constexpr Ipv4 Ip(int a, int b, int c, int d) {
  return (static_cast<Ipv4>(a) << 24) | (static_cast<Ipv4>(b) << 16) | (static_cast<Ipv4>(c) << 8) |
         static_cast<Ipv4>(d);
}

Params BaseParams() {
  Params p;
  p.lan_interface = "lan0";
  p.responder_port = 8081;
  p.portal_port = 8080;
  p.local = {{Ip(10, 199, 0, 0), Ip(10, 199, 0, 255)}};
  return p;
}

TEST(Ipv4Text, ParsesOnlyPlainDottedQuads) {
  struct Case {
    const char* text;
    std::optional<Ipv4> want;
  } cases[] = {
      {"10.199.0.11", Ip(10, 199, 0, 11)},
      {"0.0.0.0", 0u},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1..3.4", std::nullopt},
      {"-1.2.3.4", std::nullopt},
      {"0001.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  // The comparison is between optionals, so a rejected text must yield nullopt.
  for (const Case& c : cases) EXPECT_EQ(ParseIpv4(c.text), c.want) << c.text;
  EXPECT_EQ(FormatIpv4(Ip(192, 168, 0, 77)), "192.168.0.77");
  // Each MAC byte is written as two lower-case hex digits, with colons between them.
  EXPECT_EQ(FormatMac({0x02, 0xab, 0, 0, 0x10, 0xff}), "02:ab:00:00:10:ff");
}

TEST(Params, RejectsWhatCouldBreakOrInjectIntoRules) {
  // An empty string means the setup is valid; any problem is reported as non-empty text.
  EXPECT_EQ(Validate(BaseParams()), "");
  struct Case {
    const char* what;
    void (*change)(Params&);
  } cases[] = {
      {"no interface", [](Params& p) { p.lan_interface = ""; }},
      {"quote in interface", [](Params& p) { p.lan_interface = "lan0\" accept"; }},
      {"space in interface", [](Params& p) { p.lan_interface = "lan 0"; }},
      {"interface too long", [](Params& p) { p.lan_interface = "abcdefghijklmnop"; }},
      {"table with brace", [](Params& p) { p.table = "q{"; }},
      {"upper-case table", [](Params& p) { p.table = "Quellmark"; }},
      {"no responder port", [](Params& p) { p.responder_port = 0; }},
      {"no portal port", [](Params& p) { p.portal_port = 0; }},
  };
  // Each case breaks one field of a valid setup. Examples are a quote, space or brace that could
  // end a quoted name or block in the rule text, a 16-character interface name (one longer than
  // Linux allows), an upper-case table name, and a zero port.
  for (const Case& c : cases) {
    Params p = BaseParams();
    c.change(p);
    EXPECT_NE(Validate(p), "") << c.what;
  }
}

TEST(MergeRanges, JoinsOverlapsAndNeighboursAndDropsInverted) {
  EXPECT_EQ(MergeRanges(std::vector<Ipv4Range>{{Ip(10, 0, 0, 0), Ip(10, 0, 0, 255)},
                                               {Ip(10, 0, 1, 0), Ip(10, 0, 1, 9)},
                                               {Ip(10, 0, 0, 5), Ip(10, 0, 0, 6)},
                                               {Ip(9, 0, 0, 0), Ip(8, 0, 0, 0)},
                                               {Ip(192, 168, 0, 0), Ip(192, 168, 0, 255)}}),
            (std::vector<Ipv4Range>{{Ip(10, 0, 0, 0), Ip(10, 0, 1, 9)},
                                    {Ip(192, 168, 0, 0), Ip(192, 168, 0, 255)}}));
  // 0–19 and 20–20 touch, so they join into 0–20. 23–79 stays separate because 21 and 22 are
  // missing between them.
  EXPECT_EQ(MergeRanges(std::vector<PortRange>{{0, 19}, {81, 65535}, {20, 20}, {23, 79}}),
            (std::vector<PortRange>{{0, 20}, {23, 79}, {81, 65535}}));
  // The top of the range must not wrap when checking for a neighbour.
  EXPECT_EQ(MergeRanges(std::vector<Ipv4Range>{{0xFFFFFF00u, 0xFFFFFFFFu}, {0, 5}}),
            (std::vector<Ipv4Range>{{0, 5}, {0xFFFFFF00u, 0xFFFFFFFFu}}));
}

TEST(FullBatch, PutsEveryStationInTheSetOfItsStanding) {
  Params p = BaseParams();
  p.excluded = {Ip(10, 199, 0, 250)};
  // The free port ranges are given out of order, yet they must come out as two sorted intervals.
  p.free_ports = {{81, 65535}, {0, 79}};
  StationMap st;
  st[Ip(10, 199, 0, 2)] = {StationSet::Passing, std::nullopt, {22, 8080}};
  st[Ip(10, 199, 0, 3)] = {StationSet::Blocked, Mac{2, 0, 0, 0, 0, 3}, {}};
  st[Ip(10, 199, 0, 4)] = {StationSet::MustLogOn, std::nullopt, {}};
  st[Ip(10, 199, 0, 5)] = {StationSet::LoggedOn, std::nullopt, {}};
  st[Ip(10, 199, 0, 6)] = {StationSet::TimeBlocked, std::nullopt, {}};
  st[Ip(10, 199, 0, 7)] = {StationSet::Quarantined, std::nullopt, {}};
  st[Ip(10, 199, 0, 8)] = {StationSet::DomainLogon, std::nullopt, {}};
  // One station per standing, so every standing set can be checked for exactly one member.
  const std::string b = FullBatch(p, st);

  // Replacing the table is one transaction that works whether or not it exists.
  EXPECT_EQ(
      b.rfind("add table inet quellmark\ndelete table inet quellmark\ntable inet quellmark {", 0),
      0u);
  // Each standing has its own named set: MustLogOn goes in logon and DomainLogon goes in domain.
  EXPECT_EQ(SetElements(b, "passing"), Set{"10.199.0.2"});
  EXPECT_EQ(SetElements(b, "blocked"), Set{"10.199.0.3"});
  EXPECT_EQ(SetElements(b, "logon"), Set{"10.199.0.4"});
  EXPECT_EQ(SetElements(b, "loggedon"), Set{"10.199.0.5"});
  EXPECT_EQ(SetElements(b, "timeblocked"), Set{"10.199.0.6"});
  EXPECT_EQ(SetElements(b, "quarantined"), Set{"10.199.0.7"});
  EXPECT_EQ(SetElements(b, "domain"), Set{"10.199.0.8"});
  // Port blocks are address-port pairs joined by " . ", one element per blocked port.
  EXPECT_EQ(SetElements(b, "portblock"), (Set{"10.199.0.2 . 22", "10.199.0.2 . 8080"}));
  EXPECT_EQ(SetElements(b, "excluded"), Set{"10.199.0.250"});
  // Local ranges are written as "start-end" intervals.
  EXPECT_EQ(SetElements(b, "localnets"), Set{"10.199.0.0-10.199.0.255"});
  EXPECT_EQ(SetElements(b, "freeports"), (Set{"0-79", "81-65535"}));
  // hold_by_mac is off in BaseParams, so no MAC is listed even though the blocked station has one.
  EXPECT_EQ(SetElements(b, "heldmac"), Set{}) << "MACs are used only when asked for";
  // Stations are elements, never rules.
  EXPECT_EQ(b.find("10.199.0.3", b.find("chain ")), std::string::npos);
  // Web requests arriving on the LAN interface for a non-local address jump to web_hold.
  EXPECT_NE(b.find("iifname \"lan0\" tcp dport 80 fib daddr type != local jump web_hold"),
            std::string::npos);
  // Port 53 plus the portal and responder ports are accepted in one sorted list.
  EXPECT_NE(b.find("tcp dport { 53, 8080, 8081 } accept"), std::string::npos);
  EXPECT_NE(b.find("redirect to :8081"), std::string::npos);
}

TEST(FullBatch, SettingsSwitchTheirRulesOnAndOff) {
  struct Case {
    const char* what;
    void (*change)(Params&);
    const char* rule;
    bool present;
  } cases[] = {
      {"unknown addresses pass by default", [](Params&) {}, "ip saddr @localnets counter drop",
       false},
      {"unknown addresses held", [](Params& p) { p.hold_unknown = true; },
       "ip saddr @localnets counter drop", true},
      {"unknown web requests answered", [](Params& p) { p.hold_unknown = true; },
       "ip saddr @localnets meta l4proto tcp counter redirect to :8081", true},
      {"replies to unknown addresses held", [](Params& p) { p.hold_unknown = true; },
       "ip daddr @localnets counter drop", true},
      {"foreign sources dropped", [](Params&) {}, "ip saddr != @localnets counter drop", true},
      {"foreign sources let through when asked", [](Params& p) { p.hold_foreign = false; },
       "ip saddr != @localnets", false},
      {"no ranges: nothing counts as foreign", [](Params& p) { p.local.clear(); },
       "ip saddr != @localnets", false},
      {"MAC hold off by default", [](Params&) {}, "ether saddr @heldmac", false},
      {"MAC hold", [](Params& p) { p.hold_by_mac = true; }, "ether saddr @heldmac counter drop",
       true},
      {"IPv6 dropped", [](Params&) {}, "iifname \"lan0\" meta nfproto ipv6 counter drop", true},
      {"IPv6 left alone when asked", [](Params& p) { p.drop_ipv6 = false; }, "nfproto ipv6", false},
  };
  // Each case changes one setting of a valid setup and checks that a given rule's text is present
  // or absent. Together they show the defaults: hold_unknown and hold_by_mac off, hold_foreign and
  // drop_ipv6 on.
  for (const Case& c : cases) {
    Params p = BaseParams();
    c.change(p);
    const std::string b = FullBatch(p, {});
    EXPECT_EQ(b.find(c.rule) != std::string::npos, c.present) << c.what;
  }
}

TEST(FullBatch, SamePortalAndResponderPortIsListedOnce) {
  Params p = BaseParams();
  p.portal_port = 8081;
  // Portal and responder both use 8081, so the accept list has only two entries.
  EXPECT_NE(FullBatch(p, {}).find("tcp dport { 53, 8081 } accept"), std::string::npos);
}

TEST(FullBatch, HeldMacsLeaveOutPassingStationsAndMarkerMacs) {
  Params p = BaseParams();
  p.hold_by_mac = true;
  StationMap st;
  st[Ip(10, 199, 0, 2)] = {StationSet::Blocked, Mac{2, 0, 0, 0, 0, 2}, {}};
  st[Ip(10, 199, 0, 3)] = {StationSet::Passing, Mac{2, 0, 0, 0, 0, 3}, {}};
  st[Ip(10, 199, 0, 4)] = {StationSet::Quarantined, Mac{0x11, 0x11, 0x11, 0x11, 0x11, 0x11}, {}};
  st[Ip(10, 199, 0, 5)] = {StationSet::MustLogOn, Mac{0, 0, 0, 0, 0, 0}, {}};
  st[Ip(10, 199, 0, 6)] = {StationSet::TimeBlocked, std::nullopt, {}};
  // Only the blocked station's MAC is held. The passing station, the all-0x11 and all-zero MACs,
  // and the station with no MAC add nothing.
  EXPECT_EQ(SetElements(FullBatch(p, st), "heldmac"), Set{"02:00:00:00:00:02"});
}

TEST(DeltaBatch, NamesOnlyTheElementsThatChange) {
  Params p = BaseParams();
  p.hold_by_mac = true;
  // Two blocked stations share this MAC, so heldmac holds it once and keeps it while either
  // station is still held.
  const Mac shared{2, 0, 0, 0, 0, 9};
  StationMap before;
  before[Ip(10, 199, 0, 2)] = {StationSet::Passing, std::nullopt, {22, 25}};
  before[Ip(10, 199, 0, 3)] = {StationSet::Blocked, shared, {}};
  before[Ip(10, 199, 0, 4)] = {StationSet::Blocked, shared, {}};
  before[Ip(10, 199, 0, 5)] = {StationSet::MustLogOn, std::nullopt, {}};

  struct Case {
    const char* what;
    void (*change)(StationMap&);
    testing::ElementOps want;
  } cases[] = {
      {"nothing", [](StationMap&) {}, {}},
      {"log on",
       [](StationMap& m) { m[Ip(10, 199, 0, 5)].set = StationSet::LoggedOn; },
       {{{"delete", "logon"}, {"10.199.0.5"}}, {{"add", "loggedon"}, {"10.199.0.5"}}}},
      {"block with ports kept",
       [](StationMap& m) { m[Ip(10, 199, 0, 2)].set = StationSet::Blocked; },
       {{{"delete", "passing"}, {"10.199.0.2"}}, {{"add", "blocked"}, {"10.199.0.2"}}}},
      {"ports change",
       [](StationMap& m) {
         // From {22, 25} to {25, 8080}: 22 is deleted and 8080 added, while 25 is left untouched.
         m[Ip(10, 199, 0, 2)].ports = {25, 8080};
       },
       {{{"delete", "portblock"}, {"10.199.0.2 . 22"}},
        {{"add", "portblock"}, {"10.199.0.2 . 8080"}}}},
      {"new station",
       [](StationMap& m) {
         // A passing station with no MAC adds only its address, with nothing in heldmac.
         m[Ip(10, 199, 0, 9)] = {StationSet::Passing, {}, {}};
       },
       {{{"add", "passing"}, {"10.199.0.9"}}}},
      {"station gone with its ports",
       [](StationMap& m) { m.erase(Ip(10, 199, 0, 2)); },
       {{{"delete", "passing"}, {"10.199.0.2"}},
        {{"delete", "portblock"}, {"10.199.0.2 . 22", "10.199.0.2 . 25"}}}},
      // Two held stations share a MAC: it stays held until neither is.
      {"one of two MAC holders released",
       [](StationMap& m) { m[Ip(10, 199, 0, 3)].set = StationSet::Passing; },
       {{{"delete", "blocked"}, {"10.199.0.3"}}, {{"add", "passing"}, {"10.199.0.3"}}}},
      {"both MAC holders released",
       [](StationMap& m) {
         m[Ip(10, 199, 0, 3)].set = StationSet::Passing;
         // With both holders passing, the shared MAC leaves heldmac in the same batch.
         m[Ip(10, 199, 0, 4)].set = StationSet::Passing;
       },
       {{{"delete", "blocked"}, {"10.199.0.3", "10.199.0.4"}},
        {{"add", "passing"}, {"10.199.0.3", "10.199.0.4"}},
        {{"delete", "heldmac"}, {"02:00:00:00:00:09"}}}},
      {"held station gets a MAC",
       [](StationMap& m) { m[Ip(10, 199, 0, 5)].mac = Mac{2, 0, 0, 0, 0, 5}; },
       {{{"add", "heldmac"}, {"02:00:00:00:00:05"}}}},
  };
  for (const Case& c : cases) {
    // Every case starts from the same before map and compares it with its changed copy.
    StationMap after = before;
    c.change(after);
    const std::string b = DeltaBatch(p, before, after);
    EXPECT_EQ(ParseElementOps(b), c.want) << c.what << "\n" << b;
    if (c.want.empty()) {
      // With nothing to change, the batch must be completely empty, not just free of element
      // lines.
      EXPECT_EQ(b, "") << c.what;
    }
  }
}

TEST(DeltaBatch, DeletesComeBeforeAddsSoAMoveIsOneTransaction) {
  StationMap before{{Ip(10, 199, 0, 2), {StationSet::Passing, {}, {}}}};
  StationMap after{{Ip(10, 199, 0, 2), {StationSet::Blocked, {}, {}}}};
  const std::string b = DeltaBatch(BaseParams(), before, after);
  // A move between sets is written as one delete line followed by one add line, in that order.
  EXPECT_EQ(b,
            "delete element inet quellmark passing { 10.199.0.2 }\n"
            "add element inet quellmark blocked { 10.199.0.2 }\n");
}

}  // namespace
}  // namespace qm::netfence::nft
