// The Options dialog's rules without a screen, on SQLite and PostgreSQL: the range overlap rule,
// each page's buttons and checks, the order of OK's checks, and what OK writes to the settings
// and the protocol rows.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "qm/console/options.h"
#include "qm/db/rows.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;
using Strings = std::vector<std::string>;

// Parses the text through the dialog's own address field, so the tests build addresses the same
// way the dialog reads them.
uint32_t Ip(std::string_view dotted) {
  return AddressField::Parse(dotted).Value();
}

TEST(RangeOverlapsTest, ComparesOctetByOctetWithTheLowerRangesBlock) {
  struct Case {
    const char *added_net, *added_mask, *stored_net, *stored_mask;
    bool overlaps;
  };
  const Case cases[] = {
      {"192.168.1.128", "255.255.255.128", "192.168.1.0", "255.255.255.0", true},
      {"192.168.2.0", "255.255.255.0", "192.168.1.0", "255.255.255.0", false},
      {"192.168.1.0", "255.255.255.0", "192.168.1.0", "255.255.255.0", true},
      // 254 spans no block: the real overlap of these two is not seen.
      {"10.1.0.0", "255.255.0.0", "10.0.0.0", "255.254.0.0", false},
      // The lower range is the new one: its own mask decides.
      {"10.0.0.0", "255.0.0.0", "10.200.0.0", "255.255.0.0", true},
      {"10.0.0.0", "255.255.0.0", "10.200.0.0", "255.255.0.0", false},
      // 0 spans 255, not 256: an octet 255 higher is outside.
      {"10.0.0.0", "255.0.0.0", "10.255.0.0", "255.255.0.0", false},
      {"10.0.0.0", "255.0.0.0", "10.254.0.0", "255.255.0.0", true},
      {"172.16.0.0", "255.240.0.0", "172.31.0.0", "255.255.0.0", true},
      {"172.16.0.0", "255.240.0.0", "172.32.0.0", "255.255.0.0", false},
      {"192.168.1.0", "255.255.255.192", "192.168.1.64", "255.255.255.192", false},
      {"192.168.1.0", "255.255.255.224", "192.168.1.31", "255.255.255.255", true},
  };
  for (const Case& c : cases) {
    const IpRange added{Ip(c.added_net), Ip(c.added_mask)};
    const IpRange stored{Ip(c.stored_net), Ip(c.stored_mask)};
    EXPECT_EQ(RangeOverlaps(added, stored), c.overlaps)
        << c.added_net << "/" << c.added_mask << " against " << c.stored_net << "/"
        << c.stored_mask;
  }
  // MaskBlock gives 256 minus the octet for 128 to 252, 255 instead of 256 for 0, and 0 for 254,
  // 255 and octets that are not mask values such as 1 or 100.
  const std::pair<int, uint32_t> blocks[] = {{0, 255},  {128, 128}, {192, 64}, {224, 32},
                                             {240, 16}, {248, 8},   {252, 4},  {254, 0},
                                             {255, 0},  {1, 0},     {100, 0}};
  for (const auto& [octet, block] : blocks)
    EXPECT_EQ(MaskBlock(static_cast<uint8_t>(octet)), block) << octet;
  EXPECT_TRUE(MaskOctetsValid(Ip("255.255.0.255")));
  EXPECT_FALSE(MaskOctetsValid(Ip("255.255.255.1")));
}

TEST(NumberTextTest, PricesKeepFourSignificantDigitsInFixedForm) {
  // FourDigits keeps four significant digits in fixed form without trailing zeros: 0.123456 gives
  // 0.1235, 12345 gives 12340 and 2.5 stays 2.5.
  const std::pair<double, const char*> stored[] = {
      {0.123456, "0.1235"}, {12345, "12340"}, {1, "1"}, {0.005, "0.005"}, {2.5, "2.5"}, {0, "0"}};
  for (const auto& [v, text] : stored) EXPECT_EQ(FourDigits(v), text) << v;
  // PriceText shows at least two decimals but keeps more when the value has them: 1 gives 1.00,
  // while 0.005 and 0.1235 stay as they are.
  const std::pair<double, const char*> shown[] = {
      {1, "1.00"}, {0.005, "0.005"}, {12.5, "12.50"}, {0.1235, "0.1235"}};
  for (const auto& [v, text] : shown) EXPECT_EQ(PriceText(v), text) << v;
}

