// The connect and service dialogs' sequences against a scripted service in virtual time: which
// steps the progress window shows, where its bar stands, and what the frame reads afterwards.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "qm/console/frame_model.h"
#include "qm/console/service_dialogs.h"

namespace qm::console {
namespace {

using std::chrono::milliseconds;
using testing::ConsoleFixture;

// Keeps each step's code with the bar and text after it.
class RecordingProgress : public ProgressSink {
 public:
  // One recorded step: its code, plus the bar and text the model shows after it.
  struct Seen {
    int code;
    int bar;
    std::string text;
  };
  // Each open starts from a new ProgressModel, whose text reads "Status".
  void Open() override {
    ++opened;
    model = ProgressModel();
  }
  // The code goes to the model first, so the recorded bar and text are those after the step.
  void Step(int code) override {
    model.Step(code);
    steps.push_back({code, model.Bar(), model.Text()});
  }
  void Close() override { ++closed; }

  // Poll codes are left out so sequences compare regardless of how many polls a wait took; Bars
  // keeps them.
  std::vector<int> Codes() const {
    std::vector<int> out;
    for (const auto& s : steps)
      if (s.code != kStepPoll) out.push_back(s.code);
    return out;
  }
  std::vector<int> Bars() const {
    std::vector<int> out;
    for (const auto& s : steps) out.push_back(s.bar);
    return out;
  }

  ProgressModel model;
  std::vector<Seen> steps;
  int opened = 0, closed = 0;
};

// Starting puts the counter at 10, and polls add 5 up to 40, so the last four of ten change
// nothing. Each StartFailed adds 50, to 140, while the bar shows at most 100. Failed then sets the
// counter to 100.
TEST(ProgressModel, CodesMoveTheCounterAndTheBarStopsAtFull) {
  ProgressModel p;
  EXPECT_EQ(p.Text(), "Status");
  p.Step(kStepStarting);
  for (int i = 0; i < 10; ++i) p.Step(kStepPoll);
  EXPECT_EQ(p.Position(), 40);
  p.Step(kStepStartFailed);
  p.Step(kStepStartFailed);
  EXPECT_EQ(p.Position(), 140);
  EXPECT_EQ(p.Bar(), 100);
  EXPECT_EQ(p.Text(), "Failed to start the service");
  p.Step(kStepFailed);
  EXPECT_EQ(p.Position(), 100);
  EXPECT_EQ(p.Text(), "Failed to complete the process");
}

// progress_ serves one sequence per test; tests with a second sequence or a loop make their own
// recorder.
class ServiceDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    f_.Start();
  }
  ConsoleFixture f_;
  RecordingProgress progress_;
};

// A running service needs no start: connecting, connected, done, the bar at 100 and the window
// closed once. The pacer's virtual elapsed time is the sum of its pauses, 2850 ms. The frame model
// then reads the dialog's two states into its panes.
TEST_F(ServiceDialogsTest, ReconnectToARunningServiceRestoresTheConnection) {
  f_.service.state = ServiceState::Running;
  ConnectDialogModel dlg(*f_.ctx);
  EXPECT_TRUE(dlg.ServiceRunning());
  EXPECT_FALSE(dlg.ShowsConnected());
  dlg.Reconnect(progress_);
  EXPECT_EQ(progress_.Codes(), (std::vector<int>{kStepConnecting, kStepConnected, kStepDone}));
  EXPECT_EQ(progress_.steps[1].text, "Connected to the service successfully");
  EXPECT_EQ(progress_.steps.back().bar, 100);
  EXPECT_EQ(progress_.closed, 1);
  EXPECT_TRUE(dlg.Connected());
  EXPECT_EQ(dlg.Caption(), "Connection restored");
  EXPECT_EQ(dlg.Heading(), "Connection restored");
  EXPECT_FALSE(dlg.ReconnectEnabled());
  EXPECT_TRUE(dlg.ShowsConnected());
  EXPECT_EQ(f_.pacer.Elapsed(), milliseconds(300 + 450 + 200 + 400 + 500 + 1000));

  MainFrameModel frame(*f_.ctx);
  frame.AfterConnectDialog(dlg.ServiceRunning(), dlg.Connected());
  EXPECT_EQ(frame.ConnectionPane(), "CONN");
  EXPECT_EQ(frame.ServicePane(), "SERVICEON");
}

