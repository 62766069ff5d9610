// The setup wizard's rules without a screen, on SQLite and PostgreSQL: each page's buttons and
// messages, the protocol states, and what Finish writes to the settings and the protocol rows.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "qm/console/setup_wizard.h"
#include "qm/db/rows.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;
using Strings = std::vector<std::string>;

// Goes through AddressField::Parse and Value(), the same path the wizard uses for typed text, so
// stored settings and expected values share one encoding.
uint32_t Ip(std::string_view dotted) {
  return AddressField::Parse(dotted).Value();
}

// Runs once per database backend. Each test gets its own ConsoleFixture, so rows and settings
// written by one test never reach another.
class SetupWizardTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Protocols go in as C, A, B. Because MonitoredList, PortRows and Table are expected in A, B, C
  // order, the model must order them by name, not by row id. A starts unmonitored with port 70; B
  // has 80 and 81; C has 21.
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    // A is not monitored; B and C are.
    ASSERT_TRUE(f_.database.Run(
        "INSERT INTO protocols (proto_name, mon) VALUES ('C', 1);"
        "INSERT INTO protocols (proto_name, mon) VALUES ('A', 0);"
        "INSERT INTO protocols (proto_name, mon) VALUES ('B', 1);"
        "INSERT INTO ports (proto_id, port_number) SELECT id, 70 FROM protocols WHERE "
        "proto_name = 'A';"
        "INSERT INTO ports (proto_id, port_number) SELECT id, 80 FROM protocols WHERE "
        "proto_name = 'B';"
        "INSERT INTO ports (proto_id, port_number) SELECT id, 81 FROM protocols WHERE "
        "proto_name = 'B';"
        "INSERT INTO ports (proto_id, port_number) SELECT id, 21 FROM protocols WHERE "
        "proto_name = 'C'"));
    // Settings are written after Start through f_.settings. Each Open() then reads them anew with
    // Load().
    f_.Start();
    SetIp("net0", "192.168.1.0");
    SetIp("mask0", "255.255.255.0");
    SetIp("net1", "10.0.0.0");
    SetIp("mask1", "255.0.0.0");
    SetIp("net2", "172.16.0.0");
    SetIp("mask2", "255.255.0.0");
    // rangenum says how many netN/maskN pairs count. Here it is 3, matching net0..net2, and the
    // full-places test expects 29 once 26 more are added.
    ASSERT_TRUE(f_.settings->SetText("localip", "rangenum", "3"));
    SetIp("exclude0", "192.168.1.1");
    SetIp("exclude1", "192.168.1.2");
    // Mode 2 is one of the modes (2 and 3) that show the ports page and enable the protocol
    // controls.
    ASSERT_TRUE(f_.settings->SetText("", "monitorprotmode", "2"));
    ASSERT_TRUE(f_.settings->SetText("", "IdentMode", "1"));
  }

  void SetIp(const std::string& name, const char* dotted) {
    ASSERT_TRUE(f_.settings->SetBinary("localip", name, Ip(dotted)));
  }
  // Reloads before reading so values written by the model's Finish are seen. A key that is absent
  // reads as "<missing>".
  std::string Text(const char* key, const char* name) {
    f_.settings->Load();
    return f_.settings->GetText(key, name).value_or("<missing>");
  }
  // Also reloads first, then turns the stored binary back into dotted text.
  std::string Addr(const std::string& name) {
    f_.settings->Load();
    auto v = f_.settings->GetBinary("localip", name);
    return v ? Dotted(*v) : "<missing>";
  }
  // A new model on the shared context, with every page loaded, as when the wizard opens.
  std::unique_ptr<SetupWizardModel> Open() {
    auto m = std::make_unique<SetupWizardModel>(*f_.ctx);
    m->Load();
    return m;
  }
  // Flattens each row to "name: ports", using the model's own joined port text, e.g. "B: 80, 81".
  Strings PortRows(const SetupWizardModel& m) {
    Strings out;
    for (const auto& r : m.PortRows()) out.push_back(r.name + ": " + r.ports);
    return out;
  }
  // name mon ports, by name.
  Strings Stored() {
    Strings out;
    for (const auto& r : db::ReadRows(f_.session,
                                      "SELECT p.proto_name, p.mon, q.port_number FROM protocols "
                                      "p LEFT JOIN ports q ON q.proto_id = p.id ORDER BY "
                                      "p.proto_name, q.port_number",
                                      3))
      out.push_back(r[0] + " " + r[1] + " " + r[2]);
    return out;
  }
  // Returns the prompter's messages and clears them, so each check sees only what was told since
  // the last call.
  Strings Told() {
    Strings t = f_.prompter.Texts();
    f_.prompter.shown.clear();
    return t;
  }

  ConsoleFixture f_{GetParam()};
};