TEST(AdapterListTest, CardsThatAreUpComeFirstAndLoopbackLast) {
  std::vector<Adapter> list = {{"lo", "127.0.0.1", true, true},
                               {"eth1", "", false, false},
                               {"eth0", "10.0.0.1", true, false},
                               {"wlan0", "192.168.0.5", true, false}};
  // Cards that are up keep their order and come first, then loopback, then cards that are down, so
  // eth0 stays ahead of wlan0 and eth1 goes last.
  OrderAdapters(list);
  Strings names;
  for (const auto& a : list) names.push_back(a.name);
  EXPECT_EQ(names, (Strings{"eth0", "wlan0", "lo", "eth1"}));
  // This machine's own list: each name once, loopback not before a card that is up.
  const std::vector<Adapter> here = ListAdapters();
  // Set at the first loopback or down card and never cleared, so every card after it must be
  // loopback or down too.
  bool seen_other = false;
  for (size_t i = 0; i < here.size(); ++i) {
    for (size_t j = i + 1; j < here.size(); ++j) EXPECT_NE(here[i].name, here[j].name);
    if (here[i].loopback || !here[i].up) seen_other = true;
    if (seen_other) {
      EXPECT_TRUE(here[i].loopback || !here[i].up) << here[i].name;
    }
  }
}

class OptionsTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    ASSERT_TRUE(f_.database.Run(
        "INSERT INTO users (user_id, username, ip_addr, group_id) VALUES "
        "(1, 'printer', '192.168.1.250', 80), (2, 'desk', '192.168.1.10', 80);"
        // Ids from the database, so that the rows added later get ids of their own.
        "INSERT INTO protocols (proto_name, mon) VALUES ('HTTP', 1);"
        "INSERT INTO protocols (proto_name, mon) VALUES ('FTP', 0);"
        "INSERT INTO ports (proto_id, port_number) SELECT id, 80 FROM protocols WHERE "
        "proto_name = 'HTTP';"
        "INSERT INTO ports (proto_id, port_number) SELECT id, 8080 FROM protocols WHERE "
        "proto_name = 'HTTP';"
        "INSERT INTO ports (proto_id, port_number) SELECT id, 21 FROM protocols WHERE "
        "proto_name = 'FTP'"));
    f_.Start();
    Set("", "timer", "60");
    Set("", "NIC", "eth0");
    Set("", "AuthPort", "8080");
    // Mode 5 opens as a corporate profile with both traffic and time control, per the profile test
    // below.
    Set("DefProfile", "Mode", "5");
    Set("DefProfile", "TrafficLimit", "100");
    Set("DefProfile", "TimeLimit", "8");
    Set("DefProfile", "AccPeriod", "2");
    Set("DefProfile", "AuthReq", "1");
    Set("Price", "trafprice", "0.005");
    SetIp("net0", "192.168.1.0");
    SetIp("mask0", "255.255.255.0");
    SetIp("net1", "10.0.0.0");
    SetIp("mask1", "255.0.0.0");
    SetIp("net2", "172.16.0.0");
    SetIp("mask2", "255.255.0.0");
    // rangenum holds the count of stored ranges, 3 for net0 to net2.
    Set("localip", "rangenum", "3");
    SetIp("exclude0", "192.168.1.1");
  }

  void Set(const char* key, const char* name, const std::string& value) {
    ASSERT_TRUE(f_.settings->SetText(key, name, value));
  }
  void SetIp(const char* name, const char* dotted) {
    ASSERT_TRUE(f_.settings->SetBinary("localip", name, Ip(dotted)));
  }
  // Reloads the store first so values OK has just written are read back; a value that is absent
  // reads as "<missing>".
  std::string Text(const char* key, const char* name) {
    f_.settings->Load();
    return f_.settings->GetText(key, name).value_or("<missing>");
  }
  // Same as Text for an address stored as binary, shown in dotted form.
  std::string Addr(const char* name) {
    f_.settings->Load();
    auto v = f_.settings->GetBinary("localip", name);
    return v ? Dotted(*v) : "<missing>";
  }
  std::unique_ptr<OptionsModel> Open() {
    auto m = std::make_unique<OptionsModel>(
        *f_.ctx, std::vector<Adapter>{{"eth0", "192.168.1.2", true, false},
                                      {"eth1", "10.9.9.9", true, false},
                                      {"lo", "127.0.0.1", true, true}});
    m->Load();
    return m;
  }
  // One row per port, ordered by protocol name and port number; the LEFT JOIN keeps a protocol
  // that has no port as one row with an empty port.
  std::vector<Strings> Protocols() {
    return db::ReadRows(f_.session,
                        "SELECT p.proto_name, p.mon, q.port_number FROM protocols p LEFT JOIN "
                        "ports q ON q.proto_id = p.id ORDER BY p.proto_name, q.port_number",
                        3);
  }

  ConsoleFixture f_{GetParam()};
};

