// The console as an administrator uses it, against the whole system on a real kernel: the models
// of the main window, the user and group sheets, Account, the login manager, Options and the
// service dialogs drive the real gateway (and portal) running in a namespace lab, through its
// database, its control socket and the process control of platform/service; the stations' real
// traffic and the database rows show what each window did. Skipped where namespaces cannot be
// made (not root, no `ip netns`).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "netns_lab.h"
#include "qm/console/account.h"
#include "qm/console/context.h"
#include "qm/console/frame_model.h"
#include "qm/console/group_choice.h"
#include "qm/console/group_properties.h"
#include "qm/console/login_manager.h"
#include "qm/console/options.h"
#include "qm/console/service_dialogs.h"
#include "qm/console/statistics.h"
#include "qm/console/user_properties.h"
#include "system_lab.h"

namespace qm::console {
namespace {

using namespace std::chrono_literals;
using e2e::kSta1;
using e2e::kSta2;
using e2e::SystemLab;
using e2e::Traffic;
using ::testing::HasSubstr;
using Steady = std::chrono::steady_clock;

constexpr double kMb = 1048576.0;
constexpr uint16_t kOtherPort = 2222;  // a service upstream that is not the web
constexpr const char* kDenied = "Access denied!";
constexpr const char* kUpstreamPage = "upstream page";

double SecondsSince(Steady::time_point t) {
  return std::chrono::duration<double>(Steady::now() - t).count();
}

std::string Fixed2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The sequences of the dialogs against real services: a poll's wait is waited for real, the
// longer pauses (the progress window's, the rows' of the login manager) are cut to a poll's
// length, as the services need no more.
class LabPacer : public Pacer {
 public:
  void Wait(std::chrono::milliseconds ms) override {
    asked += ms;
    std::this_thread::sleep_for(std::min(ms, std::chrono::milliseconds(100)));
  }
  std::chrono::milliseconds asked{0};
};

// The console's process control (platform/service, pid files in the lab's run folder) for the
// lab's gateway. The process backend starts a service in the network namespace of its caller,
// and the gateway must run where its network card is: a start is asked for from inside the lab's
// gateway namespace. Queries and stops are the backend's own.
class LabServices : public ServiceControl {
 public:
  LabServices(const e2e::NetnsLab& lab, const std::string& run_dir)
      : lab_(lab), backend_(MakeProcessServiceControl({run_dir, {}, 0ms})) {}
  ServiceState Query(std::string_view name) override { return backend_->Query(name); }
  bool Start(std::string_view name) override {
    e2e::InsideNode in(lab_, e2e::kGateway);
    if (!in.ok()) return false;
    ++starts;
    return backend_->Start(name);
  }
  bool Stop(std::string_view name, ServiceState* after) override {
    return backend_->Stop(name, after);
  }
  int starts = 0;

 private:
  const e2e::NetnsLab& lab_;
  std::unique_ptr<ServiceControl> backend_;
};

class RecordingProgress : public ProgressSink {
 public:
  void Open() override { steps.clear(); }
  void Step(int code) override {
    steps.push_back(code);
    model.Step(code);
  }
  void Close() override {}
  std::vector<int> steps;
  ProgressModel model;
};

// What crossed the station's link and what the database holds may differ only by what the
// accounting pass leaves out on purpose: a pass that took 100 bytes or less in both directions
// writes nothing.
::testing::AssertionResult CountedAsOnTheLink(const Traffic& db, const Traffic& link) {
  const auto within = [](uint64_t counted, uint64_t crossed) {
    return counted <= crossed && crossed - counted <= 100;
  };
  if (within(db.rx, link.rx) && within(db.tx, link.tx)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "database: received " << db.rx << " sent " << db.tx
                                       << "; link: received " << link.rx << " sent " << link.tx;
}

// The statistics window's figure of `crossed` bytes, as the database may hold them.
::testing::AssertionResult ShowsAsOnTheLink(const std::string& shown, uint64_t crossed) {
  const std::string low = FourDecimalFigure(static_cast<double>(crossed - 100) / kMb);
  const std::string high = FourDecimalFigure(static_cast<double>(crossed) / kMb);
  if (shown == low || shown == high) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "shown " << shown << " for " << crossed << " bytes (" << low << " .. " << high << ")";
}

Traffic operator-(const Traffic& a, const Traffic& b) {
  return {a.rx - b.rx, a.tx - b.tx};
}
Traffic operator+(const Traffic& a, const Traffic& b) {
  return {a.rx + b.rx, a.tx + b.tx};
}

// Local time of day as the gateway compares it, `offset` from now; "" when that is not today.
std::string TimeOfDay(std::chrono::seconds offset, int* weekday = nullptr) {
  const std::time_t now = std::time(nullptr);
  std::tm today{}, then{};
  ::localtime_r(&now, &today);
  const std::time_t t = now + offset.count();
  ::localtime_r(&t, &then);
  if (then.tm_yday != today.tm_yday) return {};
  if (weekday) *weekday = today.tm_wday == 0 ? 7 : today.tm_wday;
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &then);
  return buf;
}

class ConsoleE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = SystemLab::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    sys_ = std::make_unique<SystemLab>(2);
    ASSERT_TRUE(sys_->ok()) << sys_->error();
    up_url_ = "http://" + sys_->lab().Get("QM_UP");
    sta1_ip_ = sys_->lab().Get("QM_STA1");
    sta2_ip_ = sys_->lab().Get("QM_STA2");
    // What a gateway started by the console's process control finds in its environment.
    for (const std::string& e : sys_->GatewayEnvironment()) {
      const size_t eq = e.find('=');
      ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
  }

