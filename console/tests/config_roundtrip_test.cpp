// What the console's configuration windows write is what the gateway reads: Options and the setup
// wizard saved, then the gateway's configuration load; logins written by the login manager, then
// the gateway's logon check, told of each change through the gateway's own RemoteAdmin.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "console_fixture.h"
#include "qm/console/login_manager.h"
#include "qm/console/options.h"
#include "qm/console/setup_wizard.h"
#include "qm/gw/config.h"
#include "qm/gw/control.h"
#include "qm/netfence/layout.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;
namespace access = control::access;

// Both asserts tie the console's list limits to the gateway's netfence limits, so the build fails
// if the console could save more ranges or exclusions than the gateway can load.
static_assert(kGatewayRanges == static_cast<size_t>(netfence::kMaxLoadedRanges));
static_assert(kGatewayExcludes == static_cast<size_t>(netfence::kExcludes));

// Turns a dotted address into the 32-bit value that SettingsStore::SetBinary stores, as the
// Options and the wizard do for "localip" entries.
uint32_t Ip(std::string_view dotted) {
  return AddressField::Parse(dotted).Value();
}

// Neighbour table that has no MAC for any address, so the gateway control finds no hardware
// address for a caller.
class NoNeighbours : public net::NeighbourTable {
 public:
  std::optional<net::MacAddress> Lookup(std::string_view) const override { return std::nullopt; }
};

// Resolver that finds no name for any address, so the logon check works from the IP alone.
class NoNames : public control::HostResolver {
 public:
  std::optional<std::string> ResolveIPv4(std::string_view) const override { return std::nullopt; }
};

// The console's link to the gateway, in-process.
class InProcessAdmin : public control::IRemoteAdmin {
 public:
  // Holds a reference only: the GatewayControl it wraps must outlive it, which holds because
  // gw_control_ is released in TearDown, after the test body.
  explicit InProcessAdmin(control::IRemoteAdmin& gateway) : gw_(gateway) {}
  // Each call goes straight to the gateway control. The console's notifications (UpdateLogin after
  // a login is saved) therefore reach the gateway at once, and the logon checks right after Save
  // see the change.
  control::CallResult BlockUser(int32_t id) override { return gw_.BlockUser(id); }
  control::CallResult UnBlockUser(int32_t id) override { return gw_.UnBlockUser(id); }
  control::CallResult ReloadUserConf(int32_t id) override { return gw_.ReloadUserConf(id); }
  control::CallResult UpdateLogin(std::string_view login) override {
    return gw_.UpdateLogin(login);
  }
  control::CallResult UpdateUserParam(int32_t id) override { return gw_.UpdateUserParam(id); }

 private:
  control::IRemoteAdmin& gw_;
};

class ConfigRoundTripTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // Every later step writes to this database, so a fixture that failed to open it stops the test
    // here.
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    // The gateway finds no credentials file of its own there and connects without one.
    setenv("QUELLMARK_ETC", f_.dir.c_str(), 1);
    gw_session_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(f_.database.Run(
        "INSERT INTO users (user_id, username, ip_addr, mac_addr, group_id, monitored) VALUES "
        "(1, 'desk', '192.168.0.10', '00AA00000001', 80, 1);"
        "INSERT INTO protocols (proto_name, mon) VALUES ('Web', 1);"
        "INSERT INTO protocols (proto_name, mon) VALUES ('Mail', 0);"
        "INSERT INTO ports (proto_id, port_number) SELECT id, 443 FROM protocols WHERE "
        "proto_name = 'Web';"
        "INSERT INTO ports (proto_id, port_number) SELECT id, 25 FROM protocols WHERE "
        "proto_name = 'Mail'"));
  }
  void TearDown() override {
    // The control was built over gw_session_ and tables_, so it goes first, before the session it
    // uses is disconnected.
    gw_control_.reset();
    gw_session_.Disconnect();
  }

  // The gateway's start: its own store over the same file.
  bool LoadGateway() {
    // A second store opened on the same file, so the gateway sees only what the console saved to
    // disk and nothing left in the console's own in-memory store.
    gw_settings_ = std::make_unique<SettingsStore>(f_.settings->Path());
    gw_settings_->Load();
    // Any connection from an earlier load is dropped, so each load connects again with what the
    // settings now hold.
    gw_session_.Disconnect();
    return gw::LoadConfiguration(*gw_settings_, events_, gw_session_, *tables_, config_,
                                 std::chrono::milliseconds(0));
  }
  uint32_t Cell(const std::string& ip) {
    // Looks up the slot under the table lock, as the gateway does.
    gw::TableLock lk(tables_->Lock());
    return tables_->LookupSlot(ip);
  }
  std::vector<std::string> LoadedRanges() {
    std::vector<std::string> out;
    for (const auto& r : tables_->ranges) {
      if (r.net[0] == 0) break;
      out.push_back(Dotted(netfence::ToValue(r.net)) + "/" + Dotted(netfence::ToValue(r.mask)));
    }
    return out;
  }
  std::vector<int> MonitoredPorts(std::initializer_list<int> ports) {
    std::vector<int> out;
    // Keeps, in the order given, those of the ports whose flag is set in the gateway's port table;
    // the port is used directly as the index.
    for (int p : ports)
      if (tables_->monitored_ports[static_cast<size_t>(p)]) out.push_back(p);
    return out;
  }

  // Each test gets a fresh fixture on the backend given by the test parameter.
  ConsoleFixture f_{GetParam()};
  std::unique_ptr<SettingsStore> gw_settings_;
  MemoryEventLog events_;
  db::DbSession gw_session_{db::SessionRole::Gateway};
  // Fresh gateway tables for each test, filled only by LoadGateway.
  std::unique_ptr<gw::GatewayTables> tables_ = gw::GatewayTables::Create();
  gw::GatewayConfig config_;
  std::unique_ptr<gw::GatewayControl> gw_control_;
};