TEST_P(OptionsTest, OpeningShowsTheStoredValues) {
  auto m = Open();
  EXPECT_EQ(m->timer, "60");
  EXPECT_EQ(m->CurrentAdapterText(), "eth0");
  EXPECT_EQ(m->BindAddress(), "192.168.1.2");
  EXPECT_EQ(m->auth_port, "8080");
  // Stored mode 5 opens as corporate with both boxes ticked.
  EXPECT_EQ(m->profile_kind, OptionsModel::kCorporate);
  EXPECT_TRUE(m->traffic_control);
  EXPECT_TRUE(m->time_control);
  EXPECT_EQ(m->acc_period, 2);
  EXPECT_EQ(m->price, "0.005");
  ASSERT_EQ(m->RangeRows().size(), 3u);
  EXPECT_EQ(m->RangeRows()[2].number, "3");
  EXPECT_EQ(m->RangeRows()[2].net, "172.16.0.0");
  EXPECT_EQ(m->Excluded(), std::vector<uint32_t>{Ip("192.168.1.1")});
  ASSERT_EQ(m->Protocols().size(), 2u);
  EXPECT_EQ(m->Protocols()[0].name, "FTP");
  EXPECT_FALSE(m->Protocols()[0].monitored);
  EXPECT_EQ(m->Protocols()[1].ports.size(), 2u);
  // With no curuse stored the currency in use shows as "UN".
  EXPECT_EQ(m->CurrencyInUse(), "UN");

  // Without "AuthPort" the portal's own default is shown.
  f_.settings->Delete("", "AuthPort");
  EXPECT_EQ(Open()->auth_port, "8080");

  // A stored adapter text too long to show.
  Set("", "NIC", std::string(1024, 'n'));
  EXPECT_EQ(Open()->CurrentAdapterText(), "Error!");
  // 1023 characters is still shown in full.
  Set("", "NIC", std::string(1023, 'n'));
  EXPECT_EQ(Open()->CurrentAdapterText(), std::string(1023, 'n'));
}