  void TearDown() override {
    if (HasFailure() && sys_ && sys_->ok()) {
      std::printf("%s\n", sys_->GatewayLog().c_str());
      for (const Prompt& p : prompter_.shown) std::printf("prompt: %s\n", p.text.c_str());
    }
    // A gateway the console started is stopped the way it was started.
    if (services_ && services_->Query(kServiceName) == ServiceState::Running) {
      services_->Stop(kServiceName, nullptr);
      SystemLab::WaitFor([&] { return services_->Query(kServiceName) == ServiceState::Stopped; },
                         20s);
    }
    frame_.reset();
    ctx_.reset();
    link_.reset();
    if (db_.Connected()) db_.Disconnect();
    settings_.reset();
    services_.reset();
    sys_.reset();
  }

  void StartGateway() {
    std::string why;
    ASSERT_TRUE(sys_->StartGateway(&why)) << why;
  }

  // The console as `administrator` starts on the lab's settings: its database session, the
  // service's state, its link to the gateway, the main window's model.
  void StartConsole() {
    settings_ = std::make_unique<SettingsStore>(sys_->settings_path());
    settings_->Load();
    link_ = std::make_unique<GatewayLink>(SocketLinkFactory(*settings_));
    services_ = std::make_unique<LabServices>(sys_->lab(), sys_->run_dir());
    ctx_ = std::make_unique<AppContext>(*settings_, db_, *link_, *services_, prompter_, pacer_,
                                        SystemClock::Instance());
    ctx_->LoadConsoleSettings(DbAccount{"", ""});
    ASSERT_TRUE(db_.Connected());
    frame_ = std::make_unique<MainFrameModel>(*ctx_);
    frame_->LoadUiSettings();
    frame_->FirstFill();
  }

  // The console connected to a gateway that runs.
  void StartConnected() {
    StartGateway();
    StartConsole();
    ASSERT_TRUE(ctx_->Connected()) << "the console did not reach the gateway";
  }

  std::string Page(const char* node, const std::string& path = "/") {
    return sys_->Get(node, up_url_ + path, {}, 1s).output;
  }
  bool Browses(const char* node) { return Page(node).find(kUpstreamPage) != std::string::npos; }
  bool Denied(const char* node) { return Page(node).find(kDenied) != std::string::npos; }

  uint64_t Download(const char* node, const std::string& path) {
    const e2e::CommandResult r =
        sys_->Get(node, up_url_ + path, {"-o", "/dev/null", "-w", "%{size_download}"}, 30s);
    return r.ok() ? std::stoull(r.output) : 0;
  }

  // The link's counters once the last segments of a connection have crossed it.
  Traffic Settled(const char* node) {
    Traffic last = sys_->Counters(node), now;
    SystemLab::WaitFor(
        [&] {
          now = sys_->Counters(node);
          const bool same = now.rx == last.rx && now.tx == last.tx;
          last = now;
          return same;
        },
        3s, 150ms);
    return last;
  }

  // A user's daily statistics as the database holds them, in bytes.
  Traffic Counted(int user) {
    const std::string where =
        " FROM traffic_use WHERE period = 0 AND user_id = " + std::to_string(user);
    Traffic t;
    t.rx = static_cast<uint64_t>(std::llround(sys_->SqlNumber("SELECT sum(data)" + where) * kMb));
    t.tx =
        static_cast<uint64_t>(std::llround(sys_->SqlNumber("SELECT sum(senddata)" + where) * kMb));
    return t;
  }

  // The user list's row of a station, after the main window's Refresh.
  std::optional<UserRow> Listed(const std::string& ip) {
    frame_->Refresh();
    for (const UserRow& row : frame_->Users().Rows())
      if (row.cells.at(kColIp) == ip) return row;
    return std::nullopt;
  }

  std::string UserValue(int user, const std::string& columns) {
    return sys_->SqlValue("SELECT " + columns +
                          " FROM users WHERE user_id = " + std::to_string(user));
  }