TEST_P(SetupWizardTest, OpeningLoadsEveryPage) {
  auto m = Open();
  ASSERT_EQ(m->Ranges().size(), 3u);
  EXPECT_EQ(m->Ranges()[2], (IpRange{Ip("172.16.0.0"), Ip("255.255.0.0")}));
  EXPECT_TRUE(m->use_proxy);
  EXPECT_EQ(m->Proxies(), (std::vector<uint32_t>{Ip("192.168.1.1"), Ip("192.168.1.2")}));
  EXPECT_EQ(m->monitor_mode, 2);
  EXPECT_TRUE(m->ProtocolControlsEnabled());
  EXPECT_EQ(m->identmode, 1);
  EXPECT_FALSE(m->ProtocolsChanged());
  // With A not monitored, B and C monitored: two rows, each with its own ports.
  EXPECT_EQ(m->MonitoredList(), (Strings{"B", "C"}));
  EXPECT_EQ(PortRows(*m), (Strings{"B: 80, 81", "C: 21"}));

  // Captions and help topics are looked up by page number: page 1 gives topic 29, page 7 gives
  // topic 35.
  EXPECT_EQ(SetupWizardModel::Caption(1), "Setup Wizard - Welcome");
  EXPECT_EQ(SetupWizardModel::Caption(5), "Setup Wizard - TCP/IP ports");
  EXPECT_EQ(SetupWizardModel::HelpTopic(1), 29);
  EXPECT_EQ(SetupWizardModel::HelpTopic(7), 35);

  // Without proxies the box starts clear.
  f_.settings->Delete("localip", "exclude0");
  // Only exclude0 is removed and exclude1 stays, yet use_proxy starts false. The box therefore
  // depends on the first slot being present.
  EXPECT_FALSE(Open()->use_proxy);
}

TEST_P(SetupWizardTest, TheModeDecidesWhetherThePortsPageIsShown) {
  auto m = Open();
  // Pairs of mode and whether the ports page is skipped. Modes 0 and 1 skip it and disable the
  // protocol controls; modes 2 and 3 do neither.
  const std::pair<int, bool> modes[] = {{0, true}, {1, true}, {2, false}, {3, false}};
  for (const auto& [mode, skips] : modes) {
    m->monitor_mode = mode;
    EXPECT_EQ(m->SkipsPorts(), skips) << mode;
    EXPECT_EQ(m->ProtocolControlsEnabled(), !skips) << mode;
  }
}