TEST_P(ConfigRoundTripTest, OptionsSavedAreWhatTheGatewayLoads) {
  f_.Start();
  // One adapter is offered, "lan0"; chosen_adapter 0 below picks it, which is why the gateway's
  // nic reads "lan0".
  OptionsModel m(*f_.ctx, {{"lan0", "192.168.0.1", true, false}});
  m.Load();
  // The timer is entered in seconds and the gateway holds milliseconds: "30" becomes 30000.
  m.timer = "30";
  m.chosen_adapter = 0;
  m.identmode = 1;
  m.control_mac = true;
  m.auth_port = "8081";
  m.auth_req_new = m.allow_not_logged = m.allow_non_host = true;
  m.profile_kind = OptionsModel::kCorporate;
  m.traffic_control = m.time_control = true;
  m.traffic_limit = "500";
  m.time_limit = "12";
  m.acc_period = 2;
  m.blocked = true;
  m.price = "0.0125";
  ASSERT_TRUE(m.AddRange(AddressField::Parse("192.168.0.0"), AddressField::Parse("255.255.255.0")));
  ASSERT_TRUE(m.AddRange(AddressField::Parse("10.20.0.0"), AddressField::Parse("255.255.0.0")));
  ASSERT_TRUE(m.AddRange(AddressField::Parse("172.16.5.0"), AddressField::Parse("255.255.255.0")));
  m.RemoveRange(1);
  ASSERT_TRUE(m.AddExcluded(AddressField::Parse("192.168.0.1")));
  ASSERT_TRUE(m.AddExcluded(AddressField::Parse("192.168.0.2")));
  ASSERT_TRUE(m.AddExcluded(AddressField::Parse("192.168.0.3")));
  // Removing index 1 drops 192.168.0.2. It falls back to kNoStation while .1 and .3 stay excluded.
  m.RemoveExcluded(1);
  // Mail monitored, Web not, and a new protocol with a port: mode 2.
  ASSERT_TRUE(m.AddProtocol("News"));
  // Row 2 is News, the protocol just added, so port 119 goes to News.
  m.selected_protocol = 2;
  ASSERT_TRUE(m.AddPort("119"));
  OptionsModel::MonitoredDialog d(m);
  d.mode = 2;
  d.rows[0].ticked = true;   // Mail
  d.rows[1].ticked = false;  // Web
  d.rows[2].ticked = true;   // News
  // Mail (25) and News (119) are ticked and Web (443) is not. In mode 2 that yields exactly the
  // ports 25 and 119 checked at the end.
  ASSERT_TRUE(d.Ok());
  // The Yes answers the one question OK asks. A nullopt from Ok means no refusal message.
  f_.prompter.Script({PromptAnswer::Yes});
  ASSERT_EQ(m.Ok(), std::nullopt);

  ASSERT_TRUE(LoadGateway());
  EXPECT_EQ(config_.timer_ms, 30000u);
  EXPECT_EQ(config_.nic, "lan0");
  EXPECT_EQ(config_.identmode, 1u);
  EXPECT_EQ(config_.control_mac, 1u);
  EXPECT_EQ(config_.auth_port, 8081u);
  EXPECT_EQ(config_.auth_req_new, 1u);
  EXPECT_EQ(config_.allow_not_logged, 1u);
  EXPECT_EQ(config_.allow_non_host, 1u);
  EXPECT_EQ(config_.monitorprotmode, 2u);
  // The expected 5 is what a corporate profile with both traffic and time control selected is
  // stored as.
  EXPECT_EQ(config_.profile.mode, 5u);
  EXPECT_EQ(config_.profile.traffic_limit, 500u);
  EXPECT_EQ(config_.profile.time_limit, 12u);
  EXPECT_EQ(config_.profile.acc_period, 2u);
  EXPECT_EQ(config_.profile.blocked, 1u);
  // The price is read back from the gateway's own store, not from its config struct.
  EXPECT_DOUBLE_EQ(gw::PricePerMb(*gw_settings_), 0.0125);
  EXPECT_EQ(LoadedRanges(),
            (std::vector<std::string>{"192.168.0.0/255.255.255.0", "172.16.5.0/255.255.255.0"}));
  EXPECT_EQ(Cell("192.168.0.1"), netfence::kExcluded);
  EXPECT_EQ(Cell("192.168.0.2"), netfence::kNoStation);
  EXPECT_EQ(Cell("192.168.0.3"), netfence::kExcluded);
  EXPECT_EQ(Cell("192.168.0.10"), 0u);
  EXPECT_EQ(MonitoredPorts({25, 80, 119, 443}), (std::vector<int>{25, 119}));
}