  std::unique_ptr<SystemLab> sys_;
  std::string up_url_, sta1_ip_, sta2_ip_;
  std::unique_ptr<SettingsStore> settings_;
  db::DbSession db_{db::SessionRole::Console};
  std::unique_ptr<GatewayLink> link_;
  std::unique_ptr<LabServices> services_;
  ScriptedPrompter prompter_;
  LabPacer pacer_;
  std::unique_ptr<AppContext> ctx_;
  std::unique_ptr<MainFrameModel> frame_;
};

// 1, 2. A station nobody set up browses: it is in the user list within one accounting period,
// and its statistics window shows what its link carried. A day allowance set in its sheet
// blocks it after a download; a credit added in its Account releases it, and what it downloads
// next is charged to that credit.
TEST_F(ConsoleE2e, NewStationIsListedCountedLimitedAndReleasedByACredit) {
  ASSERT_TRUE(sys_->QuietLab());
  StartConnected();
  EXPECT_EQ(frame_->Users().RowCount(), 0u);

  const auto first = Steady::now();
  ASSERT_TRUE(Browses(kSta1));
  std::optional<UserRow> row;
  ASSERT_TRUE(SystemLab::WaitFor([&] { return (row = Listed(sta1_ip_)).has_value(); },
                                 sys_->Period() + 1500ms))
      << "not in the user list " << SecondsSince(first) << " s after its first frame";
  std::printf("listed %.2f s after its first frame (accounting period %d s)\n", SecondsSince(first),
              sys_->timer_seconds());
  EXPECT_EQ(row->cells.at(kColMac), "02-51-00-00-00-11");
  EXPECT_EQ(row->cells.at(kColGroup), "Everybody");
  EXPECT_EQ(row->access_image, kImgAllowed);
  const int user = row->user_id;
  EXPECT_EQ(UserValue(user, "group_id || '|' || monitored || '|' || mode"), "80|1|0");

  // Every frame from here on is the user's: a download, as its link counts it.
  sys_->UpstreamFile("one.bin", 1 << 20);
  const Traffic before = Settled(kSta1);
  ASSERT_EQ(Download(kSta1, "/one.bin"), 1u << 20);
  const Traffic link = Settled(kSta1) - before;
  Traffic db;
  SystemLab::WaitFor([&] { return CountedAsOnTheLink(db = Counted(user), link); },
                     2 * sys_->Period() + 2s, 200ms);
  ASSERT_TRUE(CountedAsOnTheLink(db, link));
  const UserStatsModel stats(*ctx_, user);
  EXPECT_TRUE(ShowsAsOnTheLink(stats.Figures().received, link.rx));
  EXPECT_TRUE(ShowsAsOnTheLink(stats.Figures().sent, link.tx));
  EXPECT_EQ(stats.Figures().received, FourDecimalFigure(static_cast<double>(db.rx) / kMb));
  std::printf("link: received %llu sent %llu; statistics window: received %s sent %s Mb\n",
              static_cast<unsigned long long>(link.rx), static_cast<unsigned long long>(link.tx),
              stats.Figures().received.c_str(), stats.Figures().sent.c_str());

  // "Corporate", traffic control, 1 Mb a day.
  {
    UserPropertiesModel sheet(*ctx_, user);
    sheet.ShowPage(SheetPage::Access);
    sheet.SetType(AccessType::Corporate);
    sheet.SetTrafficControl(true);
    sheet.ShowPage(SheetPage::Limits);
    ASSERT_TRUE(sheet.TrafficLimitEnabled());
    sheet.ChangePeriod(1);
    sheet.ChangeTrafficLimit(1);
    ASSERT_TRUE(sheet.Accept());
  }
  EXPECT_EQ(UserValue(user, "mode || '|' || trafperiod || '|' || traflim || '|' || blocked"),
            "1|1|1|0");
  EXPECT_TRUE(Browses(kSta1));

  sys_->UpstreamFile("two.bin", 2 << 20);
  ASSERT_EQ(Download(kSta1, "/two.bin"), 2u << 20);
  const auto downloaded = Steady::now();
  ASSERT_TRUE(SystemLab::WaitFor([&] { return Denied(kSta1); }, sys_->Period() + 2s))
      << "still not blocked " << SecondsSince(downloaded) << " s after the download";
  std::printf("blocked %.2f s after the download\n", SecondsSince(downloaded));
  EXPECT_EQ(UserValue(user, "blocked || '|' || blockreason"), "1|2");
  const std::string day_row = sys_->SqlValue(
      "SELECT traf_id FROM traffic_use WHERE \"current_time\" = date('now', 'localtime') AND "
      "period = 1 AND user_id = " +
      std::to_string(user));
  ASSERT_FALSE(day_row.empty());
  EXPECT_EQ(sys_->SqlValue("SELECT blocked FROM traffic_use WHERE traf_id = " + day_row), "1");
  row = Listed(sta1_ip_);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->access_image, kImgBlocked);

  // Account: 10 Mb of traffic credit.
  {
    AccountModel account(*ctx_, AccountOwner::User, user);
    EXPECT_EQ(account.TrafficLimitBalance(), "0");
    ASSERT_TRUE(account.AddEnabled());
    ASSERT_TRUE(account.AddCorporateCredit(false, 10));
    account.Accept();
  }
  EXPECT_TRUE(SystemLab::WaitFor([&] { return Browses(kSta1); }, 2s));
  EXPECT_EQ(UserValue(user, "blocked"), "0");
  EXPECT_EQ(sys_->SqlValue("SELECT trafid || '|' || data || '|' || closed FROM billing WHERE "
                           "mode = 1 AND object_id = " +
                           std::to_string(user)),
            day_row + "|10.0|0");

  // The next download goes to the credit, and the station stays through.
  ASSERT_EQ(Download(kSta1, "/two.bin"), 2u << 20);
  const std::string usage = "SELECT usage FROM billing WHERE object_id = " + std::to_string(user);
  EXPECT_TRUE(
      SystemLab::WaitFor([&] { return sys_->SqlNumber(usage) >= 2.0; }, 2 * sys_->Period() + 2s))
      << "credit used: " << sys_->SqlValue(usage);
  EXPECT_LT(sys_->SqlNumber(usage), 2.5);
  EXPECT_TRUE(Browses(kSta1));
  const AccountModel after(*ctx_, AccountOwner::User, user);
  EXPECT_EQ(after.TrafficBalance(), Fixed2(10 - sys_->SqlNumber(usage)));
  EXPECT_TRUE(prompter_.shown.empty());
}