TEST_P(OptionsTest, TheNetworkPageChecksRangesAndExcludedAddresses) {
  auto m = Open();
  struct Case {
    const char *net, *mask;
    std::string_view message;
  };
  const Case refused[] = {
      {"192.168.5.0", "255.255.255.1", kMsgBadRange},
      {"192.168.5", "255.255.255.0", kMsgBadRange},
      {"192.168.5.0", "255.255..0", kMsgBadRange},
      {"0.0.0.0", "0.0.0.0", kMsgBadRange},
      {"192.168.1.128", "255.255.255.128", kMsgRangeDefined},
      {"10.20.0.0", "255.255.0.0", kMsgRangeDefined},
  };
  for (const Case& c : refused) {
    f_.prompter.shown.clear();
    EXPECT_FALSE(m->AddRange(AddressField::Parse(c.net), AddressField::Parse(c.mask))) << c.net;
    EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(c.message)}) << c.net;
  }
  f_.prompter.shown.clear();
  EXPECT_TRUE(
      m->AddRange(AddressField::Parse("192.168.2.0"), AddressField::Parse("255.255.0.255")));
  EXPECT_TRUE(f_.prompter.shown.empty());
  ASSERT_EQ(m->RangeRows().size(), 4u);

  // Remove without a row, then the second row: the next range takes that free slot.
  m->RemoveRange(std::nullopt);
  EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(kMsgSelectToDelete)});
  m->RemoveRange(1);
  ASSERT_TRUE(m->AddRange(AddressField::Parse("10.0.0.0"), AddressField::Parse("255.255.0.0")));
  Strings nets;
  for (const auto& r : m->RangeRows()) nets.push_back(r.number + " " + r.net);
  // Row numbers are slots: removing row 2 frees that number, and the new range fills it instead of
  // going to the end.
  EXPECT_EQ(nets, (Strings{"1 192.168.1.0", "2 10.0.0.0", "3 172.16.0.0", "4 192.168.2.0"}));

  // Excluded: blank, 0.0.0.0, twice; ten at most; Remove closes the gap.
  f_.prompter.shown.clear();
  EXPECT_FALSE(m->AddExcluded(AddressField{}));
  EXPECT_FALSE(m->AddExcluded(AddressField::Parse("0.0.0.0")));
  EXPECT_FALSE(m->AddExcluded(AddressField::Parse("192.168.1.1")));
  EXPECT_EQ(f_.prompter.Texts(), (Strings{std::string(kMsgEnterIp), std::string(kMsgEnterIp),
                                          std::string(kMsgAlreadyExcluded)}));
  // Adds .2 to .10, nine more after the stored .1, reaching ten.
  for (int i = 2; i <= 10; ++i)
    EXPECT_TRUE(m->AddExcluded(AddressField::Parse("192.168.1." + std::to_string(i))));
  EXPECT_FALSE(m->ExcludedAddEnabled());
  EXPECT_FALSE(m->AddExcluded(AddressField::Parse("192.168.1.11")));
  // Removing the first entry shifts the rest up, so .2 is now first and Add is enabled again.
  m->RemoveExcluded(0);
  EXPECT_TRUE(m->ExcludedAddEnabled());
  EXPECT_EQ(m->Excluded().front(), Ip("192.168.1.2"));
}

TEST_P(OptionsTest, NoMoreRangesThanTheGatewayKeeps) {
  auto m = Open();
  for (int i = 3; i < 29; ++i)
    ASSERT_TRUE(m->AddRange(AddressField::Parse(std::to_string(20 + i) + ".1.0.0"),
                            AddressField::Parse("255.255.0.0")))
        << i;
  EXPECT_FALSE(m->AddRange(AddressField::Parse("11.0.0.0"), AddressField::Parse("255.0.0.0")));
  EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(kMsgRangesFull)});
}