TEST_P(SetupWizardTest, LocalAndProxyPagesRefuseIncompleteAndZeroAddresses) {
  auto m = Open();
  EXPECT_FALSE(m->AddRange(AddressField::Parse("192.168.7"), AddressField::Parse("255.255.255.0")));
  EXPECT_FALSE(m->AddRange(AddressField::Parse("192.168.7.0"), AddressField{}));
  // 0.0.0.0 marks a free place: stored, it would end the list.
  EXPECT_FALSE(m->AddRange(AddressField::Parse("0.0.0.0"), AddressField::Parse("0.0.0.0")));
  // Each of the three refusals tells kMsgWrongRange once.
  EXPECT_EQ(Told(), Strings(3, std::string(kMsgWrongRange)));
  // No check of the mask nor of overlaps here.
  EXPECT_TRUE(m->AddRange(AddressField::Parse("192.168.1.0"), AddressField::Parse("1.2.3.4")));
  m->DeleteRange(std::nullopt);
  EXPECT_EQ(Told(), Strings{std::string(kMsgSelectItem)});
  // Deleting the first moves the others up.
  m->DeleteRange(0);
  ASSERT_EQ(m->Ranges().size(), 3u);
  EXPECT_EQ(m->Ranges()[0].net, Ip("10.0.0.0"));

  // An address with an empty part is refused, just as an incomplete one is on the local page.
  EXPECT_FALSE(m->AddProxy(AddressField::Parse("10.1..1")));
  EXPECT_FALSE(m->AddProxy(AddressField::Parse("0.0.0.0")));
  EXPECT_EQ(Told(), Strings(2, std::string(kMsgWrongProxy)));
  EXPECT_TRUE(m->AddProxy(AddressField::Parse("192.168.1.1")));  // listed twice: no check
  // Unlike DeleteRange, deleting with no selection tells nothing.
  m->DeleteProxy(std::nullopt);
  EXPECT_TRUE(Told().empty());
  m->DeleteProxy(0);
  // The list [.1, .2, .1] minus its first entry leaves [.2, .1].
  EXPECT_EQ(m->Proxies(), (std::vector<uint32_t>{Ip("192.168.1.2"), Ip("192.168.1.1")}));
}

TEST_P(SetupWizardTest, FullPlacesAreToldNotLost) {
  auto m = Open();
  for (int i = 3; i < 29; ++i)
    ASSERT_TRUE(m->AddRange(AddressField::Parse(std::to_string(20 + i) + ".0.0.0"),
                            AddressField::Parse("255.0.0.0")));
  // The Add button stays enabled when every place is used. The refusal comes as a message instead.
  EXPECT_TRUE(m->RangeAddEnabled());
  EXPECT_FALSE(m->AddRange(AddressField::Parse("99.0.0.0"), AddressField::Parse("255.0.0.0")));
  for (int i = 2; i < 30; ++i)
    ASSERT_TRUE(m->AddProxy(AddressField::Parse("10.0.0." + std::to_string(i))));
  EXPECT_FALSE(m->AddProxy(AddressField::Parse("10.0.1.1")));
  EXPECT_EQ(Told(), (Strings{std::string(kMsgRangesFull), std::string(kMsgProxiesFull)}));
  m->Finish();
  EXPECT_EQ(Text("localip", "rangenum"), "29");
  EXPECT_EQ(Addr("net28"), "48.0.0.0");
  EXPECT_EQ(Addr("exclude29"), "10.0.0.29");
}

TEST_P(SetupWizardTest, ProtocolStatesFollowAddAndDelete) {
  auto m = Open();
  EXPECT_FALSE(m->AddProtocol(""));
  EXPECT_EQ(Told(), Strings{std::string(kMsgEnterProtocol)});
  // Shown already, whatever the case.
  EXPECT_TRUE(m->AddProtocol("b"));
  EXPECT_EQ(Told(), Strings{std::string(kMsgProtocolExists)});
  EXPECT_FALSE(m->ProtocolsChanged());
  // Stored but not monitored: monitored again.
  EXPECT_TRUE(m->AddProtocol("a"));
  EXPECT_TRUE(Told().empty());
  EXPECT_TRUE(m->ProtocolsChanged());
  EXPECT_EQ(m->MonitoredList(), (Strings{"A", "B", "C"}));
  // New, then gone again without a trace.
  EXPECT_TRUE(m->AddProtocol("SMTP"));
  EXPECT_EQ(m->Table().back().state, kProtoAdded);
  // A protocol added in this session leaves the table entirely when deleted, so the table is back
  // to three entries.
  m->DeleteProtocol(std::string("SMTP"));
  EXPECT_EQ(m->Table().size(), 3u);
  // Stored: taken off the list but kept in the table.
  m->DeleteProtocol(std::string("B"));
  m->DeleteProtocol(std::nullopt);
  EXPECT_EQ(Told(), Strings{std::string(kMsgSelectItem)});
  EXPECT_EQ(m->MonitoredList(), (Strings{"A", "C"}));
  std::vector<int> states;
  for (const auto& p : m->Table()) states.push_back(p.state);
  EXPECT_EQ(states, (std::vector<int>{kProtoMonitorAgain, kProtoTakenOff, kProtoUnchanged}));

  m->Finish();
  // Finish keeps B's ports with mon 0. SMTP was added and removed again, so nothing of it is
  // stored.
  EXPECT_EQ(Stored(), (Strings{"A 1 70", "B 0 80", "B 0 81", "C 1 21"}));
}

