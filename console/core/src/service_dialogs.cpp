/*
 * Runs the service start, stop and reconnect flows and sets the progress bar text they show.
 * ServiceDialogModel::Start and Stop, and ConnectDialogModel::Reconnect, each open a ProgressSink,
 * query kServiceName through ctx.Services() and issue the start or stop. They then pass the state
 * to PollService, which queries again every 100 ms until its predicate fails or its counter runs
 * out, sending kStepPoll each time. ProgressModel::Step turns the step codes into a bar position
 * and a status text, and each flow ends with progress.Close().
 */
#include "qm/console/service_dialogs.h"

#include <chrono>

namespace qm::console {

using std::chrono::milliseconds;

namespace {

// The polls of a start or a stop: a counter that rises by 10 per poll up to 3000 (about 30 s).
template <class Pred>
ServiceState PollService(AppContext& ctx, ServiceState state, ProgressSink& progress,
                         Pred keep_polling) {
  // The predicate is checked before the first query, so a state that already meets the goal
  // returns at once without any poll.
  for (int counter = 0; keep_polling(state) && counter < 3000; counter += 10) {
    state = ctx.Services().Query(kServiceName);
    ctx.Pace().Wait(milliseconds(100));
    progress.Step(kStepPoll);
  }
  return state;
}

bool NotRunning(ServiceState s) {
  return s != ServiceState::Running;
}

bool RunningOrStopping(ServiceState s) {
  return s == ServiceState::Running || s == ServiceState::StopPending;
}

}  // namespace

// Most codes add to position_ and set text_, kStepDone and kStepFailed jump to 100, and an unknown
// code changes nothing.
void ProgressModel::Step(int code) {
  switch (code) {
    case kStepStarting:
      position_ += 10;
      text_ = "Trying to start the service...";
      break;
    case kStepStarted:
      position_ += 20;
      text_ = "Service started successfully";
      break;
    case kStepStartFailed:
      position_ += 50;
      text_ = "Failed to start the service";
      break;
    case kStepConnecting:
      position_ += 10;
      text_ = "Trying to connect to the service...";
      break;
    case kStepConnected:
      position_ += 30;
      text_ = "Connected to the service successfully";
      break;
    case kStepConnectFailed:
      position_ += 30;
      text_ = "Failed to connect to the service";
      break;
    case kStepPoll:
      // Polls move the bar only up to 40. After kStepStarting sets 10, six polls bring it to 40,
      // and later polls only keep the loop's pacing. Started then adds 20, giving 60, and done
      // sets 100.
      if (position_ <= 35) position_ += 5;
      break;
    case kStepDone:
      position_ = 100;
      break;
    case kStepFailed:
      position_ = 100;
      text_ = "Failed to complete the process";
      break;
    case kStepStopping:
      position_ += 10;
      text_ = "Trying to stop the service...";
      break;
    case kStepStopped:
      position_ += 20;
      text_ = "Service was stopped successfully";
      break;
    case kStepStopFailed:
      position_ += 50;
      text_ = "Failed to stop the service";
      break;
    default:
      break;
  }
}

ConnectDialogModel::ConnectDialogModel(AppContext& ctx) : ctx_(ctx) {
  service_running_ = ctx_.Services().Query(kServiceName) == ServiceState::Running;
}

void ConnectDialogModel::Reconnect(ProgressSink& progress) {
  Pacer& pace = ctx_.Pace();
  ServiceControl& svc = ctx_.Services();
  progress.Open();
  ServiceState st = svc.Query(kServiceName);
  if (st == ServiceState::Running) {
    service_running_ = true;
  } else {
    progress.Step(kStepStarting);
    pace.Wait(milliseconds(1300));
    if (svc.Start(kServiceName)) {
      st = PollService(ctx_, st, progress, NotRunning);
      if (st == ServiceState::Running) {
        progress.Step(kStepStarted);
        service_running_ = true;
      } else {
        progress.Step(kStepStartFailed);
      }
    } else {
      pace.Wait(milliseconds(550));
      progress.Step(kStepStartFailed);
    }
  }
  // The state is queried again whatever happened above, so a service that came up late still gets
  // the connection attempt.
  pace.Wait(milliseconds(300));
  st = svc.Query(kServiceName);
  if (st == ServiceState::Running) {
    // A service that runs by now counts as running even when the polls ran out before.
    service_running_ = true;
    progress.Step(kStepConnecting);
    pace.Wait(milliseconds(450));
    // The link is tried only while the service runs, and only a successful Create sets connected_.
    const bool made = ctx_.Link().Create(ctx_.Prompts());
    pace.Wait(milliseconds(200));
    if (made) {
      progress.Step(kStepConnected);
      connected_ = true;
    } else {
      progress.Step(kStepConnectFailed);
    }
    pace.Wait(milliseconds(400));
  } else {
    progress.Step(kStepFailed);
  }
  pace.Wait(milliseconds(500));
  progress.Step(kStepDone);
  pace.Wait(milliseconds(1000));
  progress.Close();

  // The captions change only when both flags are true after the flow; otherwise they keep what
  // they showed before.
  if (service_running_ && connected_) {
    caption_ = kRestored;
    heading_ = kRestored;
    text_ = kRestoredText;
    shows_connected_ = true;
    reconnect_enabled_ = false;
  }
}

ServiceDialogModel::ServiceDialogModel(AppContext& ctx) : ctx_(ctx) {
  // Show stores the flag and picks kStarted or kStopped as the status text.
  Show(ctx_.Services().Query(kServiceName) == ServiceState::Running);
}

void ServiceDialogModel::Show(bool running) {
  running_ = running;
  status_ = running ? kStarted : kStopped;
}

void ServiceDialogModel::Start(ProgressSink& progress) {
  Pacer& pace = ctx_.Pace();
  ServiceControl& svc = ctx_.Services();
  progress.Open();
  ServiceState st = svc.Query(kServiceName);
  if (st == ServiceState::Running) {
    // Started from elsewhere since the dialog opened.
    progress.Close();
    return;
  }
  progress.Step(kStepStarting);
  pace.Wait(milliseconds(1300));
  // A refused start skips the polling and shows the failure after a shorter pause. Show is called
  // only when polling ends in Running, so any other outcome leaves the status as it was.
  if (svc.Start(kServiceName)) {
    st = PollService(ctx_, st, progress, NotRunning);
    if (st == ServiceState::Running) {
      progress.Step(kStepStarted);
      Show(true);
      pace.Wait(milliseconds(400));
      // kStepDone is sent only on success, so a failure leaves the bar on its failure text.
      progress.Step(kStepDone);
    } else {
      progress.Step(kStepStartFailed);
    }
  } else {
    pace.Wait(milliseconds(550));
    progress.Step(kStepStartFailed);
  }
  pace.Wait(milliseconds(800));
  progress.Close();
}

void ServiceDialogModel::Stop(ProgressSink& progress) {
  Pacer& pace = ctx_.Pace();
  ServiceControl& svc = ctx_.Services();
  progress.Open();
  ServiceState st = svc.Query(kServiceName);
  // Any state but Running, pending ones included, closes the progress without trying to stop.
  if (st != ServiceState::Running) {
    progress.Close();
    return;
  }
  progress.Step(kStepStopping);
  pace.Wait(milliseconds(1300));
  // st goes to Stop by pointer, and whatever it holds afterwards is where the poll starts. Polling
  // goes on while st reads Running or StopPending.
  if (svc.Stop(kServiceName, &st)) {
    st = PollService(ctx_, st, progress, RunningOrStopping);
    // Only a final Stopped counts, so a poll that runs out while still stopping takes the failure
    // branch.
    if (st == ServiceState::Stopped) {
      stopped_here_ = true;
      progress.Step(kStepStopped);
      Show(false);
      pace.Wait(milliseconds(400));
      progress.Step(kStepDone);
    } else {
      progress.Step(kStepStopFailed);
    }
  } else {
    pace.Wait(milliseconds(550));
    progress.Step(kStepStopFailed);
  }
  pace.Wait(milliseconds(800));
  progress.Close();
}

}  // namespace qm::console
