// The console's user windows against the whole system on a real kernel: the models of the sheet
// and of Remove, connected to the real gateway through its control socket, change what a station
// of the lab may do. Skipped where namespaces cannot be made (not root, no `ip netns`).
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "netns_lab.h"
#include "qm/console/context.h"
#include "qm/console/user_commands.h"
#include "qm/console/user_properties.h"
#include "system_lab.h"

namespace qm::console {
namespace {

using namespace std::chrono_literals;
using e2e::kSta1;
using e2e::SystemLab;

constexpr const char* kDenied = "Access denied!";
constexpr const char* kUpstreamPage = "upstream page";

// The gateway runs in the lab: the console finds it running.
class RunningService : public ServiceControl {
 public:
  ServiceState Query(std::string_view) override { return ServiceState::Running; }
  bool Start(std::string_view) override { return false; }
  bool Stop(std::string_view, ServiceState*) override { return false; }
};

class UsersE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = SystemLab::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    sys_ = std::make_unique<SystemLab>(2);
    ASSERT_TRUE(sys_->ok()) << sys_->error();
    up_url_ = "http://" + sys_->lab().Get("QM_UP");
  }
  void TearDown() override {
    if (HasFailure() && sys_ && sys_->ok()) std::printf("%s\n", sys_->GatewayLog().c_str());
    ctx_.reset();
    link_.reset();
    if (db_.Connected()) db_.Disconnect();
    settings_.reset();
    sys_.reset();
  }

  // The gateway, then the console as `administrator` starts: its settings, its database session
  // and its link to the gateway's control socket.
  void Start() {
    std::string why;
    ASSERT_TRUE(sys_->StartGateway(&why)) << why;
    settings_ = std::make_unique<SettingsStore>(sys_->settings_path());
    settings_->Load();
    link_ = std::make_unique<GatewayLink>(SocketLinkFactory(*settings_));
    ctx_ = std::make_unique<AppContext>(*settings_, db_, *link_, service_, prompter_, pacer_,
                                        SystemClock::Instance());
    ctx_->LoadConsoleSettings(DbAccount{"", ""});
    ASSERT_TRUE(db_.Connected());
    ASSERT_TRUE(ctx_->Connected()) << "the console did not reach the gateway";
  }

  std::string Page() { return sys_->Get(kSta1, up_url_ + "/", {}, 1s).output; }
  bool Browses() { return Page().find(kUpstreamPage) != std::string::npos; }
  bool Denied() { return Page().find(kDenied) != std::string::npos; }

  std::unique_ptr<SystemLab> sys_;
  std::string up_url_;
  std::unique_ptr<SettingsStore> settings_;
  db::DbSession db_{db::SessionRole::Console};
  std::unique_ptr<GatewayLink> link_;
  RunningService service_;
  ScriptedPrompter prompter_;
  ManualPacer pacer_;
  std::unique_ptr<AppContext> ctx_;
};

TEST_F(UsersE2e, ABlockSetInTheSheetStopsTheStationAndLiftingItReleasesIt) {
  const int user = sys_->AddStation(kSta1);
  ASSERT_GT(user, 0);
  Start();
  ASSERT_TRUE(SystemLab::WaitFor([&] { return Browses(); }, 3s));

  UserPropertiesModel block(*ctx_, user);
  block.ShowPage(SheetPage::Access);
  ASSERT_TRUE(block.BlockEnabled());
  block.SetBlock(true);
  ASSERT_TRUE(block.Accept());
  // BlockUser reaches the packet driver at once; no accounting pass is needed.
  EXPECT_TRUE(SystemLab::WaitFor([&] { return Denied(); }, 1s));
  EXPECT_EQ(sys_->SqlValue("SELECT blocked || '|' || blockreason FROM users WHERE user_id = " +
                           std::to_string(user)),
            "1|3");
  // The gateway's passes keep the administrator's block.
  std::this_thread::sleep_for(sys_->Period() + 1s);
  EXPECT_TRUE(Denied());

  UserPropertiesModel release(*ctx_, user);
  release.ShowPage(SheetPage::Access);
  ASSERT_TRUE(release.BlockChecked());
  release.SetBlock(false);
  ASSERT_TRUE(release.Accept());
  EXPECT_TRUE(SystemLab::WaitFor([&] { return Browses(); }, 2s));
  EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(UsersE2e, RemoveLeavesNoRowsUnderTheRemovedIdAndTheStationComesBackAsNew) {
  const int user = sys_->AddStation(kSta1);
  ASSERT_GT(user, 0);
  const std::string id = std::to_string(user);
  sys_->UpstreamFile("one.bin", 1 << 20);
  Start();
  ASSERT_TRUE(SystemLab::WaitFor([&] { return Browses(); }, 3s));
  const std::string counted = "SELECT count(*) FROM traffic_use WHERE user_id = " + id;
  ASSERT_TRUE(
      SystemLab::WaitFor([&] { return sys_->SqlValue(counted) != "0"; }, 2 * sys_->Period() + 2s));

  prompter_.Script({PromptAnswer::Yes});
  ASSERT_TRUE(RemoveUsers(*ctx_, {user}));
  // The gateway forgot the user: its station is registered again at the next pass, as new.
  const std::string ip = sys_->lab().Get("QM_STA1");
  const std::string fresh = "SELECT max(user_id) FROM users WHERE ip_addr = '" + ip + "'";
  ASSERT_TRUE(
      SystemLab::WaitFor([&] { return !sys_->SqlValue(fresh).empty(); }, 2 * sys_->Period() + 2s))
      << "the station was not registered again";
  const std::string again = sys_->SqlValue(fresh);
  EXPECT_NE(again, id);
  // What it downloads now is the new user's; none of it lands under the removed id.
  ASSERT_TRUE(sys_->Get(kSta1, up_url_ + "/one.bin", {"-o", "/dev/null"}, 20s).ok());
  EXPECT_TRUE(SystemLab::WaitFor(
      [&] {
        return sys_->SqlNumber("SELECT sum(data) FROM traffic_use WHERE user_id = " + again) > 0.9;
      },
      2 * sys_->Period() + 2s))
      << "the new user's download was not counted";
  for (const char* table : {"traffic_use", "time_use", "siteaccess"})
    EXPECT_EQ(
        sys_->SqlValue(std::string("SELECT count(*) FROM ") + table + " WHERE user_id = " + id),
        "0")
        << table;
  EXPECT_EQ(sys_->SqlValue("SELECT count(*) FROM users WHERE user_id = " + id), "0");
}

}  // namespace
}  // namespace qm::console