// Watches what reaches a station over its link while a download runs.
class LinkWatch {
 public:
  LinkWatch(SystemLab& sys, const char* node) : sys_(sys), node_(node) {}
  // The received bytes now, and when: the start of a LastGrowth.
  void Mark() {
    from_ = Steady::now();
    mark_ = sys_.Counters(node_).rx;
  }
  // Seconds after the mark of the last growth of the station's received bytes, seen over `watch`
  // from the mark.
  double LastGrowth(std::chrono::milliseconds watch) {
    const Steady::time_point from = from_;
    uint64_t seen = mark_;
    double last = 0;
    while (Steady::now() < from + watch) {
      std::this_thread::sleep_for(50ms);
      const uint64_t rx = sys_.Counters(node_).rx;
      if (rx != seen) last = SecondsSince(from);
      seen = rx;
    }
    return last;
  }
  // The download goes on: more than `bytes` arrive within `limit`.
  bool Flows(uint64_t bytes, std::chrono::milliseconds limit) {
    const uint64_t start = sys_.Counters(node_).rx;
    return SystemLab::WaitFor([&] { return sys_.Counters(node_).rx - start > bytes; }, limit, 50ms);
  }

 private:
  SystemLab& sys_;
  const char* node_;
  Steady::time_point from_;
  uint64_t mark_ = 0;
};

// 3. "Block user imminently" stops a running download within a second and clearing it lets the
// same download go on; the same for the block of the station's group.
TEST_F(ConsoleE2e, BlocksOfTheSheetsStopARunningDownloadAndClearingThemLetsItGoOn) {
  ASSERT_TRUE(sys_->QuietLab());
  const int user = sys_->AddStation(kSta1);
  ASSERT_GT(user, 0);
  StartConnected();
  ASSERT_TRUE(Browses(kSta1));

  // A long download at a steady rate; its connection lives through the blocks.
  e2e::Daemon download(sys_->lab(), kSta1,
                       {"curl", "-s", "--noproxy", "*", "--limit-rate", "2M", "-o", "/dev/null",
                        up_url_ + "/big.bin"},
                       {}, sys_->dir() + "/download.log");
  LinkWatch watch(*sys_, kSta1);
  ASSERT_TRUE(watch.Flows(256 << 10, 5s)) << "the download did not start";

  const auto set_user_block = [&](bool on) {
    UserPropertiesModel sheet(*ctx_, user);
    sheet.ShowPage(SheetPage::Access);
    ASSERT_TRUE(sheet.BlockEnabled());
    EXPECT_EQ(sheet.BlockChecked(), !on);
    sheet.SetBlock(on);
    EXPECT_EQ(sheet.AccessText(),
              on ? UserPropertiesModel::kDenied : UserPropertiesModel::kAllowed);
    ASSERT_TRUE(sheet.Accept());
  };

  watch.Mark();
  set_user_block(true);
  double stopped = watch.LastGrowth(1800ms);
  std::printf("user block: last byte %.2f s after OK\n", stopped);
  EXPECT_LT(stopped, 1.0);
  EXPECT_EQ(UserValue(user, "blocked || '|' || blockreason"), "1|3");
  EXPECT_TRUE(Denied(kSta1));
  ASSERT_TRUE(download.Running());

  set_user_block(false);
  EXPECT_TRUE(watch.Flows(256 << 10, 8s)) << "the download did not go on";
  EXPECT_TRUE(download.Running()) << "the download broke off";
  EXPECT_EQ(UserValue(user, "blocked"), "0");

  // The station's group: a new one, the station moved into it in the group's sheet.
  ASSERT_TRUE(AddGroupModel(*ctx_).Accept("Lab room"));
  frame_->Refresh();
  int group = 0;
  for (const GroupRow& g : frame_->Groups().Rows())
    if (g.name == "Lab room") group = g.group_id;
  ASSERT_GT(group, 0);
  {
    GroupPropertiesModel sheet(*ctx_, group);
    sheet.AddUsers({user});
    ASSERT_EQ(sheet.Members().size(), 1u);
    sheet.Accept();
  }
  EXPECT_EQ(UserValue(user, "group_id"), std::to_string(group));

  const auto set_group_block = [&](bool on) {
    GroupPropertiesModel sheet(*ctx_, group);
    sheet.ShowPage(GroupPage::Access);
    ASSERT_TRUE(sheet.BlockEnabled());
    sheet.SetBlock(on);
    sheet.Accept();
  };
  watch.Mark();
  set_group_block(true);
  stopped = watch.LastGrowth(1800ms);
  std::printf("group block: last byte %.2f s after OK\n", stopped);
  EXPECT_LT(stopped, 1.0);
  EXPECT_EQ(sys_->SqlValue("SELECT blocked || '|' || blockreason FROM groups WHERE group_id = " +
                           std::to_string(group)),
            "1|3");
  EXPECT_EQ(UserValue(user, "blocked || '|' || blockreason"), "1|3");
  ASSERT_TRUE(download.Running());

  set_group_block(false);
  EXPECT_TRUE(watch.Flows(256 << 10, 8s)) << "the download did not go on";
  EXPECT_TRUE(download.Running()) << "the download broke off";
  EXPECT_EQ(sys_->SqlValue("SELECT blocked FROM groups WHERE group_id = " + std::to_string(group)),
            "0");
  EXPECT_EQ(UserValue(user, "blocked"), "0");
  EXPECT_TRUE(Browses(kSta1));
  EXPECT_TRUE(prompter_.shown.empty());
}