TEST_P(ConfigRoundTripTest, EveryRangeAndProxyTheWizardHoldsIsLoaded) {
  f_.Start();
  SetupWizardModel w(*f_.ctx);
  w.Load();
  for (int i = 0; w.AddRange(AddressField::Parse(std::to_string(20 + i) + ".1.0.0"),
                             AddressField::Parse("255.255.0.0"));
       ++i) {
  }
  w.use_proxy = true;
  for (int i = 1; w.AddProxy(AddressField::Parse("20.1.0." + std::to_string(i))); ++i) {
  }
  // A deleted entry moves the later ones up: none is lost behind it.
  w.DeleteRange(1);
  w.DeleteProxy(0);
  ASSERT_TRUE(w.AddRange(AddressField::Parse("192.168.0.0"), AddressField::Parse("255.255.255.0")));
  ASSERT_TRUE(w.AddProxy(AddressField::Parse("192.168.0.1")));
  w.monitor_mode = 3;
  ASSERT_TRUE(w.AddProtocol("Mail"));  // monitored again
  ASSERT_TRUE(w.AddProtocol("News"));
  ASSERT_TRUE(w.AddPort("119", 2));  // rows in table order: Mail, Web, News
  w.identmode = 1;
  w.Finish();

  LoadGateway();
  const auto ranges = LoadedRanges();
  // A full list still loads: the count equals the gateway's limit and the last entry is the range
  // added after the deletion.
  ASSERT_EQ(ranges.size(), kGatewayRanges);
  EXPECT_EQ(ranges[0], "20.1.0.0/255.255.0.0");
  EXPECT_EQ(ranges[1], "22.1.0.0/255.255.0.0");
  EXPECT_EQ(ranges.back(), "192.168.0.0/255.255.255.0");
  for (int i = 2; i <= 30; ++i)
    EXPECT_EQ(Cell("20.1.0." + std::to_string(i)), netfence::kExcluded) << i;
  EXPECT_EQ(Cell("20.1.0.1"), netfence::kNoStation);
  EXPECT_EQ(Cell("192.168.0.1"), netfence::kExcluded);
  EXPECT_EQ(config_.monitorprotmode, 3u);
  EXPECT_EQ(config_.identmode, 1u);
  // Mode 3: every port but those of the monitored protocols.
  EXPECT_EQ(MonitoredPorts({25, 80, 119, 443}), (std::vector<int>{80}));
}