TEST_P(OptionsTest, OkChecksThePagesInOrderAndWritesNothingOnARefusal) {
  // The stored timer before any OK; every refused OK must leave it unchanged.
  const std::string before = Text("", "timer");
  struct Case {
    const char* why;
    std::function<void(OptionsModel&)> setup;
    std::vector<PromptAnswer> answers;
    int page;
    Strings texts;
  };
  // Several cases also break a later page, and each shows a single message: OK stops at the first
  // failing page, in the order general, adapter, portal, profile, tariff.
  const std::vector<Case> cases = {
      {"period below 5",
       [](OptionsModel& m) {
         m.timer = "4";
         m.profile_kind = OptionsModel::kCorporate;
         m.traffic_control = m.time_control = false;
       },
       {},
       kPageGeneral,
       {std::string(kMsgTimerRange)}},
      {"period not a number",
       [](OptionsModel& m) { m.timer = "6x"; },
       {},
       kPageGeneral,
       {std::string(kMsgEnterInteger)}},
      {"other card refused",
       [](OptionsModel& m) {
         m.chosen_adapter = 1;
         m.auth_port = "port";
       },
       {PromptAnswer::No},
       kPageAdapter,
       {std::string(kMsgOtherCard)}},
      {"port not a number after the card",
       [](OptionsModel& m) {
         m.chosen_adapter = 1;
         m.auth_port = "port";
       },
       {PromptAnswer::Yes},
       kPageAuth,
       {std::string(kMsgOtherCard), std::string(kMsgEnterInteger)}},
      {"portal port 0",
       [](OptionsModel& m) { m.auth_port = "0"; },
       {},
       kPageAuth,
       {std::string(kMsgPortRange)}},
      {"portal port beyond 65535",
       [](OptionsModel& m) { m.auth_port = "70000"; },
       {},
       kPageAuth,
       {std::string(kMsgPortRange)}},
      {"corporate without traffic or time",
       [](OptionsModel& m) {
         m.profile_kind = OptionsModel::kCorporate;
         m.traffic_control = m.time_control = false;
         m.price = "cheap";
       },
       {},
       kPageProfile,
       {std::string(kMsgSelectControl)}},
      {"price not a number",
       [](OptionsModel& m) { m.price = "cheap"; },
       {},
       kPageTariff,
       {std::string(kMsgEnterNumber)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto m = Open();
    f_.prompter.shown.clear();
    for (PromptAnswer a : c.answers) f_.prompter.Script({a});
    c.setup(*m);
    // On a refusal Ok returns the page to reopen; on success it returns nullopt.
    EXPECT_EQ(m->Ok(), std::optional<int>(c.page));
    EXPECT_EQ(f_.prompter.Texts(), c.texts);
    EXPECT_EQ(Text("", "timer"), before);
  }
}

TEST_P(OptionsTest, OkWritesEveryPageInItsForm) {
  auto m = Open();
  m->timer = "3600";
  m->chosen_adapter = 1;
  m->identmode = 1;
  m->control_mac = true;
  m->auth_port = "8088";
  m->allow_non_host = true;
  m->profile_kind = OptionsModel::kCorporate;
  m->traffic_control = false;
  // Only the leading number of "250 Mb" is stored.
  m->traffic_limit = "250 Mb";
  m->acc_period = 1;
  m->blocked = true;
  // Stored with four significant digits as 1.235.
  m->price = "1.23456";
  m->RemoveRange(2);  // the last of three
  f_.prompter.Script({PromptAnswer::Yes});
  ASSERT_EQ(m->Ok(), std::nullopt);
  EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(kMsgOtherCard)});

  // AllowNotLogged, AuthReqNew and monitorprotmode are written though the fixture never stored
  // them, and curuse is written as 0 with no currency added.
  const std::pair<const char*, const char*> root[] = {
      {"timer", "3600"},        {"NIC", "eth1"},         {"IdentMode", "1"},    {"ControlMAC", "1"},
      {"AuthPort", "8088"},     {"AllowNotLogged", "0"}, {"AllowNonHost", "1"}, {"AuthReqNew", "0"},
      {"monitorprotmode", "0"}, {"curuse", "0"},
  };
  for (const auto& [name, value] : root) EXPECT_EQ(Text("", name), value) << name;
  // Corporate with time control only is stored as mode 4; the time limit of 8 loaded at opening is
  // written back unchanged.
  const std::pair<const char*, const char*> profile[] = {
      {"Mode", "4"},    {"TrafficLimit", "250"}, {"TimeLimit", "8"},
      {"Blocked", "1"}, {"AccPeriod", "1"},      {"AuthReq", "1"}};
  for (const auto& [name, value] : profile) EXPECT_EQ(Text("DefProfile", name), value) << name;
  EXPECT_EQ(Text("Price", "trafprice"), "1.235");
  EXPECT_EQ(Text("", "currencyname"), "<missing>");
  // Removing the last of three ranges leaves numbers 0 and 1 and "rangenum" 2.
  EXPECT_EQ(Addr("net1"), "10.0.0.0");
  EXPECT_EQ(Addr("mask1"), "255.0.0.0");
  EXPECT_EQ(Addr("net2"), "<missing>");
  EXPECT_EQ(Addr("mask2"), "<missing>");
  EXPECT_EQ(Text("localip", "rangenum"), "2");
  // Ten excluded entries, 0 for the empty ones.
  EXPECT_EQ(Addr("exclude0"), "192.168.1.1");
  EXPECT_EQ(Addr("exclude9"), "0.0.0.0");
  EXPECT_EQ(Addr("exclude10"), "<missing>");

  // A price that "%.2f" would round is shown and stored as it was.
  auto again = Open();
  EXPECT_EQ(again->price, "1.235");
  // OK without edits writes 1.235 back as it was.
  ASSERT_EQ(again->Ok(), std::nullopt);
  EXPECT_EQ(Text("Price", "trafprice"), "1.235");
}

