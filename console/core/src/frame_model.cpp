/*
 * Holds the main window's state apart from any widgets: sort order, auto-refresh mode and period,
 * which commands are available and checked, and the shown service and connection states. It wraps
 * the user and group list models, loads and saves its settings through the context, and turns
 * command ids into actions. Each change to the pane text or shown states bumps pane_rev_, a
 * counter that readers can compare. Close saves settings and then closes the context.
 */
#include "qm/console/frame_model.h"

#include <charconv>

namespace qm::console {

namespace {

// Gives the seconds for each auto-refresh mode, indexed by the mode ModeOfCommand returns. Entry 0
// is never read, since AutoRefreshSeconds only indexes modes 1 to 4; for example, mode 2 gives
// 180.
constexpr int kAutoSeconds[] = {0, 60, 180, 300, 600};

int ModeOfCommand(int id) {
  switch (id) {
    case kCmdNoAutoRefresh:
      return 0;
    case kCmdRefreshEachMinute:
      return 1;
    case kCmdRefreshEach3:
      return 2;
    case kCmdRefreshEach5:
      return 3;
    case kCmdRefreshEach10:
      return 4;
    case kCmdRefreshCustom:
      return 5;
    default:
      return -1;
  }
}

// The numbers follow the stored SortBy value, not menu order: workstations are 1 and full names 2.
int SortOfCommand(int id) {
  switch (id) {
    case kCmdSortUsernames:
      return 0;
    case kCmdSortWorkstations:
      return 1;
    case kCmdSortFullNames:
      return 2;
    default:
      return -1;
  }
}

int ColumnOfCommand(int id) {
  const auto& info = UserColumnsInfo();
  for (size_t c = 0; c < info.size(); ++c)
    if (info[c].command == id) return static_cast<int>(c);
  return -1;
}

}  // namespace

MainFrameModel::MainFrameModel(AppContext& ctx)
    : ctx_(ctx),
      users_(ctx),
      groups_(ctx),
      service_shown_(ctx.ServiceRunning()),
      conn_shown_(ctx.Connected()) {
  // The frame's own commands are always there; windows of other commands register themselves.
  for (int id : {kCmdExit, kCmdSortUsernames, kCmdSortWorkstations, kCmdSortFullNames, kCmdRefresh,
                 kCmdBarRefresh, kCmdNoAutoRefresh, kCmdRefreshEachMinute, kCmdRefreshEach3,
                 kCmdRefreshEach5, kCmdRefreshEach10, kCmdRefreshCustom, kCmdOnlineHelp,
                 kCmdBarHelp, kCmdAbout, kCmdSearch})
    available_.insert(id);
  for (const auto& c : UserColumnsInfo()) available_.insert(c.command);
}

// A SortBy above 2 and a mode above 5 both fall back to 0.
void MainFrameModel::LoadUiSettings() {
  SettingsStore& s = ctx_.Settings();
  if (auto v = s.GetText(kUiSubkey, "SortBy")) sort_order_ = static_cast<int>(LeadingNumber(*v));
  if (sort_order_ > 2) sort_order_ = 0;
  if (auto v = s.GetText(kUiSubkey, "PaneAutoRefreshMode"))
    auto_mode_ = static_cast<int>(LeadingNumber(*v));
  if (auto_mode_ > 5) auto_mode_ = 0;
  if (auto v = s.GetText(kUiSubkey, "PaneAutoRefreshPeriod"))
    auto_period_ = static_cast<int>(LeadingNumber(*v));
  // A custom mode without a usable period would refresh continuously.
  if (auto_mode_ == 5 && (auto_period_ < 1 || auto_period_ > 30)) auto_mode_ = 0;
}

// Sort order is not written here because SetSort stores it at once. The context is closed last,
// which disconnects the database after the column settings are saved.
void MainFrameModel::Close() {
  SettingsStore& s = ctx_.Settings();
  s.SetText(kUiSubkey, "PaneAutoRefreshMode", std::to_string(auto_mode_));
  s.SetText(kUiSubkey, "PaneAutoRefreshPeriod", std::to_string(auto_period_));
  users_.SaveColumnSettings();
  ctx_.Close();
}

// Mode 5 with period 7 gives 420 seconds. Mode 0, an unknown mode or a custom mode without a
// period gives no timer.
std::optional<int> MainFrameModel::AutoRefreshSeconds() const {
  if (auto_mode_ >= 1 && auto_mode_ <= 4) return kAutoSeconds[auto_mode_];
  if (auto_mode_ == 5 && auto_period_ > 0) return auto_period_ * 60;
  return std::nullopt;
}

void MainFrameModel::FirstFill() {
  users_.LoadColumnSettings();
  groups_.FillGroups();
  users_.FirstFill();
}

void MainFrameModel::Refresh() {
  groups_.FillGroups();
  users_.FillList(sort_order_, true);
  users_pane_ = ActiveUsersText();
  ++pane_rev_;
}

// Unlike Refresh, this keeps the list's current key instead of the stored sort order, and it does
// not reload groups.
void MainFrameModel::RefillUsers() {
  users_.FillList(users_.CurrentKey(), true);
  users_pane_ = ActiveUsersText();
  ++pane_rev_;
}

std::string MainFrameModel::ActiveUsersText() const {
  return "Active users: " + std::to_string(users_.RowCount()) + " ";
}

// A first start sends the user to the setup wizard before any connect dialog; FirstStart stays 1
// until FinishStartup writes 0.
StartupAction MainFrameModel::Startup() {
  users_pane_ = ActiveUsersText();
  ++pane_rev_;
  first_start_ = ctx_.Settings().GetNumber("", "FirstStart") == 1;
  if (first_start_) return StartupAction::SetupWizard;
  if (!ctx_.Connected()) return StartupAction::ConnectDialog;
  return StartupAction::None;
}

void MainFrameModel::FinishStartup() {
  ctx_.Settings().SetText("", "FirstStart", "0");
}

// This only ever lowers the shown connection: a running service shows as running, but the
// connection stays as shown until AfterConnectDialog sets it. The context's own service flag is
// not touched.
void MainFrameModel::PollService() {
  const ServiceState st = ctx_.Services().Query(kServiceName);
  if (st == ServiceState::NotInstalled || st == ServiceState::Stopped) {
    service_shown_ = false;
    conn_shown_ = false;
  } else {
    service_shown_ = true;
  }
  ++pane_rev_;
}

void MainFrameModel::AfterConnectDialog(bool service_running, bool connected) {
  ctx_.SetServiceRunning(service_running);
  ctx_.Link().SetConnected(connected);
  conn_shown_ = ctx_.Connected();
  service_shown_ = service_running;
  ++pane_rev_;
}

// When the dialog stopped the service itself, the link is dropped even if running is still
// reported.
void MainFrameModel::AfterServiceDialog(bool running, bool stopped_here) {
  ctx_.SetServiceRunning(running);
  service_shown_ = running;
  if (!running || stopped_here) {
    conn_shown_ = false;
    ctx_.Link().SetConnected(false);
  }
  ++pane_rev_;
}

void MainFrameModel::SetSort(int order) {
  sort_order_ = order;
  users_.FillList(order, true);
  users_pane_ = ActiveUsersText();
  ++pane_rev_;
  ctx_.Settings().SetText(kUiSubkey, "SortBy", std::to_string(order));
}

void MainFrameModel::SetAutoMode(int mode) {
  auto_mode_ = mode;
}

// Handles the commands that need no dialog and returns false for the rest. kCmdRefreshCustom maps
// to mode 5 and falls through, so its period comes through SetCustomPeriod.
bool MainFrameModel::RunCommand(int id) {
  if (int order = SortOfCommand(id); order >= 0) {
    SetSort(order);
    return true;
  }
  if (int mode = ModeOfCommand(id); mode >= 0 && mode <= 4) {
    SetAutoMode(mode);
    return true;
  }
  if (int column = ColumnOfCommand(id); column >= 0) {
    users_.ToggleColumn(column);
    return true;
  }
  if (id == kCmdRefresh || id == kCmdBarRefresh) {
    Refresh();
    return true;
  }
  return false;
}

// The text must be a whole number from 1 to 30 with nothing around it. "15" sets mode 5 with 15
// minutes, while "15 ", "+5" or "0" return the range message and change nothing.
std::optional<std::string> MainFrameModel::SetCustomPeriod(std::string_view minutes) {
  int value = 0;
  const char* end = minutes.data() + minutes.size();
  auto [p, ec] = std::from_chars(minutes.data(), end, value);
  if (ec != std::errc() || p != end || value < 1 || value > 30)
    return std::string(kMsgRefreshRange);
  auto_mode_ = 5;
  auto_period_ = value;
  return std::nullopt;
}

bool MainFrameModel::IsChecked(int id) const {
  if (int order = SortOfCommand(id); order >= 0) return order == sort_order_;
  if (int mode = ModeOfCommand(id); mode >= 0) return mode == auto_mode_;
  if (int column = ColumnOfCommand(id); column >= 0) return users_.Shown(column);
  return false;
}

void MainFrameModel::SetAvailable(int id, bool available) {
  if (available)
    available_.insert(id);
  else
    available_.erase(id);
}

// Available ids missing from the command table count as enabled. For the rest, the entry's Needs
// decides: the user selection is read when the users pane is active, the group selection
// otherwise. ServiceStopped is left to MayPurge.
bool MainFrameModel::IsEnabled(int id) {
  if (!available_.count(id)) return false;
  const Command* c = FindCommand(id);
  if (!c) return true;
  const bool user_pane = active_ == Pane::Users;
  const size_t users = users_.Selection().size();
  const bool group = groups_.Selection().has_value();
  switch (c->needs) {
    case Needs::Nothing:
    case Needs::ServiceStopped:
      return true;
    case Needs::AnyUser:
      return users > 0;
    case Needs::OneUser:
      return users == 1;
    case Needs::Selection:
      // The toolbar's Properties needs exactly one user.
      if (user_pane) return id == kCmdBarProperties ? users == 1 : users > 0;
      return group;
    case Needs::AccountSelection:
      if (user_pane) return users > 0 && users_.SelectedMode() != 0;
      return group && groups_.SelectedMode() != 0;
    case Needs::GroupSelected:
      return group;
    case Needs::GroupWithMode:
      return group && groups_.SelectedMode() != 0;
  }
  return false;
}

bool MainFrameModel::MayPurge() {
  const ServiceState st = ctx_.Services().Query(kServiceName);
  if (st == ServiceState::NotInstalled) {
    ctx_.Prompts().Tell(kMsgNoService, kCaption, PromptIcon::Error);
    return false;
  }
  if (st != ServiceState::Stopped) {
    ctx_.Prompts().Tell(kMsgStopService, kCaption, PromptIcon::Error);
    return false;
  }
  return true;
}

std::optional<size_t> MainFrameModel::Search(std::string_view text) {
  if (text.empty()) {
    ctx_.Prompts().Tell(kMsgEnterSearch, kCaption, PromptIcon::Warning);
    return std::nullopt;
  }
  return users_.FindUser(text);
}

}  // namespace qm::console