TEST_P(SetupWizardTest, ThePortsPageChecksEveryProtocolInItsOrder) {
  auto m = Open();
  // Rows: B, C. Port 70 is A's, which is not shown.
  EXPECT_FALSE(m->AddPort("70", 0));
  EXPECT_EQ(Told(), Strings{std::string(kMsgPortDefined)});
  // With both fields missing, both messages come, protocol first and then port.
  EXPECT_FALSE(m->AddPort("", std::nullopt));
  EXPECT_EQ(Told(), (Strings{std::string(kMsgSelectProtocol), std::string(kMsgEnterPort)}));
  EXPECT_FALSE(m->AddPort("443", std::nullopt));
  EXPECT_EQ(Told(), Strings{std::string(kMsgSelectProtocol)});
  EXPECT_FALSE(m->AddPort("", 1));
  EXPECT_EQ(Told(), Strings{std::string(kMsgEnterPort)});
  // Not a port: 0 would end the list, 65536 is none.
  for (const char* text : {"0", "abc", "65536", "123456789"}) {
    EXPECT_FALSE(m->AddPort(text, 1)) << text;
    EXPECT_EQ(Told(), Strings{std::string(kMsgWizardPortRange)}) << text;
  }
  // None of the refused additions counts as a change.
  EXPECT_FALSE(m->ProtocolsChanged());
  // The leading number is taken and the trailing text ignored, so 443 is added.
  EXPECT_TRUE(m->AddPort("443 (https)", 1));
  EXPECT_TRUE(m->AddPort("65535", 1));
  EXPECT_EQ(PortRows(*m), (Strings{"B: 80, 81", "C: 21, 443, 65535"}));

  EXPECT_FALSE(m->DeletePort("9999", 0));
  EXPECT_EQ(Told(), Strings{std::string(kMsgNoSuchPort)});
  EXPECT_FALSE(m->DeletePort("80", std::nullopt));
  EXPECT_EQ(Told(), Strings{std::string(kMsgSelectProtocol)});
  // An empty port is told as both unknown and missing, in that order.
  EXPECT_FALSE(m->DeletePort("", 0));
  EXPECT_EQ(Told(), (Strings{std::string(kMsgNoSuchPort), std::string(kMsgEnterPort)}));
  EXPECT_TRUE(m->DeletePort("80", 0));
  EXPECT_EQ(PortRows(*m), (Strings{"B: 81", "C: 21, 443, 65535"}));
  m->Finish();
  // A stays unmonitored with 70. B loses 80, and C's new ports are stored under mon 1.
  EXPECT_EQ(Stored(), (Strings{"A 0 70", "B 1 81", "C 1 21", "C 1 443", "C 1 65535"}));
}

