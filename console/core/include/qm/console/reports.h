// The "Reports" dialog without widgets: the catalogue of the sixteen reports, the period and
// filter conditions, the "Users" and "Groups" pick lists, and the query each report runs with.
// Generating hands a request to the report engine (the preview window, or qmreport).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm/calendar.h"
#include "qm/console/context.h"
#include "qm/console/help_topics.h"
#include "qm/report/run.h"

namespace qm::console {

enum class ReportKind { Traffic, Time, Billing, Web };
// What selecting a report does to "Users to report on..." and "Groups to report on...".
enum class ButtonRule { On, Off, Unchanged };

struct ReportEntry {
  std::string_view title;
  std::string_view file;
  ReportKind kind;
  ButtonRule users, groups;
  std::string_view description;
  std::string_view base_query;  // empty: no query is built, the report file's own runs
  std::string_view order;
};

inline constexpr int kReportCount = 16;
std::span<const ReportEntry> ReportCatalogue();

enum class ReportPeriod : int {
  AllAvailable = 0,
  Today = 1,
  LastWeek = 2,
  LastMonth = 3,
  Custom = 4
};

inline constexpr std::string_view kMsgWrongPeriod =
    "You entered incorrect time period. Please re-enter one of the dates";

// First day of Today, Last week, Last month (the nearest real day where the rule names none).
CivilDate ReportPeriodStart(ReportPeriod period, CivilDate today);
// The condition a report of `kind` gets for a period ("" for all available data).
std::string PeriodCondition(ReportKind kind, ReportPeriod period, CivilDate today, CivilDate since,
                            CivilDate until);
// The filters of the pick lists ("" unless both lists hold someone).
std::string UserFilter(const std::vector<uint32_t>& included,
                       const std::vector<uint32_t>& excluded);
std::string GroupFilter(const std::vector<uint32_t>& included,
                        const std::vector<uint32_t>& excluded);
// Base query, period condition, user filter, group filter, order clause.
std::string BuildReportQuery(const ReportEntry& entry, std::string_view period_condition,
                             std::string_view user_filter, std::string_view group_filter);
// What a report runs when no query is built: its base query and order with no condition ("" for
// the reports that have only their file's own query).
std::string DefaultReportQuery(const ReportEntry& entry);
// The period line printed under a report's title.
std::string PeriodDescription(ReportPeriod period, CivilDate today, CivilDate since,
                              CivilDate until);

// The report files' folder: "path" of the settings followed by "reports", else the installed
// folder (or, for a program run from its build tree, the source tree's).
std::string ReportsFolder(const SettingsStore& settings);

struct PickEntry {
  uint32_t id = 0;
  std::string name;
};

// Who a filter reports on, for the printed page: "Users: alice, bob" (the included, when fewer)
// or "Users: all but carol"; "" when either list is empty (no filter).
std::string WhoText(std::string_view what, const std::vector<PickEntry>& in,
                    const std::vector<PickEntry>& out);

// "Users" and "Groups": the left list ("Select users to make report:") holds who is left out, the
// right list ("Included into report:") who is in. Entries are kept in name order.
class PickListModel {
 public:
  enum class Kind { Users, Groups };
  explicit PickListModel(Kind kind) : kind_(kind) {}

  Kind WhichKind() const { return kind_; }
  std::string_view Caption() const { return kind_ == Kind::Users ? "Users" : "Groups"; }
  std::string_view LeftLabel() const {
    return kind_ == Kind::Users ? "Select users to make report:" : "Select groups to make report:";
  }
  std::string_view RightLabel() const { return "Included into report:"; }

  const std::vector<PickEntry>& Left() const { return left_; }
  const std::vector<PickEntry>& Right() const { return right_; }
  // ">>": the chosen rows of the left list join the right one; "<<" the other way.
  void Include(const std::vector<size_t>& left_rows);
  void Exclude(const std::vector<size_t>& right_rows);
  // Horizontal extent of a list: 7 pixels per character of its longest entry.
  int ScrollWidth(bool right) const;