// 4. A protocol blocked in the sheet's Protocols page and a window of today in its Time page hold
// the station from OK on; taking them out of the sheet releases it.
TEST_F(ConsoleE2e, PortAndTimeRulesOfTheSheetHoldTheStationFromOk) {
  e2e::TcpBanner other(sys_->lab(), e2e::kUpstream, kOtherPort, "HTTP/1.0 200 OK\r\n\r\nother");
  ASSERT_TRUE(other.ok());
  const int user = sys_->AddStation(kSta1);
  ASSERT_GT(user, 0);
  StartConnected();

  // The protocol, as Options define it. The dialog refuses the lab's 2-second period, so its
  // lowest is stored (read by the gateway only at its next start).
  {
    OptionsModel options(*ctx_, {});
    options.Load();
    options.timer = "5";
    ASSERT_TRUE(options.AddProtocol("Banner"));
    options.selected_protocol = options.Protocols().size() - 1;
    ASSERT_TRUE(options.AddPort(std::to_string(kOtherPort)));
    ASSERT_EQ(options.Ok(), std::nullopt);
  }
  const std::string port_id = sys_->SqlValue(
      "SELECT p.port_id FROM ports p JOIN protocols r ON r.id = p.proto_id WHERE r.proto_name = "
      "'Banner' AND p.port_number = " +
      std::to_string(kOtherPort));
  ASSERT_FALSE(port_id.empty());
  EXPECT_TRUE(sys_->Connects(kSta1, kOtherPort));

  const auto protocol_page = [&](bool selected) {
    UserPropertiesModel sheet(*ctx_, user);
    sheet.ShowPage(SheetPage::Access);
    sheet.SetType(AccessType::Corporate);
    // The Protocols page works for a controlled user: 1000 Mb a day.
    sheet.SetTrafficControl(true);
    sheet.ShowPage(SheetPage::Limits);
    sheet.ChangePeriod(1);
    sheet.ChangeTrafficLimit(1000);
    sheet.ShowPage(SheetPage::Protocols);
    ASSERT_TRUE(sheet.ProtocolsEnabled());
    sheet.SetDisallow(false);  // "Allow protocols": the blocked ones are in force
    size_t banner = sheet.Protocols().size();
    for (size_t i = 0; i < sheet.Protocols().size(); ++i)
      if (sheet.Protocols()[i].name == "Banner") banner = i;
    ASSERT_LT(banner, sheet.Protocols().size());
    sheet.MoveProtocol(banner, selected);
    ASSERT_TRUE(sheet.Accept());
  };
  protocol_page(true);
  EXPECT_EQ(
      sys_->SqlValue("SELECT port_id FROM port_blocked WHERE user_id = " + std::to_string(user)),
      port_id);
  EXPECT_EQ(UserValue(user, "portaccess"), "1");
  EXPECT_TRUE(SystemLab::WaitFor([&] { return !sys_->Connects(kSta1, kOtherPort); }, 3s))
      << "the port stayed open";
  EXPECT_TRUE(Browses(kSta1));
  EXPECT_TRUE(sys_->Connects(kSta2, kOtherPort));  // another station's port stays open

  // A window of today around now.
  if (TimeOfDay(-60s).empty() || TimeOfDay(600s).empty()) {
    std::this_thread::sleep_for(11min);  // across midnight: a window of the new day
  }
  int day = 0;
  const std::string from = TimeOfDay(-60s, &day);
  const std::string to = TimeOfDay(600s);
  {
    UserPropertiesModel sheet(*ctx_, user);
    sheet.ShowPage(SheetPage::Time);
    ASSERT_TRUE(sheet.TimeEnabled());
    sheet.SetDeny(false);  // "Grant access": the windows are in force
    ASSERT_TRUE(sheet.AddRange(day - 1, from, to));
    ASSERT_TRUE(sheet.Accept());
  }
  EXPECT_EQ(sys_->SqlValue("SELECT dayofweek || '|' || timestart || '|' || timestop FROM "
                           "Time_blocked WHERE user_id = " +
                           std::to_string(user)),
            std::to_string(day) + "|" + from + "|" + to);
  std::string page;
  EXPECT_TRUE(SystemLab::WaitFor(
      [&] { return (page = Page(kSta1)).find(kDenied) != std::string::npos; }, 3s));
  EXPECT_THAT(page, HasSubstr("You can not access Internet at this time."));
  EXPECT_EQ(UserValue(user, "timeaccess || '|' || timeblocked"), "1|1");
  EXPECT_TRUE(Browses(kSta2));

  // Both rules taken out again.
  {
    UserPropertiesModel sheet(*ctx_, user);
    sheet.ShowPage(SheetPage::Time);
    ASSERT_EQ(sheet.Ranges().size(), 1u);
    ASSERT_TRUE(sheet.DeleteRange(0));
    ASSERT_TRUE(sheet.Accept());
  }
  EXPECT_TRUE(SystemLab::WaitFor([&] { return Browses(kSta1); }, 3s));
  EXPECT_EQ(UserValue(user, "timeblocked"), "0");
  EXPECT_FALSE(sys_->Connects(kSta1, kOtherPort));
  protocol_page(false);
  EXPECT_EQ(sys_->SqlValue("SELECT count(*) FROM port_blocked"), "0");
  EXPECT_TRUE(SystemLab::WaitFor([&] { return sys_->Connects(kSta1, kOtherPort); }, 3s));
  EXPECT_TRUE(prompter_.shown.empty());
}

