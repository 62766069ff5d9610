// The "Purge database" dialog without widgets: deletes usage, credit and site history, all of it
// or all but a period kept. The main window lets it open only while the gateway service is
// stopped; Purge asks the service again, since the dialog may stay open for long.
#pragma once

#include <string_view>

#include "qm/calendar.h"
#include "qm/console/context.h"
#include "qm/console/help_topics.h"

namespace qm::console {

class PurgeDialogModel {
 public:
  static constexpr std::string_view kCaption = "Purge database";
  static constexpr std::string_view kQuestion =
      "This will erase the particular information from your database. Continue?";
  static constexpr std::string_view kDone = "Purge complete";
  static constexpr std::string_view kTip =
      "Purged rows cannot be brought back. \"Purge for the selected period\" keeps the usage and "
      "credits of the chosen period and deletes the older ones; the list of visited sites is "
      "deleted only by \"Purge all information\".";
  static constexpr int kHelpTopic = help::kPurge;

  enum class Mode { All, Period };
  enum class Keep { Today, LastWeek, LastMonth, Custom };

  explicit PurgeDialogModel(AppContext& ctx);

  Mode PurgeMode() const { return mode_; }
  void SetMode(Mode m) { mode_ = m; }
  bool DeleteUsers() const { return delete_users_; }
  void SetDeleteUsers(bool on) { delete_users_ = on; }
  Keep KeepPeriod() const { return keep_; }
  void SetKeep(Keep k) { keep_ = k; }
  CivilDate Since() const { return since_; }
  CivilDate Until() const { return until_; }
  void SetSince(CivilDate d) { since_ = d; }
  void SetUntil(CivilDate d) { until_ = d; }

  bool DeleteUsersEnabled() const { return mode_ == Mode::All; }
  bool KeepEnabled() const { return mode_ == Mode::Period; }
  bool PickersEnabled() const { return mode_ == Mode::Period && keep_ == Keep::Custom; }

  // "Purge": the refusals, the question, the statements in one transaction, then "Purge
  // complete" (the dialog stays open). True when the rows were deleted.
  bool Purge();
  // After a refused custom period: the until date was set to the since date and takes the focus.
  bool FocusUntil() const { return focus_until_; }
  // Users were deleted in this opening: the main window's lists are stale.
  bool UsersDeleted() const { return users_deleted_; }

 private:
  bool ServiceStopped();

  AppContext& ctx_;
  Mode mode_ = Mode::All;
  bool delete_users_ = false;
  Keep keep_ = Keep::Today;
  CivilDate since_, until_;
  bool focus_until_ = false;
  bool users_deleted_ = false;
};

}  // namespace qm::console
