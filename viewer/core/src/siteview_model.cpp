/*
 * Keeps the viewer's state on top of a database session: the group and user tree, the selected
 * position, the visit rows of the selected user, the period, the custom dates and the current
 * sort. Selecting, period commands, column clicks, Go! and Search all end in FillSites, which
 * binds the user id and the period bounds, runs the query built in periods.cpp and fills the rows.
 * Refresh reconnects after a failed connection, rebuilds the tree and selects the same user again
 * by name. The clock supplies today for period starts, and the settings store, which may be null,
 * keeps the period between runs.
 */
#include "qm/viewer/siteview_model.h"

#include "qm/db/credentials.h"

namespace qm::viewer {

// Tries the viewer's own account first and the console's second. The first file that loads with a
// non-empty user supplies user and password; if none does, the defaults of ConnectionParams are
// kept. Only the first load failure is written to error, and only when error was empty.
ConnectionParams ConnectionFromCredentials(const std::string& dir, std::string* error) {
  ConnectionParams p;
  for (const char* program : {kCredentialsProgram, kConsoleProgram}) {
    db::Credentials creds;
    std::string why;
    if (!db::LoadCredentials(program, creds, why, dir)) {
      if (error && error->empty()) *error = why;
      continue;
    }
    if (creds.user.empty()) continue;
    p.user = std::move(creds.user);
    p.password = std::move(creds.password);
    break;
  }
  return p;
}

SiteviewModel::SiteviewModel(db::DbSession& db, const Clock& clock, SettingsStore* settings)
    : db_(db), clock_(clock), settings_(settings) {
  // The until day is not included, so today's visits need tomorrow as the until day.
  since_ = Today();
  until_ = NextDay(since_);
}

CivilDate SiteviewModel::Today() const {
  const LocalTime t = clock_.Local();
  return {t.year, t.month, t.day};
}

// The parameters are kept and tried_ is set even when connecting fails, so Refresh can retry with
// them later. An open connection is closed first, so a second call really reconnects.
bool SiteviewModel::Connect(const ConnectionParams& params) {
  params_ = params;
  tried_ = true;
  if (db_.Connected()) db_.Disconnect();
  const bool ok = db_.Connect(params.data_source, params.user, params.password);
  unreachable_ = !ok;
  return ok;
}

void SiteviewModel::Disconnect() {
  if (db_.Connected()) db_.Disconnect();
}

// Reflects only the outcome of the last Connect, not whether the session is still open.
std::string_view SiteviewModel::StatusText() const {
  return unreachable_ ? kStatusUnreachable : kStatusReady;
}

// The period is AllAvailable when there is no settings store or the stored number is outside 0..4.
void SiteviewModel::LoadPeriod() {
  period_ = Period::AllAvailable;
  if (!settings_) return;
  settings_->Load();
  period_ = PeriodFromNumber(settings_->GetNumber(kSettingsSubkey, kPeriodValue));
}

void SiteviewModel::SavePeriod() {
  if (!settings_) return;
  // Stored as the enum's number written as text, which LoadPeriod reads back through
  // PeriodFromNumber.
  settings_->SetText(kSettingsSubkey, kPeriodValue, std::to_string(static_cast<int>(period_)));
}

// Clears the tree and the selection and bumps tree_rev_ before checking the connection, so an
// unreachable database leaves an empty tree. Groups are read first, sorted by name; then one query
// per group fills its users, also sorted by name. A group whose user query fails keeps an empty
// list. Column numbers start at 1.
void SiteviewModel::FillUserTree() {
  groups_.clear();
  selection_ = {};
  ++tree_rev_;
  if (!db_.Connected()) return;

  // Execute returning 1 means the cursor is open for fetching, and only then is it closed.
  if (db_.Execute("SELECT name, group_id FROM groups ORDER BY name ASC", db::KeepCursor) == 1) {
    while (db_.FetchNext()) groups_.push_back({db_.ColumnText(1), db_.ColumnInt(2), {}});
    db_.CloseCursor();
  }
  for (GroupItem& g : groups_) {
    // Parameter 1 is bound again for each group before the same query runs.
    db_.BindInt(1, static_cast<uint32_t>(g.group_id));
    if (db_.Execute(
            "SELECT username, user_id FROM users WHERE group_id = (?) ORDER BY username ASC",
            db::KeepCursor) != 1)
      continue;
    while (db_.FetchNext()) g.users.push_back({db_.ColumnText(1), db_.ColumnInt(2)});
    db_.CloseCursor();
  }
}

// Returns null for a group position or for any index past the end, so callers may pass a position
// left over from an older tree.
const UserItem* SiteviewModel::UserAt(TreePos pos) const {
  if (!pos.IsUser() || pos.group >= static_cast<int>(groups_.size())) return nullptr;
  const auto& users = groups_[static_cast<size_t>(pos.group)].users;
  if (pos.user >= static_cast<int>(users.size())) return nullptr;
  return &users[static_cast<size_t>(pos.user)];
}

int SiteviewModel::SelectedUserId() const {
  const UserItem* u = UserAt(selection_);
  return u ? u->user_id : -1;
}

void SiteviewModel::ClearList() {
  rows_.clear();
  ++list_rev_;
}

void SiteviewModel::Select(TreePos pos) {
  // A position past the loaded tree becomes no selection, which is what a click on an empty tree
  // after a failed connect ends in.
  if (pos.group >= static_cast<int>(groups_.size()) || (pos.IsUser() && !UserAt(pos))) pos = {};
  selection_ = pos;
  ClearList();
  // Only a user shows visits; selecting a group or nothing leaves the list empty.
  if (pos.IsUser()) Reload();
}

// Always resets the order to access time ascending, which is why any period command drops a sort
// chosen by clicking a column.
void SiteviewModel::Reload() {
  FillSites(SelectedUserId(), SortKey::AccessTime, SortDirection::Ascending, period_,
            StartOfDayText(since_), StartOfDayText(until_));
}

// key_ and direction_ are stored before the early return, so ClickColumn flips from them even when
// nothing was fetched. since and until are bound only for the custom period; the other periods
// take their start from the clock on each call. Rows are built from columns 3, 4, 2 and 1 (site
// name, IP, protocol, access time), with the time rewritten day first.
void SiteviewModel::FillSites(int user_id, SortKey key, SortDirection direction, Period period,
                              const std::string& since, const std::string& until) {
  key_ = key;
  direction_ = direction;
  ClearList();
  // No user: the query could match nothing, so it is not sent.
  if (user_id < 0 || !db_.Connected()) return;

  db_.BindInt(1, static_cast<uint32_t>(user_id));
  switch (period) {
    case Period::Today:
    case Period::LastWeek:
    case Period::LastMonth:
      db_.BindText(2, StartOfDayText(PeriodStartDay(period, Today())));
      break;
    case Period::Custom:
      db_.BindText(2, since);
      db_.BindText(3, until);
      break;
    case Period::AllAvailable:
      break;
  }
  if (db_.Execute(SitesQuery(period, key, direction), db::KeepCursor) != 1) return;
  while (db_.FetchNext()) {
    rows_.push_back({db_.ColumnText(3), db_.ColumnText(4), db_.ColumnText(2),
                     DisplayAccessTime(db_.ColumnText(1))});
  }
  db_.CloseCursor();
}

void SiteviewModel::ClickColumn(int column) {
  // Columns 0..3 map to SortKey values 1..4, and column 3 is access time. The direction flips on
  // every click whatever the column: after Reload sorts ascending, clicking column 0 sorts names
  // descending, and clicking column 1 next sorts IPs ascending.
  if (!selection_.IsUser() || column < 0 || column > 3) return;
  const SortDirection flipped =
      direction_ == SortDirection::Ascending ? SortDirection::Descending : SortDirection::Ascending;
  FillSites(SelectedUserId(), static_cast<SortKey>(column + 1), flipped, period_,
            StartOfDayText(since_), StartOfDayText(until_));
}

// The dates are not checked here; Go refuses them unless since comes before until.
void SiteviewModel::SetCustomDates(CivilDate since, CivilDate until) {
  since_ = since;
  until_ = until;
}

// Custom clears the list only when switching from another period, so running it again keeps the
// rows already shown.
void SiteviewModel::RunPeriodCommand(Period period) {
  if (period == Period::Custom) {
    // The dates are chosen first and applied with Go!, so nothing is read here.
    if (period_ != Period::Custom) ClearList();
    period_ = Period::Custom;
    return;
  }
  period_ = period;
  Reload();
  // Only Today writes the period at once; any other period is written only when SavePeriod is
  // called.
  if (period == Period::Today) SavePeriod();
}

// Help, About, Exit and unknown ids all return false, leaving them to the caller.
bool SiteviewModel::RunCommand(int command_id) {
  const Command* c = FindCommand(command_id);
  if (!c) return false;
  switch (c->action) {
    case Action::SetPeriod:
      RunPeriodCommand(c->period);
      return true;
    case Action::Refresh:
      Refresh();
      return true;
    default:
      return false;
  }
}

bool SiteviewModel::IsChecked(int command_id) const {
  const Command* c = FindCommand(command_id);
  // The menu and toolbar commands for the same period are both reported as checked.
  return c && c->action == Action::SetPeriod && c->period == period_;
}

std::optional<Message> SiteviewModel::Go() {
  // Equal days are refused because the until day is excluded: 6 to 6 March spans no time at all. A
  // refused period leaves the list as it was.
  if (!(since_ < until_)) return Message{kMsgBadPeriod, kCaption};
  // Keeps the order chosen by column clicks, unlike Reload.
  if (selection_.IsUser())
    FillSites(SelectedUserId(), key_, direction_, period_, StartOfDayText(since_),
              StartOfDayText(until_));
  return std::nullopt;
}

// Searches the groups in tree order and the users within each; the first match wins, so a name
// found in two groups selects the earlier group.
std::optional<TreePos> SiteviewModel::FindUser(std::string_view name) const {
  for (size_t g = 0; g < groups_.size(); ++g) {
    const auto& users = groups_[g].users;
    for (size_t u = 0; u < users.size(); ++u)
      if (NamesEqualIgnoringCase(users[u].name, name))
        return TreePos{static_cast<int>(g), static_cast<int>(u)};
  }
  return std::nullopt;
}

// An empty text returns only a message and keeps the selection. No match returns a message and
// also asks the caller to clear the search field. A match selects the user, which loads their
// visits.
SearchResult SiteviewModel::Search(std::string_view text) {
  SearchResult r;
  if (text.empty()) {
    r.message = Message{kMsgEnterSearch, kSearchCaption};
    return r;
  }
  if (auto pos = FindUser(text)) {
    Select(*pos);
    r.found = pos;
    return r;
  }
  r.message = Message{kMsgNoUser, kSearchCaption};
  r.clear_field = true;
  return r;
}

void SiteviewModel::Refresh() {
  // Reconnects only when a Connect was tried before; before any Connect, nothing is attempted.
  if (!db_.Connected() && tried_) Connect(params_);
  std::string name;
  // The name is read before FillUserTree clears the selection and the tree.
  if (const UserItem* u = UserAt(selection_)) name = u->name;
  FillUserTree();
  // The user is found again by name; one that has gone leaves nothing selected and the list
  // empty rather than showing the visits of a user the tree no longer holds.
  std::optional<TreePos> again;
  if (!name.empty()) again = FindUser(name);
  Select(again.value_or(TreePos{}));
}

}  // namespace qm::viewer