// 5. A login made in the login manager, with a password beyond ASCII, logs a station on at the
// portal in a real browser; once the manager has removed it, the portal refuses it.
TEST_F(ConsoleE2e, LoginOfTheManagerLogsOnAtThePortalUntilRemoved) {
  ASSERT_EQ(::access("/usr/bin/chromium", X_OK), 0)
      << "chromium is missing (scripts/install-deps.sh installs it)";
  const int user = sys_->AddStation(kSta1);
  ASSERT_GT(user, 0);
  StartConnected();
  std::string why;
  ASSERT_TRUE(sys_->StartPortal(&why)) << why;
  const std::string gw = sys_->lab().Get("QM_GW_LAN");
  const std::string redirect = "window.location.href='http://" + gw + ":8080'";
  const std::string portal = "http://" + gw + ":8080/";

  // "Require authentication" in the sheet holds the station at once; the page it asks for first
  // is where the portal sends it after its logon.
  {
    UserPropertiesModel sheet(*ctx_, user);
    sheet.ShowPage(SheetPage::Access);
    sheet.SetAuthReq(true);
    ASSERT_TRUE(sheet.Accept());
  }
  const std::string first = up_url_ + "/index.html";
  EXPECT_TRUE(SystemLab::WaitFor(
      [&] { return Page(kSta1, "/index.html").find(redirect) != std::string::npos; }, 2s));
  EXPECT_EQ(UserValue(user, "authreq"), "1");

  const std::string password = "Grüße-€-ñ";
  {
    LoginManagerModel manager(*ctx_);
    manager.Load();
    LoginDialogModel dialog(manager);
    dialog.name = "alice";
    dialog.password = dialog.retype = password;
    dialog.bind = true;
    BrowseUserModel picker(*ctx_);
    picker.Load();
    std::optional<PickedUser> picked;
    for (size_t g = 0; g < picker.Groups().size(); ++g)
      for (size_t u = 0; u < picker.Groups()[g].users.size(); ++u)
        if (picker.Groups()[g].users[u].user_id == user) picked = picker.Ok(g, u);
    ASSERT_TRUE(picked);
    ASSERT_TRUE(dialog.TakeUser(*picked));
    ASSERT_TRUE(dialog.Ok());
    manager.Save();
  }
  const e2e::CommandResult digest = sys_->Qmctl({"Digest"}, password);
  ASSERT_TRUE(digest.ok()) << digest.output;
  EXPECT_EQ(sys_->SqlValue("SELECT userid || '|' || pwd FROM logins WHERE login = 'alice'"),
            std::to_string(user) + "|" + digest.output.substr(0, digest.output.find('\n')));

  const e2e::CommandResult logon = sys_->Browse(kSta1, {
                                                           "open",
                                                           first,
                                                           "wait-url",
                                                           portal,
                                                           "fill",
                                                           "login",
                                                           "alice",
                                                           "fill",
                                                           "pwd",
                                                           password,
                                                           "click",
                                                           "Continue surfing",
                                                           "wait-text",
                                                           "You are successfully logged on",
                                                           "wait-url",
                                                           first,
                                                           "wait-text",
                                                           kUpstreamPage,
                                                       });
  ASSERT_TRUE(logon.ok()) << logon.output;
  EXPECT_EQ(sys_->Qmctl({"CheckIPStatus", sta1_ip_}).output, "nStatus=1\n");
  EXPECT_TRUE(Browses(kSta1));

  // Logged off from the station itself (the portal's form without a name).
  const e2e::CommandResult logoff =
      sys_->Get(kSta1, portal, {"--data", "action=logout&login=&pwd="});
  EXPECT_THAT(logoff.output, HasSubstr("You successfully logged out"));
  EXPECT_THAT(Page(kSta1), HasSubstr(redirect));

  // Removed in the manager: the portal refuses the same name and password.
  {
    LoginManagerModel manager(*ctx_);
    manager.Load();
    ASSERT_EQ(manager.Rows().size(), 1u);
    EXPECT_EQ(manager.Rows()[0].login, "alice");
    manager.Select({0});
    prompter_.Script({PromptAnswer::Yes});
    ASSERT_TRUE(manager.Remove());
    manager.Save();
  }
  EXPECT_EQ(sys_->SqlValue("SELECT count(*) FROM logins"), "0");
  const e2e::CommandResult refused = sys_->Browse(
      kSta1, {"open", portal, "wait-text", "To continue surfing you must be authenticated", "fill",
              "login", "alice", "fill", "pwd", password, "click", "Continue surfing", "wait-text",
              "Login name or password is not valid!"});
  EXPECT_TRUE(refused.ok()) << refused.output;
  EXPECT_EQ(sys_->Qmctl({"CheckIPStatus", sta1_ip_}).output, "nStatus=0\n");
  EXPECT_THAT(Page(kSta1), HasSubstr(redirect));
}