TEST_P(OptionsTest, RangesStoredWithoutRangenumOrWithAGapAreKept) {
  // Written by hand or by another tool: no "rangenum", and number 1 missing.
  f_.settings->Delete("localip", "rangenum");
  f_.settings->Delete("localip", "net1");
  f_.settings->Delete("localip", "mask1");
  // Opening lists the ranges found and skips the missing number 1; OK renumbers them from 0 with
  // no gap.
  auto m = Open();
  Strings nets;
  for (const auto& r : m->RangeRows()) nets.push_back(r.net);
  EXPECT_EQ(nets, (Strings{"192.168.1.0", "172.16.0.0"}));
  ASSERT_EQ(m->Ok(), std::nullopt);
  EXPECT_EQ(Addr("net1"), "172.16.0.0");
  EXPECT_EQ(Addr("net2"), "<missing>");
  EXPECT_EQ(Text("localip", "rangenum"), "2");
}

TEST_P(OptionsTest, AnExcludedAddressAUserHoldsIsAskedAboutAndStoredEitherWay) {
  for (PromptAnswer answer : {PromptAnswer::No, PromptAnswer::Yes}) {
    SCOPED_TRACE(answer == PromptAnswer::Yes ? "Yes" : "No");
    auto m = Open();
    // Added in the first round; stored already in the second, and asked about again.
    if (answer == PromptAnswer::No) {
      ASSERT_TRUE(m->AddExcluded(AddressField::Parse("192.168.1.250")));
    }
    f_.prompter.shown.clear();
    f_.prompter.Script({answer});
    ASSERT_EQ(m->Ok(), std::nullopt);
    EXPECT_EQ(f_.prompter.Texts(), Strings{ExcludedInUseQuestion("192.168.1.250")});
    EXPECT_EQ(Addr("exclude1"), "192.168.1.250");
    const auto users = db::ReadRows(f_.session, "SELECT username FROM users ORDER BY user_id", 1);
    // Yes deletes printer and leaves desk; No keeps both users.
    EXPECT_EQ(users.size(), answer == PromptAnswer::Yes ? 1u : 2u);
    EXPECT_EQ(m->UsersRemoved(), answer == PromptAnswer::Yes);
  }
  EXPECT_EQ(ExcludedInUseQuestion("1.2.3.4"),
            "IP-Address 1.2.3.4 is already in the active database. You can not exclude "
            "IP-addresses that are in the database. Unless you remove this user Quellmark will not "
            "be able to process excluded address. Remove it now?");
}

TEST_P(OptionsTest, ExcludedAddressesBeyondTheTenShownAreKept) {
  // The wizard may store more than ten.
  for (int i = 1; i < 14; ++i)
    SetIp(("exclude" + std::to_string(i)).c_str(), ("10.0.0." + std::to_string(i)).c_str());
  auto m = Open();
  // Fourteen stored, more than the ten the page lets a user add, so Add is off.
  EXPECT_EQ(m->Excluded().size(), 14u);
  EXPECT_FALSE(m->ExcludedAddEnabled());
  m->RemoveExcluded(0);
  ASSERT_EQ(m->Ok(), std::nullopt);
  EXPECT_EQ(Addr("exclude0"), "10.0.0.1");
  EXPECT_EQ(Addr("exclude12"), "10.0.0.13");
  EXPECT_EQ(Addr("exclude13"), "0.0.0.0");
}