TEST_P(ConfigRoundTripTest, ALoginMadeInTheConsoleLogsOnWithItsUtf8Password) {
  // The gateway runs, and the console is connected to it.
  ASSERT_TRUE(f_.settings->SetBinary("localip", "net0", Ip("192.168.0.0")));
  ASSERT_TRUE(f_.settings->SetBinary("localip", "mask0", Ip("255.255.255.0")));
  // With this DSN the gateway reads logins from the test database.
  ASSERT_TRUE(f_.settings->SetText("", "bill dsn", f_.database.ConnectionString()));
  ASSERT_TRUE(LoadGateway());
  NoNeighbours neighbours;
  NoNames names;
  // The clock stands still, so nothing in the logon check depends on real time.
  ManualClock clock(1700000000);
  gw_control_ = std::make_unique<gw::GatewayControl>(
      gw_session_, *tables_, config_, *gw_settings_, clock, neighbours, names,
      gw::ControlOptions{std::chrono::milliseconds(0)});
  // The console's gateway link is built on demand, as an InProcessAdmin over the control created
  // above.
  GatewayLink link([&] { return std::make_unique<InProcessAdmin>(*gw_control_); });
  AppContext ctx(*f_.settings, f_.session, link, f_.service, f_.prompter, f_.pacer, f_.clock);
  // The service is reported running before the console settings load, and the test then requires
  // that the console counts as connected.
  f_.service.state = ServiceState::Running;
  ctx.LoadConsoleSettings(DbAccount{"", ""});
  ASSERT_TRUE(ctx.Connected());

  auto check = [&](std::string_view login, std::string_view pwd) {
    // The result starts at -1, so a call that never sets it does not pass for any access code.
    control::UrlBuffer url = control::FilledUrlBuffer();
    int32_t result = -1;
    gw_control_->AuthCheckUser(login, pwd, url, result, "192.168.0.10");
    return result;
  };
  const std::string login = "jürgen";
  const std::string pwd = "Grüße-Zoë";
  // What a browser sends for that password from a page it takes for Latin-1.
  const std::string latin1 =
      "Gr\xfc\xdf"
      "e-Zo\xeb";

  LoginManagerModel m(ctx);
  m.Load();
  LoginDialogModel d(m);
  d.name = login;
  d.password = d.retype = pwd;
  d.bind = true;
  // Binds the login to user 1 in group 80, the 'desk' row inserted in SetUp.
  ASSERT_TRUE(d.TakeUser({1, 80, "desk"}));
  ASSERT_TRUE(d.Ok());
  m.Save();
  // Checked right after Save with no reload of the gateway, so the change must have been passed on
  // through UpdateLogin.
  EXPECT_EQ(check(login, pwd), access::kLoggedOn);
  EXPECT_EQ(check(login, latin1), access::kWrongLogin);
  // A leading part of the right password is refused as well.
  EXPECT_EQ(check(login, "Grüße"), access::kWrongLogin);

  // A change of the bind alone keeps the password; a new password replaces it at once.
  m.Load();
  // Select and SelectedRecord open the saved login for editing, as Properties does.
  m.Select({0});
  LoginDialogModel keep(m, m.SelectedRecord());
  keep.limit = LoginDialogModel::Limit::ByIp;
  keep.ip = AddressField::Parse("192.168.0.10");
  ASSERT_TRUE(keep.Ok());
  m.Save();
  EXPECT_EQ(check(login, pwd), access::kLoggedOn);

  m.Load();
  m.Select({0});
  LoginDialogModel change(m, m.SelectedRecord());
  change.password = change.retype = "пароль-密码";
  ASSERT_TRUE(change.Ok());
  m.Save();
  EXPECT_EQ(check(login, pwd), access::kWrongLogin);
  EXPECT_EQ(check(login, "пароль-密码"), access::kLoggedOn);

  // Removed: the gateway forgets it.
  m.Load();
  m.Select({0});
  f_.prompter.Script({PromptAnswer::Yes});
  // The Yes answers the removal question; Remove alone does not write, and Save below does.
  ASSERT_TRUE(m.Remove());
  m.Save();
  EXPECT_EQ(check(login, "пароль-密码"), access::kWrongLogin);
}

// Runs every test once for each database backend the build provides, named by QM_DB_BACKEND_NAME.
INSTANTIATE_TEST_SUITE_P(Db, ConfigRoundTripTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::console