// The start takes 1500 ms, so polls pile up before Started. The bar climbs from 10 to 40 and stays
// there for the remaining polls; Started moves it to 60. before holds the bars of every step ahead
// of Started.
TEST_F(ServiceDialogsTest, ReconnectStartsAStoppedServiceAndTheBarClimbsTo40ThenTo60) {
  f_.service.start_takes = milliseconds(1500);
  ConnectDialogModel dlg(*f_.ctx);
  dlg.Reconnect(progress_);
  EXPECT_EQ(f_.service.starts, 1);
  EXPECT_EQ(progress_.Codes(), (std::vector<int>{kStepStarting, kStepStarted, kStepConnecting,
                                                 kStepConnected, kStepDone}));
  // 10, then +5 per poll while at most 35, then no further; then 60.
  std::vector<int> bars = progress_.Bars();
  const auto started = std::find_if(progress_.steps.begin(), progress_.steps.end(),
                                    [](const auto& s) { return s.code == kStepStarted; });
  std::vector<int> before(bars.begin(), bars.begin() + (started - progress_.steps.begin()));
  EXPECT_EQ(before.front(), 10);
  EXPECT_EQ((std::vector<int>(before.begin(), before.begin() + 7)),
            (std::vector<int>{10, 15, 20, 25, 30, 35, 40}));
  EXPECT_EQ(before.back(), 40);
  EXPECT_EQ(started->bar, 60);
  EXPECT_TRUE(dlg.Connected());
}

// An uninstalled service, a refused start and a start that never reaches Running all end the same
// way, with reconnect offered again. The fixture, its service and its pacer persist through the
// loop. So each case sets all three switches, and the wait count afterwards covers all three
// cases.
TEST_F(ServiceDialogsTest, ReconnectWhenTheServiceCannotStartEndsInFailure) {
  struct Case {
    const char* name;
    ServiceState state;
    bool accept;
    bool never_starts;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"not installed",
       ServiceState::NotInstalled,
       true,
       false,
       {kStepStarting, kStepStartFailed, kStepFailed, kStepDone}},
      {"start refused",
       ServiceState::Stopped,
       false,
       false,
       {kStepStarting, kStepStartFailed, kStepFailed, kStepDone}},
      {"never running",
       ServiceState::Stopped,
       true,
       true,
       {kStepStarting, kStepStartFailed, kStepFailed, kStepDone}},
  };
  for (const Case& c : cases) {
    f_.service.state = c.state;
    f_.service.accept_start = c.accept;
    f_.service.never_starts = c.never_starts;
    // A fresh recorder per case keeps each case's codes apart.
    RecordingProgress progress;
    ConnectDialogModel dlg(*f_.ctx);
    dlg.Reconnect(progress);
    EXPECT_EQ(progress.Codes(), c.codes) << c.name;
    EXPECT_EQ(progress.model.Text(), "Failed to complete the process") << c.name;
    EXPECT_FALSE(dlg.Connected()) << c.name;
    EXPECT_TRUE(dlg.ReconnectEnabled()) << c.name;
    EXPECT_EQ(dlg.Caption(), "Try to reconnect?") << c.name;
  }
  // The polls give up after 300 (about 30 s).
  EXPECT_EQ(std::count(f_.pacer.waits.begin(), f_.pacer.waits.end(), milliseconds(100)), 300);
}

// An unreachable gateway fails the connection with a prompter message. The service stays marked
// running and reconnect stays enabled.
TEST_F(ServiceDialogsTest, ReconnectToARunningButUnreachableService) {
  f_.service.state = ServiceState::Running;
  f_.gateway_reachable = false;
  ConnectDialogModel dlg(*f_.ctx);
  dlg.Reconnect(progress_);
  EXPECT_EQ(progress_.Codes(), (std::vector<int>{kStepConnecting, kStepConnectFailed, kStepDone}));
  EXPECT_EQ(f_.prompter.Texts(), (std::vector<std::string>{"Could not create instance"}));
  EXPECT_TRUE(dlg.ServiceRunning());
  EXPECT_FALSE(dlg.Connected());
  EXPECT_TRUE(dlg.ReconnectEnabled());
}