TEST_P(OptionsTest, ProtocolsAndPortsAreEditedAndStoredInOrder) {
  const auto ftp_id = [&] {
    return db::ReadRows(f_.session, "SELECT id FROM protocols WHERE proto_name = 'FTP'", 1);
  };
  const auto old_ftp = ftp_id();
  auto m = Open();
  // FTP, HTTP by name.
  f_.prompter.shown.clear();
  // Names are compared after trimming and regardless of case, so "http  " counts as HTTP, while
  // SMTP is stored trimmed at the end of the list.
  EXPECT_FALSE(m->AddProtocol("http  "));
  EXPECT_TRUE(m->AddProtocol("SMTP  "));
  EXPECT_EQ(m->Protocols().back().name, "SMTP");
  m->selected_protocol = 2;
  EXPECT_EQ(m->PortsLabel(), "Ports for SMTP");
  struct PortCase {
    const char* text;
    bool added;
    std::string_view message;
  };
  // Ports 1 to 65535 are accepted once each per protocol; 0 and 65536 are out of range and a
  // non-number asks for an integer.
  const PortCase ports[] = {
      {"25", true, ""},
      {"25", false, kMsgPortListed},
      {"65536", false, kMsgPortRange},
      {"0", false, kMsgPortRange},
      {"587", true, ""},
      {"x", false, kMsgEnterInteger},
      {"65535", true, ""},
  };
  for (const PortCase& c : ports) {
    f_.prompter.shown.clear();
    EXPECT_EQ(m->AddPort(c.text), c.added) << c.text;
    EXPECT_EQ(f_.prompter.Texts(), c.message.empty() ? Strings{} : Strings{std::string(c.message)})
        << c.text;
  }
  m->RemovePort(2);  // 65535, never stored
  // HTTP: port 8080 removed and added again; FTP removed and added again under its name.
  m->selected_protocol = 1;
  m->RemovePort(1);
  ASSERT_TRUE(m->AddPort("8080"));
  ASSERT_TRUE(m->AddPort("443"));
  m->selected_protocol = 0;
  // With FTP gone, HTTP and SMTP move to 0 and 1, and the FTP added again takes index 2.
  m->RemoveProtocol();
  ASSERT_TRUE(m->AddProtocol("FTP"));
  m->selected_protocol = 2;
  ASSERT_TRUE(m->AddPort("2121"));
  ASSERT_EQ(m->Ok(), std::nullopt);

  // FTP keeps only 2121 because its old port 21 went with the removed row, and the protocols added
  // here are stored as monitored.
  EXPECT_EQ(Protocols(), (std::vector<Strings>{{"FTP", "1", "2121"},
                                               {"HTTP", "1", "80"},
                                               {"HTTP", "1", "443"},
                                               {"HTTP", "1", "8080"},
                                               {"SMTP", "1", "25"},
                                               {"SMTP", "1", "587"}}));
  // The old FTP row went: the new one has another id.
  EXPECT_EQ(ftp_id().size(), 1u);
  EXPECT_NE(ftp_id(), old_ftp);
}

TEST_P(OptionsTest, MonitoredProtocolsAskOnlyWhenSpecifiedProtocolsAreNone) {
  auto m = Open();
  {
    OptionsModel::MonitoredDialog d(*m);
    // No monitorprotmode was stored, so the dialog opens in mode 0 with the list disabled; mode 3
    // enables it.
    EXPECT_EQ(d.mode, 0);
    EXPECT_FALSE(d.ListEnabled());
    ASSERT_EQ(d.rows.size(), 2u);
    // A protocol's ports are joined with ", " in their stored order.
    EXPECT_EQ(d.rows[1].ports, "80, 8080");
    EXPECT_FALSE(d.rows[0].ticked);
    EXPECT_TRUE(d.rows[1].ticked);
    d.mode = 3;
    d.rows[1].ticked = false;
    EXPECT_TRUE(d.ListEnabled());
    // Mode 3 with nothing ticked is accepted without a question.
    EXPECT_TRUE(d.Ok());
    EXPECT_TRUE(f_.prompter.shown.empty());
  }
  {
    OptionsModel::MonitoredDialog d(*m);
    d.mode = 2;
    // Mode 2 with no protocol ticked asks; answering No refuses and leaves the model at the mode 3
    // the first dialog set.
    f_.prompter.Script({PromptAnswer::No});
    EXPECT_FALSE(d.Ok());
    EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(kMsgNoProtocolTicked)});
    EXPECT_EQ(m->monitor_mode, 3);
    d.rows[0].ticked = true;
    // With FTP ticked mode 2 is accepted, and on OK the ticks reach the protocol rows: FTP
    // monitored, HTTP not.
    EXPECT_TRUE(d.Ok());
  }
  ASSERT_EQ(m->Ok(), std::nullopt);
  EXPECT_EQ(Text("", "monitorprotmode"), "2");
  EXPECT_EQ(
      db::ReadRows(f_.session, "SELECT proto_name, mon FROM protocols ORDER BY proto_name", 2),
      (std::vector<Strings>{{"FTP", "1"}, {"HTTP", "0"}}));
}