TEST_P(SetupWizardTest, AddedProtocolsAreStoredMonitoredWithTheirRemainingPorts) {
  auto m = Open();
  ASSERT_TRUE(m->AddProtocol("SMTP"));
  // SMTP sorts after B and C, so it is the last row.
  const size_t row = m->PortRows().size() - 1;
  ASSERT_TRUE(m->AddPort("25", row));
  ASSERT_TRUE(m->AddPort("587", row));
  ASSERT_TRUE(m->DeletePort("25", row));
  // A port change on an added protocol keeps the kProtoAdded state.
  EXPECT_EQ(m->Table().back().state, kProtoAdded);
  m->Finish();
  EXPECT_EQ(Stored(), (Strings{"A 0 70", "B 1 80", "B 1 81", "C 1 21", "SMTP 1 587"}));
}

TEST_P(SetupWizardTest, MonitoredAgainThenNewPortsStoresBoth) {
  auto m = Open();
  ASSERT_TRUE(m->AddProtocol("A"));
  ASSERT_TRUE(m->AddPort("71", 0));  // rows: A, B, C
  // Rows are A, B, C, so row 0 is A. Adding a port turns its state from monitored-again into
  // kProtoPortsChanged, yet Finish still stores mon 1 with both ports.
  EXPECT_EQ(m->Table()[0].state, kProtoPortsChanged);
  // And the other way round: B's ports changed, then taken off the list.
  ASSERT_TRUE(m->AddPort("82", 1));
  m->DeleteProtocol(std::string("B"));
  m->Finish();
  EXPECT_EQ(Stored(), (Strings{"A 1 70", "A 1 71", "B 0 80", "B 0 81", "B 0 82", "C 1 21"}));
}

TEST_P(SetupWizardTest, FinishWritesTheSettingsAndNothingElseUntouched) {
  auto m = Open();
  const Strings before = Stored();
  m->DeleteRange(1);
  m->monitor_mode = 1;
  m->identmode = 2;
  m->Finish();
  // No protocol changed, so the protocol rows stay as they were.
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(Addr("net0"), "192.168.1.0");
  EXPECT_EQ(Addr("net1"), "172.16.0.0");
  EXPECT_EQ(Addr("mask1"), "255.255.0.0");
  EXPECT_EQ(Addr("net2"), "<missing>");
  EXPECT_EQ(Addr("mask2"), "<missing>");
  EXPECT_EQ(Text("localip", "rangenum"), "2");
  EXPECT_EQ(Addr("exclude1"), "192.168.1.2");
  EXPECT_EQ(Text("", "monitorprotmode"), "1");
  EXPECT_EQ(Text("", "identmode"), "2");

  // The box cleared: every stored address goes, whatever the list held.
  SetIp("exclude2", "192.168.1.3");
  SetIp("exclude4", "192.168.1.5");  // after a gap
  auto again = Open();
  // With the box cleared, Finish removes exclude0..exclude4. That includes exclude4, which lies
  // past the gap at exclude3.
  again->use_proxy = false;
  again->Finish();
  for (int n = 0; n < 5; ++n) EXPECT_EQ(Addr("exclude" + std::to_string(n)), "<missing>") << n;
}

TEST_P(SetupWizardTest, FinishOnAFreshSettingsFileWritesEverything) {
  // A first start: no "localip" key yet.
  f_.settings->DeleteKey("localip");
  auto m = Open();
  EXPECT_TRUE(m->Ranges().empty());
  EXPECT_FALSE(m->use_proxy);
  ASSERT_TRUE(
      m->AddRange(AddressField::Parse("192.168.50.0"), AddressField::Parse("255.255.255.0")));
  m->use_proxy = true;
  ASSERT_TRUE(m->AddProxy(AddressField::Parse("192.168.50.1")));
  m->Finish();
  EXPECT_EQ(Addr("net0"), "192.168.50.0");
  EXPECT_EQ(Text("localip", "rangenum"), "1");
  EXPECT_EQ(Addr("exclude0"), "192.168.50.1");
}

// Every test runs once for each backend AvailableBackends reports, named by QM_DB_BACKEND_NAME.
INSTANTIATE_TEST_SUITE_P(Db, SetupWizardTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::console