// 6, 7. The gateway runs as the console's process control starts it. The service dialog stops
// it (the last pass writes the counters) and starts it again; the status bar follows, Reconnect
// restores the connection and counting goes on in the same day's row. Options saved meanwhile
// (an exclusion, the monitored protocols, logon for new stations) are what the gateway enforces
// after its next restart from the dialog.
TEST_F(ConsoleE2e, ServiceDialogRestartsTheGatewayAndItEnforcesTheSavedOptions) {
  ASSERT_TRUE(sys_->QuietLab());
  e2e::TcpBanner other(sys_->lab(), e2e::kUpstream, kOtherPort, "HTTP/1.0 200 OK\r\n\r\nother");
  ASSERT_TRUE(other.ok());
  const int user = sys_->AddStation(kSta1);
  ASSERT_GT(user, 0);
  sys_->UpstreamFile("one.bin", 1 << 20);

  // Nothing runs: the console starts unconnected and offers the connect dialog.
  StartConsole();
  EXPECT_FALSE(ctx_->ServiceRunning());
  EXPECT_FALSE(ctx_->Connected());
  ASSERT_EQ(frame_->Startup(), StartupAction::ConnectDialog);
  frame_->PollService();
  EXPECT_EQ(frame_->ServicePane(), kPaneServiceOff);
  EXPECT_EQ(frame_->ConnectionPane(), kPaneNoConn);

  RecordingProgress progress;
  const auto reconnect = [&] {
    ConnectDialogModel dialog(*ctx_);
    dialog.Reconnect(progress);
    EXPECT_TRUE(dialog.ServiceRunning());
    EXPECT_TRUE(dialog.Connected());
    EXPECT_EQ(dialog.Caption(), ConnectDialogModel::kRestored);
    frame_->AfterConnectDialog(dialog.ServiceRunning(), dialog.Connected());
    EXPECT_EQ(frame_->ServicePane(), kPaneServiceOn);
    EXPECT_EQ(frame_->ConnectionPane(), kPaneConn);
    ASSERT_TRUE(ctx_->Connected());
  };
  reconnect();  // starts the gateway, then connects
  ASSERT_EQ(services_->starts, 1);
  ASSERT_TRUE(sys_->GatewayAnswers()) << "the gateway the console started does not answer";
  const std::optional<PidFileContent> pid = ReadPidFile(sys_->run_dir(), kServiceName);
  ASSERT_TRUE(pid);
  EXPECT_EQ(pid->state, PidFileState::Running);
  // It runs in the lab's gateway namespace, where its network card is.
  struct stat mine {
  }, lab_gw{};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(pid->pid) + "/ns/net").c_str(), &mine), 0);
  ASSERT_EQ(::stat(("/run/netns/" + sys_->lab().Namespace(e2e::kGateway)).c_str(), &lab_gw), 0);
  EXPECT_EQ(mine.st_ino, lab_gw.st_ino);

  // Counted, then stopped from the service dialog: the last pass writes it.
  const Traffic start = Settled(kSta1);
  ASSERT_EQ(Download(kSta1, "/one.bin"), 1u << 20);
  const Traffic first = Settled(kSta1) - start;
  {
    ServiceDialogModel dialog(*ctx_);
    ASSERT_TRUE(dialog.Running());
    ASSERT_TRUE(dialog.StopEnabled());
    dialog.Stop(progress);
    EXPECT_FALSE(dialog.Running());
    EXPECT_TRUE(dialog.StoppedHere());
    EXPECT_EQ(dialog.StatusText(), ServiceDialogModel::kStopped);
    EXPECT_EQ(progress.model.Text(), "Service was stopped successfully");
    frame_->AfterServiceDialog(dialog.Running(), dialog.StoppedHere());
  }
  EXPECT_EQ(frame_->ServicePane(), kPaneServiceOff);
  EXPECT_EQ(frame_->ConnectionPane(), kPaneNoConn);
  EXPECT_FALSE(ctx_->Connected());
  EXPECT_FALSE(sys_->GatewayAnswers());
  EXPECT_FALSE(ReadPidFile(sys_->run_dir(), kServiceName));
  EXPECT_TRUE(CountedAsOnTheLink(Counted(user), first));
  EXPECT_EQ(sys_->NftTable(), "") << "the table outlived the gateway";
  EXPECT_EQ(sys_->SqlValue("SELECT count(*) FROM servers"), "0");

  const auto restart = [&] {
    ServiceDialogModel dialog(*ctx_);
    if (dialog.Running()) {
      dialog.Stop(progress);
      ASSERT_FALSE(dialog.Running());
    }
    ASSERT_TRUE(dialog.StartEnabled());
    dialog.Start(progress);
    EXPECT_TRUE(dialog.Running());
    EXPECT_EQ(dialog.StatusText(), ServiceDialogModel::kStarted);
    EXPECT_EQ(progress.model.Text(), "Service started successfully");
    frame_->AfterServiceDialog(dialog.Running(), dialog.StoppedHere());
    frame_->PollService();
    EXPECT_EQ(frame_->ServicePane(), kPaneServiceOn);
    // Started, not yet reconnected.
    EXPECT_EQ(frame_->ConnectionPane(), kPaneNoConn);
    ASSERT_TRUE(SystemLab::WaitFor([&] { return sys_->GatewayAnswers(); }, 10s));
  };
  restart();
  EXPECT_EQ(services_->starts, 2);
  reconnect();

  // Counting goes on in the same day's row.
  const Traffic again = Settled(kSta1);
  ASSERT_EQ(Download(kSta1, "/one.bin"), 1u << 20);
  const Traffic both = first + (Settled(kSta1) - again);
  Traffic db;
  SystemLab::WaitFor([&] { return CountedAsOnTheLink(db = Counted(user), both); },
                     2 * sys_->Period() + 2s, 200ms);
  EXPECT_TRUE(CountedAsOnTheLink(db, both));
  EXPECT_EQ(sys_->SqlValue("SELECT count(*) FROM traffic_use WHERE period = 0 AND user_id = " +
                           std::to_string(user)),
            "1");

  // sta2 turns up and is registered; sta1 is blocked by the administrator, which (every port
  // monitored) holds its other services too.
  ASSERT_TRUE(Browses(kSta2));
  const std::string sta2_rows = "SELECT count(*) FROM users WHERE ip_addr = '" + sta2_ip_ + "'";
  ASSERT_TRUE(
      SystemLab::WaitFor([&] { return sys_->SqlValue(sta2_rows) == "1"; }, sys_->Period() + 2s));
  {
    UserPropertiesModel sheet(*ctx_, user);
    sheet.ShowPage(SheetPage::Access);
    sheet.SetBlock(true);
    ASSERT_TRUE(sheet.Accept());
  }
  EXPECT_TRUE(SystemLab::WaitFor([&] { return Denied(kSta1); }, 2s));
  EXPECT_FALSE(sys_->Connects(kSta1, kOtherPort));

  // Options: sta2 excluded (its users row removed when asked), only the basic Internet ports
  // monitored, logon required of stations nobody set up.
  {
    OptionsModel options(*ctx_, {});
    options.Load();
    EXPECT_EQ(options.timer, "2");
    options.timer = "5";  // the dialog's lowest
    ASSERT_TRUE(options.AddExcluded(AddressField::Parse(sta2_ip_)));
    OptionsModel::MonitoredDialog monitored(options);
    monitored.mode = 1;
    ASSERT_TRUE(monitored.Ok());
    options.auth_req_new = true;
    prompter_.Script({PromptAnswer::Yes});
    ASSERT_EQ(options.Ok(), std::nullopt);
    EXPECT_TRUE(options.UsersRemoved());
  }
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, ExcludedInUseQuestion(sta2_ip_));
  EXPECT_EQ(sys_->SqlValue(sta2_rows), "0");
  settings_->Load();
  EXPECT_EQ(settings_->GetText("", "monitorprotmode").value_or(""), "1");
  EXPECT_EQ(settings_->GetBinary("localip", "exclude0").value_or(0), 0x0AC7000Cu);  // 10.199.0.12
  // Nothing changes until the gateway starts again.
  EXPECT_FALSE(sys_->Connects(kSta1, kOtherPort));

  restart();
  reconnect();
  // sta1's block outlives the restart for the web; port 2222 is no longer monitored.
  EXPECT_TRUE(Denied(kSta1));
  EXPECT_TRUE(sys_->Connects(kSta1, kOtherPort));
  // sta2 would have to log on as a station nobody set up, but it is excluded: it passes, and it
  // is neither registered nor counted.
  const Traffic counted_before = Counted(user);
  EXPECT_TRUE(Browses(kSta2));
  EXPECT_TRUE(sys_->Connects(kSta2, kOtherPort));
  EXPECT_THAT(sys_->NftSet("excluded"), HasSubstr(sta2_ip_));
  // A pass after sta2's traffic: it writes what sta1 tried meanwhile.
  ASSERT_TRUE(Denied(kSta1));
  ASSERT_TRUE(SystemLab::WaitFor([&] { return Counted(user).rx > counted_before.rx; },
                                 2 * std::chrono::seconds(5) + 2s, 250ms))
      << "no accounting pass after the restart";
  EXPECT_EQ(sys_->SqlValue(sta2_rows), "0");
  EXPECT_EQ(sys_->SqlValue("SELECT count(*) FROM users"), "1");
}