// SetUp started the fixture with the service stopped; starting again with it Running gives a
// connection. Stopping and then starting in the same dialog leaves the service on. The frame shows
// no connection, and the context is no longer connected.
TEST_F(ServiceDialogsTest, StopAndStartInOneDialogLeaveTheServiceOnAndTheConnectionOff) {
  f_.service.state = ServiceState::Running;
  f_.Start();
  ASSERT_TRUE(f_.ctx->Connected());
  f_.service.stop_takes = milliseconds(700);
  f_.service.start_takes = milliseconds(400);
  ServiceDialogModel dlg(*f_.ctx);
  EXPECT_EQ(dlg.StatusText(), "Service is started");
  EXPECT_TRUE(dlg.StopEnabled());
  EXPECT_FALSE(dlg.StartEnabled());

  dlg.Stop(progress_);
  EXPECT_EQ(progress_.Codes(), (std::vector<int>{kStepStopping, kStepStopped, kStepDone}));
  EXPECT_EQ(dlg.StatusText(), "Service is stopped");
  EXPECT_TRUE(dlg.StoppedHere());
  EXPECT_TRUE(dlg.StartEnabled());

  RecordingProgress again;
  dlg.Start(again);
  EXPECT_EQ(again.Codes(), (std::vector<int>{kStepStarting, kStepStarted, kStepDone}));
  EXPECT_TRUE(dlg.Running());

  MainFrameModel frame(*f_.ctx);
  frame.AfterServiceDialog(dlg.Running(), dlg.StoppedHere());
  EXPECT_EQ(frame.ServicePane(), "SERVICEON");
  EXPECT_EQ(frame.ConnectionPane(), "NOCONN");
  EXPECT_FALSE(f_.ctx->Connected());
}

// The dialog keeps the status it read when built. A start after the service came up elsewhere
// opens and closes the progress window with no step and no start call. The status text still reads
// stopped.
TEST_F(ServiceDialogsTest, StartWhenAlreadyStartedElsewhereChangesNothing) {
  ServiceDialogModel dlg(*f_.ctx);
  EXPECT_EQ(dlg.StatusText(), "Service is stopped");
  f_.service.state = ServiceState::Running;  // started from elsewhere
  dlg.Start(progress_);
  EXPECT_TRUE(progress_.steps.empty());
  EXPECT_EQ(progress_.opened, 1);
  EXPECT_EQ(progress_.closed, 1);
  EXPECT_EQ(f_.service.starts, 0);
  EXPECT_EQ(dlg.StatusText(), "Service is stopped");
}

// A refused stop gives Stopping then StopFailed with no Done, and the service stays running. A
// stop taking 60 s of virtual time fails the same way, so the wait for a stop ends before that.
TEST_F(ServiceDialogsTest, StopThatIsRefusedOrNeverEndsFails) {
  f_.service.state = ServiceState::Running;
  f_.service.accept_stop = false;
  ServiceDialogModel dlg(*f_.ctx);
  dlg.Stop(progress_);
  EXPECT_EQ(progress_.Codes(), (std::vector<int>{kStepStopping, kStepStopFailed}));
  EXPECT_EQ(progress_.model.Text(), "Failed to stop the service");
  EXPECT_TRUE(dlg.Running());
  EXPECT_FALSE(dlg.StoppedHere());

  f_.service.accept_stop = true;
  f_.service.stop_takes = milliseconds(60000);
  RecordingProgress slow;
  dlg.Stop(slow);
  EXPECT_EQ(slow.Codes(), (std::vector<int>{kStepStopping, kStepStopFailed}));
  EXPECT_EQ(dlg.StatusText(), "Service is started");
}

}  // namespace
}  // namespace qm::console