TEST_P(OptionsTest, TheSecondCurrency) {
  auto m = Open();
  EXPECT_TRUE(m->CurrencyAddEnabled());
  // Set on the base row while there is no second currency announces none.
  m->SetCurrency(0);
  EXPECT_EQ(m->CurUse(), 0);
  CurrencyDialog add;
  add.symbol = "";
  EXPECT_FALSE(add.Ok(f_.prompter));
  add.symbol = "eur";
  add.title = "Euro currency";
  add.rate = "0.9123456";
  auto c = add.Ok(f_.prompter);
  ASSERT_TRUE(c);
  m->AddCurrency(*c);
  // A currency that is added is defined but not in use, curuse 1; only one second currency fits,
  // so Add is disabled.
  EXPECT_EQ(m->CurUse(), 1);
  EXPECT_FALSE(m->CurrencyAddEnabled());
  ASSERT_EQ(m->CurrencyRows().size(), 2u);
  // The symbol is upper-cased, the name cut to ten characters and the rate kept to four
  // significant digits.
  EXPECT_EQ(m->CurrencyRows()[1].symbol, "EUR");
  EXPECT_EQ(m->CurrencyRows()[1].name, "Euro curre");
  EXPECT_EQ(m->CurrencyRows()[1].rate, "0.9123");

  // Removing the base row, editing without a row or on the base row, and setting without a row
  // each show one message, checked together below.
  m->RemoveCurrency(0);
  EXPECT_FALSE(m->EditCurrency(std::nullopt));
  EXPECT_FALSE(m->EditCurrency(0));
  m->SetCurrency(std::nullopt);
  EXPECT_EQ(f_.prompter.Texts(), (Strings{std::string(kMsgEnterSymbol), std::string(kMsgDeleteBase),
                                          std::string(kMsgSelectEdit), std::string(kMsgEditBase),
                                          std::string(kMsgSelectSet)}));
  auto edit = m->EditCurrency(1);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->rate, "0.9123");
  // Set on the currency's row puts it in use, which OK stores as curuse 2.
  m->SetCurrency(1);
  EXPECT_EQ(m->CurrencyInUse(), "EUR");
  ASSERT_EQ(m->Ok(), std::nullopt);
  EXPECT_EQ(Text("", "curuse"), "2");
  EXPECT_EQ(Text("", "currencysymbol"), "EUR");
  EXPECT_EQ(Text("", "currencyname"), "Euro curre");
  EXPECT_EQ(Text("", "currencyrate"), "0.9123");

  // Removing it stores "0" and leaves the old values.
  auto again = Open();
  EXPECT_EQ(again->CurrencyInUse(), "EUR");
  again->RemoveCurrency(1);
  // With the currency removed, "UN" is shown again for base units.
  EXPECT_EQ(again->CurrencyInUse(), "UN");
  ASSERT_EQ(again->Ok(), std::nullopt);
  EXPECT_EQ(Text("", "curuse"), "0");
  EXPECT_EQ(Text("", "currencysymbol"), "EUR");
}

TEST_P(OptionsTest, TheProfilePageShowsEachModeAndEnablesItsFields) {
  // Stored mode against the kind and the two boxes: 1 is traffic only, 4 time only, 5 both; 0 is
  // no control and 2 is provider.
  const std::tuple<const char*, int, bool, bool> modes[] = {
      {"0", OptionsModel::kNoControl, false, false},
      {"1", OptionsModel::kCorporate, true, false},
      {"4", OptionsModel::kCorporate, false, true},
      {"5", OptionsModel::kCorporate, true, true},
      {"2", OptionsModel::kProvider, false, false}};
  for (const auto& [stored, kind, traffic, time] : modes) {
    Set("DefProfile", "Mode", stored);
    auto m = Open();
    EXPECT_EQ(m->profile_kind, kind) << stored;
    EXPECT_EQ(m->traffic_control, traffic) << stored;
    EXPECT_EQ(m->time_control, time) << stored;
    EXPECT_EQ(m->ProfileLimitsEnabled(), kind != OptionsModel::kNoControl);
    EXPECT_EQ(m->ProfileBoxesEnabled(), kind == OptionsModel::kCorporate);
    // OK without changes writes the same mode back.
    ASSERT_EQ(m->Ok(), std::nullopt);
    EXPECT_EQ(Text("DefProfile", "Mode"), stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Db, OptionsTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::console
