/*
 * Deletes recorded history from the database: either everything, including site records and
 * optionally users, or only usage and billing rows outside a kept period. Purge checks a custom
 * period, asks for confirmation and requires the service to be stopped. It then runs every delete
 * in one transaction under the session mutex, and rolls them all back if any statement failed.
 */
#include "qm/console/purge.h"

#include "qm/console/frame_model.h"
#include "qm/console/reports.h"
#include "qm/db/periods.h"

namespace qm::console {

namespace {

// Narrows each field to uint16_t for the database date type.
db::DbDate ToDb(CivilDate d) {
  return {static_cast<uint16_t>(d.year), static_cast<uint16_t>(d.month),
          static_cast<uint16_t>(d.day)};
}

}  // namespace

PurgeDialogModel::PurgeDialogModel(AppContext& ctx) : ctx_(ctx) {
  since_ = until_ = ToCivilDate(ctx_.Time().Local());
}

// Returns true only when the service is stopped; a missing service and a running one get different
// error prompts.
bool PurgeDialogModel::ServiceStopped() {
  const ServiceState st = ctx_.Services().Query(kServiceName);
  if (st == ServiceState::Stopped) return true;
  ctx_.Prompts().Tell(st == ServiceState::NotInstalled ? kMsgNoService : kMsgStopService, kCaption,
                      PromptIcon::Error);
  return false;
}

bool PurgeDialogModel::Purge() {
  focus_until_ = false;
  // Since must be strictly before until, so equal dates are refused as well; until is reset to
  // since and the view is asked to focus it.
  if (mode_ == Mode::Period && keep_ == Keep::Custom && !(since_ < until_)) {
    ctx_.Prompts().Tell(kMsgWrongPeriod, kShortCaption, PromptIcon::Warning);
    until_ = since_;
    focus_until_ = true;
    return false;
  }
  if (!ctx_.Prompts().Ask(kQuestion, kShortCaption)) return false;
  // The gateway keeps the ids of its period rows in memory: rows deleted under a running gateway
  // would swallow what it counts next.
  if (!ServiceStopped()) return false;

  db::DbSession& s = ctx_.Db();
  db::SessionLock lock(s.Mutex());
  if (!s.Begin()) {
    ctx_.Prompts().Tell("The database did not purge: " + s.LastError() + "\nNothing was deleted.",
                        kShortCaption, PromptIcon::Error);
    return false;
  }
  // Statements report failure through the session's failure counter rather than a return value, so
  // any change after all the deletes means one of them failed.
  const uint64_t failures = s.FailureCount();
  auto run = [&](const char* sql) { s.Execute(sql, db::FetchFirst); };
  // Binds the date as parameter 1; every dated delete below has exactly one placeholder.
  auto run_date = [&](const char* sql, CivilDate d) {
    s.BindDate(1, ToDb(d));
    s.Execute(sql, db::FetchFirst);
  };
  bool users = false;
  if (mode_ == Mode::All) {
    if (delete_users_) {
      run("DELETE FROM users");
      users = true;
    }
    run("DELETE FROM traffic_use");
    run("DELETE FROM time_use");
    run("DELETE FROM billing");
    run("DELETE FROM sites");
    run("DELETE FROM siteaccess");
  } else {
    // From is the first day kept: Today keeps only today's rows, while LastWeek and LastMonth
    // start where the report periods of the same name start.
    const CivilDate today = ToCivilDate(ctx_.Time().Local());
    CivilDate from = today;
    switch (keep_) {
      case Keep::Today:
        break;
      case Keep::LastWeek:
        from = ReportPeriodStart(ReportPeriod::LastWeek, today);
        break;
      case Keep::LastMonth:
        from = ReportPeriodStart(ReportPeriod::LastMonth, today);
        break;
      case Keep::Custom:
        from = since_;
        break;
    }
    run_date("DELETE FROM traffic_use WHERE current_time < (?)", from);
    run_date("DELETE FROM time_use WHERE current_time < (?)", from);
    run_date("DELETE FROM billing WHERE date < (?)", from);
    if (keep_ == Keep::Custom) {
      run_date("DELETE FROM traffic_use WHERE current_time > (?)", until_);
      run_date("DELETE FROM time_use WHERE current_time > (?)", until_);
      // A credit's date carries its time of day; "date > until" would delete the credits of the
      // last day kept.
      run_date("DELETE FROM billing WHERE date >= (?)", NextDay(until_));
    }
  }
  const bool failed = s.FailureCount() != failures;
  if (failed) {
    const std::string error = s.LastError();
    // Rolls back every delete of this purge when any statement failed.
    s.Rollback();
    ctx_.Prompts().Tell("The database did not purge: " + error + "\nNothing was deleted.",
                        kShortCaption, PromptIcon::Error);
    return false;
  }
  if (!s.Commit()) {
    ctx_.Prompts().Tell("The database did not purge: " + s.LastError() + "\nNothing was deleted.",
                        kShortCaption, PromptIcon::Error);
    return false;
  }
  // Once any purge has removed users, the flag stays set.
  users_deleted_ = users_deleted_ || users;
  ctx_.Prompts().Tell(kDone, kShortCaption, PromptIcon::Information);
  return true;
}

}  // namespace qm::console