  void Set(std::vector<PickEntry> left, std::vector<PickEntry> right);

 private:
  static void Move(std::vector<PickEntry>& from, std::vector<PickEntry>& to,
                   const std::vector<size_t>& rows);
  Kind kind_;
  std::vector<PickEntry> left_, right_;
};

class ReportsDialogModel {
 public:
  static constexpr std::string_view kCaption = "Reports";
  static constexpr std::string_view kHeading = "Generating the reports";
  static constexpr int kHelpTopic = help::kReports;

  explicit ReportsDialogModel(AppContext& ctx);

  int Selected() const { return selected_; }
  const ReportEntry& Entry() const { return ReportCatalogue()[static_cast<size_t>(selected_)]; }
  void Select(int position);
  std::string_view Description() const { return Entry().description; }

  ReportPeriod Period() const { return period_; }
  void SetPeriod(ReportPeriod p) { period_ = p; }
  CivilDate Since() const { return since_; }
  CivilDate Until() const { return until_; }
  void SetSince(CivilDate d) { since_ = d; }
  void SetUntil(CivilDate d) { until_ = d; }

  // The five period buttons (all off for the two reports without a query of the console's).
  bool PeriodsEnabled() const;
  bool PickersEnabled() const { return PeriodsEnabled() && period_ == ReportPeriod::Custom; }
  bool UsersEnabled() const { return users_enabled_; }
  bool GroupsEnabled() const { return groups_enabled_; }

  // The pick lists as they open (first opening: everyone included; later: the last OK's).
  PickListModel OpenUsers();
  PickListModel OpenGroups();
  // OK of the pick dialogs.
  void AcceptUsers(const PickListModel& lists);
  void AcceptGroups(const PickListModel& lists);
  const std::string& UserFilterText() const { return user_filter_; }
  const std::string& GroupFilterText() const { return group_filter_; }
  const std::vector<uint32_t>& IncludedUsers() const { return users_in_; }
  const std::vector<uint32_t>& ExcludedUsers() const { return users_out_; }
  const std::vector<uint32_t>& IncludedGroups() const { return groups_in_; }
  const std::vector<uint32_t>& ExcludedGroups() const { return groups_out_; }

  // "Generate report" or a double-click: the refusal of a wrong custom period (the until date
  // is then set to the since date and should take the focus), else the request to run.
  std::optional<report::RunRequest> Generate();
  bool FocusUntil() const { return focus_until_; }
  // The query text built last ("" when the last report ran without a built query).
  const std::string& QueryText() const { return query_; }

  // Where report files are looked for.
  std::string Folder() const;

 private:
  CivilDate Today() const;
  std::vector<PickEntry> Names(const char* sql, const std::vector<uint32_t>& ids);

  AppContext& ctx_;
  int selected_ = 0;
  ReportPeriod period_ = ReportPeriod::AllAvailable;
  CivilDate since_, until_;
  bool users_enabled_ = true, groups_enabled_ = true;
  bool users_kept_ = false, groups_kept_ = false;  // a pick dialog was closed with OK
  std::vector<uint32_t> users_in_, users_out_, groups_in_, groups_out_;
  std::string users_text_, groups_text_;  // who is reported on, for the printed page
  std::string user_filter_, group_filter_;
  std::string query_;
  bool focus_until_ = false;
};

// The request of catalogue entry `position` for a period and filters, as the dialog makes it
// (qmreport makes its requests here too). `query_built` receives the query built, "" when the
// report runs without one (its base query and order, or its file's own query).
report::RunRequest MakeReportRequest(const std::string& folder, int position, ReportPeriod period,
                                     const LocalTime& now, CivilDate since, CivilDate until,
                                     std::string_view user_filter, std::string_view group_filter,
                                     std::string* query_built = nullptr);

}  // namespace qm::console
