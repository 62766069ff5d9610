// The connect dialog ("Try to reconnect?"), the service dialog ("Service control") and the
// progress window they drive, without widgets. Each sequence runs to its end in one call, pausing
// through the context's pacer and reporting its steps to a ProgressSink; the dialog reads the
// model's fields afterwards, and so does the frame once the dialog has closed.
#pragma once

#include <string>
#include <string_view>

#include "qm/console/context.h"
#include "qm/console/help_topics.h"

namespace qm::console {

// Step codes of the progress window.
enum ProgressCode : int {
  kStepStarting = 1,
  kStepStarted = 2,
  kStepStartFailed = 3,
  kStepConnecting = 4,
  kStepConnected = 5,
  kStepConnectFailed = 6,
  kStepPoll = 7,
  kStepDone = 8,
  kStepFailed = 9,
  kStepStopping = 10,
  kStepStopped = 11,
  kStepStopFailed = 12,
};

// The progress window's counter and text.
class ProgressModel {
 public:
  void Step(int code);
  int Position() const { return position_; }
  // What the bar shows: the counter, at most 100.
  int Bar() const { return position_ > 100 ? 100 : position_; }
  const std::string& Text() const { return text_; }

 private:
  int position_ = 0;
  std::string text_{"Status"};
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // A new window: counter 0, text "Status".
  virtual void Open() = 0;
  virtual void Step(int code) = 0;
  virtual void Close() = 0;
};

class ConnectDialogModel {
 public:
  static constexpr std::string_view kCaption = "Try to reconnect?";
  static constexpr std::string_view kText =
      "The Quellmark service is currently unavailable. This may be caused by the service being "
      "stopped or by communication problems. You still can administer users and set options, but "
      "they will not be enforced until you restart the service. ";
  static constexpr std::string_view kRestored = "Connection restored";
  static constexpr std::string_view kRestoredText =
      "Quellmark Administrator successfully connected to the service. Since now all changes in "
      "user set up will be enforced immediately";
  static constexpr int kHelpTopic = help::kConnect;

  explicit ConnectDialogModel(AppContext& ctx);
  void Reconnect(ProgressSink& progress);

  // Read by the frame after the dialog has closed.
  bool ServiceRunning() const { return service_running_; }
  bool Connected() const { return connected_; }

  const std::string& Caption() const { return caption_; }
  const std::string& Heading() const { return heading_; }
  const std::string& Text() const { return text_; }
  bool ReconnectEnabled() const { return reconnect_enabled_; }
  // Picture 1202 (connected) instead of 1201.
  bool ShowsConnected() const { return shows_connected_; }

 private:
  AppContext& ctx_;
  bool service_running_ = false;
  bool connected_ = false;
  std::string caption_{kCaption}, heading_{kCaption}, text_{kText};
  bool reconnect_enabled_ = true;
  bool shows_connected_ = false;
};

class ServiceDialogModel {
 public:
  static constexpr std::string_view kCaption = "Service control";
  static constexpr std::string_view kStarted = "Service is started";
  static constexpr std::string_view kStopped = "Service is stopped";
  static constexpr int kHelpTopic = help::kService;

  explicit ServiceDialogModel(AppContext& ctx);
  void Start(ProgressSink& progress);
  void Stop(ProgressSink& progress);

  bool Running() const { return running_; }
  bool StoppedHere() const { return stopped_here_; }
  const std::string& StatusText() const { return status_; }
  bool StartEnabled() const { return !running_; }
  bool StopEnabled() const { return running_; }

 private:
  void Show(bool running);

  AppContext& ctx_;
  bool running_ = false;
  bool stopped_here_ = false;
  std::string status_;
};

}  // namespace qm::console