// The real program once: `administrator` on the lab's settings (the gateway running, a station
// it registered) under a private X server finds the station in its list, opens its sheet and
// exits cleanly. QM_E2E_SHOTS names a folder to keep the pictures in.
TEST_F(ConsoleE2e, AdministratorShowsTheLabsStationAndExitsCleanly) {
#ifndef QM_E2E_ADMINISTRATOR
  GTEST_SKIP() << "administrator is not built";
#else
  StartGateway();
  ASSERT_TRUE(Browses(kSta1));
  const std::string where = " FROM users WHERE ip_addr = '" + sta1_ip_ + "'";
  std::string name;
  ASSERT_TRUE(SystemLab::WaitFor(
      [&] { return !(name = sys_->SqlValue("SELECT username" + where)).empty(); },
      sys_->Period() + 2s));
  const char* keep = std::getenv("QM_E2E_SHOTS");
  const std::string shots = keep ? keep : sys_->dir() + "/shots";
  const char* source = std::getenv("QM_SOURCE_DIR");
  const e2e::CommandResult run = e2e::Run(
      {"bash", std::string(source ? source : ".") + "/console/scripts/administrator-lab-window.sh",
       QM_E2E_ADMINISTRATOR, name, shots},
      120s);
  if (run.status == 77) GTEST_SKIP() << run.output;
  ASSERT_TRUE(run.ok()) << run.output;
  for (const char* picture : {"main.png", "sheet.png"})
    EXPECT_GT(std::filesystem::file_size(shots + "/" + picture), 1000u) << picture;
  // Closing the main window stored its list's columns, as the program does on its way out.
  SettingsStore after(sys_->settings_path());
  after.Load();
  EXPECT_TRUE(after.GetText(kUiSubkey, UserColumnsInfo()[kColUser].width_value));
  // It asked the gateway nothing: the station still browses, its row is untouched.
  EXPECT_TRUE(Browses(kSta1));
  EXPECT_EQ(sys_->SqlValue("SELECT blocked || '|' || mode" + where), "0|0");
#endif
}

}  // namespace
}  // namespace qm::console
