/*
 * Builds report run requests from a fixed catalogue of sixteen report files, each with an optional
 * base SQL query and ordering, by appending period conditions and user or group filters as SQL
 * text. PickListModel keeps two name lists sorted by NameLess, excluded on the left and included
 * on the right, and the user moves entries between them. ReportsDialogModel opens these lists
 * either from the database or from the ids kept by an earlier accept, and turns accepted lists
 * into filter clauses and captions. Generate then combines those with the chosen period through
 * MakeReportRequest.
 */
#include "qm/console/reports.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "qm/db/rows.h"
#include "qm/report/folder.h"

namespace qm::console {

namespace {

// Credits are joined to the user who owns them (users.user_id = billing.object_id): joined by
// mode, every credit of a kind would be listed under every user of that mode. The group report
// sums the day rows only: the allowance rows (period 1 and 2) count the same traffic again.
constexpr ReportEntry kCatalogue[kReportCount] = {
    // 0
    {"Traffic (Summary) ", "trafall.rpt", ReportKind::Traffic, ButtonRule::On,
     ButtonRule::Unchanged,
     "This report shows volume of data downloaded and uploaded by the users. You can choose the "
     "particular user(s) to make report on.",
     "SELECT users.`username`, users.`ip_addr`, traffic_use.`data`, traffic_use.`senddata` FROM "
     "`users` users INNER JOIN `traffic_use` traffic_use ON users.`user_id` = "
     "traffic_use.`user_id` WHERE traffic_use.period = 0 and (traffic_use.data<>0 or "
     "traffic_use.senddata<>0) ",
     " ORDER BY users.`username` ASC"},
    // 1
    {"Top 10 Users (Traffic)", "trafalltop.rpt", ReportKind::Traffic, ButtonRule::Off,
     ButtonRule::Off,
     "This report presents in graphical form Top 10 users by amount of data downloaded and "
     "uploaded. You can choose the particular user(s) to make the report on.",
     "SELECT users.`username`, traffic_use.`data`, traffic_use.`senddata` FROM `users` users INNER "
     "JOIN `traffic_use` traffic_use ON users.`user_id` = traffic_use.`user_id` WHERE "
     "traffic_use.period = 0 ",
     ""},
    // 2
    {"Traffic (Detailed) ", "traffordays.rpt", ReportKind::Traffic, ButtonRule::On, ButtonRule::On,
     "This report presents user's Internet-activity on a daily basis: MBytes downloaded and "
     "uploaded. You can set period of time to make report on.",
     "SELECT users.`username`, users.`ip_addr`, traffic_use.`data`, traffic_use.`current_time`, "
     "traffic_use.`senddata` FROM `users` users INNER JOIN `traffic_use` traffic_use ON "
     "users.`user_id` = traffic_use.`user_id` WHERE traffic_use.period = 0  and (traffic_use.data "
     "<>0 or traffic_use.senddata <>0) ",
     " ORDER BY users.`username` ASC, traffic_use.`current_time` DESC"},
    // 3
    {"Traffic (Chart)", "traftopfordays.rpt", ReportKind::Traffic, ButtonRule::Off, ButtonRule::Off,
     "This report presents user's Internet-activity in chart form (traffic). You can easily see "
     "peaks of user activity",
     "SELECT users.`username`, traffic_use.`data`, traffic_use.`current_time`, "
     "traffic_use.`senddata` FROM `users` users INNER JOIN `traffic_use` traffic_use ON "
     "users.`user_id` = traffic_use.`user_id` WHERE traffic_use.period = 0 ",
     ""},
    // 4
    {"Groups Traffic (Summary)", "trafall-groups.rpt", ReportKind::Traffic, ButtonRule::Off,
     ButtonRule::On,
     "Report shows volume of data received and sent by groups of users. You can choose the "
     "particular group(s) to make report on ",
     "SELECT traffic_use.`data`, traffic_use.`senddata`, groups.`name` FROM (`traffic_use` "
     "traffic_use INNER JOIN `users` users ON traffic_use.`user_id` = users.`user_id`) INNER JOIN "
     "`groups` groups ON users.`group_id` = groups.`group_id` WHERE traffic_use.period = 0 and "
     "(traffic_use.data<>0 or traffic_use.senddata<>0) ",
     " ORDER BY groups.`name` ASC"},
    // 5
    {"Account Balance (Traffic)", "billtraffordays.rpt", ReportKind::Billing, ButtonRule::On,
     ButtonRule::On, "Report shows users' accounts (in traffic): usage and updates",
     "SELECT users.`username`, users.`ip_addr`, billing.`data`, billing.`date`, billing.`usage` "
     "FROM `users` users INNER JOIN `billing` billing ON users.`user_id` = billing.`object_id` "
     "WHERE billing.mode = 1 ",
     " ORDER BY users.`username` ASC, billing.`date` ASC"},
    // 6
    {"Time (Summary)", "timeall.rpt", ReportKind::Time, ButtonRule::On, ButtonRule::Unchanged,
     "This report shows summary by users and the time they spent in the Internet",
     "SELECT users.`username`, users.`ip_addr`, time_use.`data` FROM `users` users INNER JOIN "
     "`time_use` time_use ON users.`user_id` = time_use.`user_id` WHERE  time_use.data <>0  and "
     "time_use.period = 0 ",
     " ORDER BY users.`username` ASC"},
    // 7
    {"Top 10 Users (Time)", "timealltop.rpt", ReportKind::Time, ButtonRule::Off, ButtonRule::Off,
     "This report presents in graphical form Top 10 users by the time they spent in the Internet. "
     "You can choose the particular user(s) to make the report on.",
     "SELECT users.`username`, time_use.`data` FROM `users` users INNER JOIN `time_use` time_use "
     "ON users.`user_id` = time_use.`user_id` WHERE time_use.period = 0",
     ""},
    // 8
    {"Time (Detail)", "timefordays.rpt", ReportKind::Time, ButtonRule::On, ButtonRule::On,
     "This report presents user's Internet-activity on a daily basis: time spent in the Internet. "
     "You can set period of time to make report on.",
     "SELECT users.`username`, users.`ip_addr`, time_use.`data`, time_use.`current_time` FROM "
     "`users` users INNER JOIN `time_use` time_use ON users.`user_id` = time_use.`user_id` WHERE "
     "time_use.period = 0 and time_use.data <>0",
     " ORDER BY users.`username` ASC"},
    // 9
    {"Detail Time Top10", "timetopfordays.rpt", ReportKind::Time, ButtonRule::Off, ButtonRule::Off,
     "This report presents user's Internet-activity in chart form (Internet time). You can easily "
     "see peaks of user activity",
     "SELECT users.`username`, time_use.`data`, time_use.`current_time` FROM `users` users INNER "
     "JOIN `time_use` time_use ON users.`user_id` = time_use.`user_id` WHERE time_use.period = 0 ",
     ""},
    // 10
    {"Time (Chart)", "billtimefordays.rpt", ReportKind::Billing, ButtonRule::On, ButtonRule::On,
     "Report shows users' accounts in Provider mode: usage and updates",
     "SELECT users.`username`, users.`ip_addr`, billing.`data`, billing.`date`, billing.`usage` "
     "FROM `users` users INNER JOIN `billing` billing ON users.`user_id` = billing.`object_id` "
     "WHERE billing.mode = 4 ",
     " ORDER BY users.`username` ASC, billing.`date` ASC"},
    // 11
    {"Provider mode activity", "provbill.rpt", ReportKind::Billing, ButtonRule::On, ButtonRule::On,
     "Report shows Top 10 users' accounts by usage in Provider mode",
     "SELECT users.`username`, users.`ip_addr`, billing.`data`, billing.`date`, billing.`closed`, "
     "billing.`usage`, billing.`expiredday`, billing.`moneyusage` FROM `users` users INNER JOIN "
     "`billing` billing ON users.`user_id` = billing.`object_id` WHERE billing.mode = 2 AND "
     "users.user_id = billing.object_id ",
     " ORDER BY users.`username` ASC, billing.`date` ASC"},
    // 12
    {"Top 10 Payers", "provbilltop10.rpt", ReportKind::Billing, ButtonRule::On, ButtonRule::On,
     "Report shows Top 10 users by payment they made for the Internet services",
     "SELECT users.`username`, users.`ip_addr`, billing.`data`, billing.`date`, billing.`usage` "
     "FROM `users` users INNER JOIN `billing` billing ON users.`user_id` = billing.`object_id` "
     "WHERE billing.mode = 4 ",
     " ORDER BY users.`username` ASC, billing.`date` ASC"},
    // 13
    {"Site Access", "webhits.rpt", ReportKind::Web, ButtonRule::Off, ButtonRule::Off,
     "This report presents list of sites, accessed during software's work. Hits shows how many "
     "times site has been visited",
     "", ""},
    // 14
    {"Top 10 Sites", "webtop.rpt", ReportKind::Web, ButtonRule::Off, ButtonRule::Off,
     "This report presents top 10 accessed sites", "", ""},
    // 15
    {"User Site Access", "webuser.rpt", ReportKind::Web, ButtonRule::On, ButtonRule::On,
     "This report presents user site access. You can customize this report by user or time period.",
     "SELECT users.`username`, SiteAccess.`access_time`, Sites.`sitename`, Sites.`site_ip` FROM "
     "(`users` users INNER JOIN `SiteAccess` SiteAccess ON users.`user_id` = SiteAccess.`user_id`) "
     "INNER JOIN `Sites` Sites ON SiteAccess.`site_id` = Sites.`site_id` WHERE "
     "SiteAccess.`site_id` = Sites.`site_id` ",
     " ORDER BY users.`username`,  SiteAccess.`access_time` ASC"},
};

// Writes a zero-padded #yyyy/mm/dd# literal: month 3, day 5 gives #yyyy/03/05#. Traffic, time and
// billing conditions all use this form.
std::string HashDate(CivilDate d) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "#%04d/%02d/%02d#", d.year, d.month, d.day);
  return buf;
}

// Quotes a dotted date followed by the given time of day, as 'yyyy.mm.dd hh:mm:ss', for site
// access timestamps.
std::string SiteTime(CivilDate d, const char* time) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "'%04d.%02d.%02d %s'", d.year, d.month, d.day, time);
  return buf;
}

// Day-first display form dd.mm.yyyy, used only in captions, never in SQL.
std::string ShownDate(CivilDate d) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day, d.month, d.year);
  return buf;
}

// Emits first, then the ids separated by between, then last; with no ids the result is just first
// followed by last.
std::string JoinIds(const std::vector<uint32_t>& ids, std::string_view first,
                    std::string_view between, std::string_view last) {
  std::string out(first);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += between;
    out += std::to_string(ids[i]);
  }
  out += last;
  return out;
}

// Case-insensitive byte-wise comparison. When one name is a prefix of the other, the shorter sorts
// first, and equal names fall back to id, so two different entries never compare equal.
bool NameLess(const PickEntry& a, const PickEntry& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a.name[i]));
    const int y = std::tolower(static_cast<unsigned char>(b.name[i]));
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.id < b.id;
}

}  // namespace

// Builds the caption by naming the shorter side. With 2 included and 5 excluded it lists the 2
// after "what: "; with 5 included and 2 excluded it writes "all but" and the 2 excluded names.
// Equal sizes list the excluded side.
std::string WhoText(std::string_view what, const std::vector<PickEntry>& in,
                    const std::vector<PickEntry>& out) {
  // An empty side means no filter, so there is no caption; this matches the empty result of
  // UserFilter and GroupFilter.
  if (in.empty() || out.empty()) return {};
  std::string s(what);
  const bool name_in = out.size() > in.size();
  s += name_in ? ": " : ": all but ";
  const std::vector<PickEntry>& named = name_in ? in : out;
  for (size_t i = 0; i < named.size(); ++i) {
    if (i > 0) s += ", ";
    s += named[i].name;
  }
  return s;
}

std::span<const ReportEntry> ReportCatalogue() {
  return kCatalogue;
}

// Periods without their own start, Custom and AllAvailable included, return today; PeriodCondition
// uses since itself for Custom.
CivilDate ReportPeriodStart(ReportPeriod period, CivilDate today) {
  switch (period) {
    case ReportPeriod::LastWeek:
      return LastWeekStart(today);
    case ReportPeriod::LastMonth:
      return SameDayPreviousMonth(today);
    default:
      return today;
  }
}

std::string PeriodCondition(ReportKind kind, ReportPeriod period, CivilDate today, CivilDate since,
                            CivilDate until) {
  // All data adds nothing. Each condition starts with " and " because every base query already
  // ends inside a WHERE clause.
  if (period == ReportPeriod::AllAvailable) return {};
  const CivilDate start = period == ReportPeriod::Custom ? since : ReportPeriodStart(period, today);
  switch (kind) {
    case ReportKind::Traffic:
    case ReportKind::Time: {
      const std::string col =
          kind == ReportKind::Traffic ? "traffic_use.current_time" : "time_use.current_time";
      // Usage rows are compared by equality for Today, and Custom is inclusive at both ends.
      // LastWeek and LastMonth get only a lower bound.
      if (period == ReportPeriod::Today) return " and " + col + " = " + HashDate(today);
      std::string s = " and " + col + " >= " + HashDate(start);
      if (period == ReportPeriod::Custom) s += " and " + col + " <= " + HashDate(until);
      return s;
    }
    case ReportKind::Billing: {
      // A credit's date carries its time of day: "= today" or "<= until" would leave out the
      // credits of that very day, so the day ends where the next one begins.
      if (period == ReportPeriod::Today)
        return " and billing.date >= " + HashDate(today) + " and billing.date < " +
               HashDate(NextDay(today));
      std::string s = " and billing.date >= " + HashDate(start);
      if (period == ReportPeriod::Custom) s += " and billing.date < " + HashDate(NextDay(until));
      return s;
    }
    case ReportKind::Web: {
      // Site access is bounded by time of day, so a custom period runs from 00:00:00 of since to
      // 23:59:59 of until.
      std::string s = " and SiteAccess.access_time >= " + SiteTime(start, "00:00:00");
      if (period == ReportPeriod::Custom)
        s += " and SiteAccess.access_time <= " + SiteTime(until, "23:59:59");
      return s;
    }
  }
  // Reached only for a kind outside the four handled above.
  return {};
}

std::string UserFilter(const std::vector<uint32_t>& included,
                       const std::vector<uint32_t>& excluded) {
  // Writes whichever list is shorter: included ids become OR-joined equalities, excluded ids
  // AND-joined inequalities. For example, 3 included and 40 excluded yield three equality tests.
  // If either list is empty, no filter is added.
  if (included.empty() || excluded.empty()) return {};
  if (excluded.size() > included.size())
    return JoinIds(included, " AND (users.user_id = ", " OR users.user_id = ", ") ");
  return JoinIds(excluded, " AND (users.user_id <> ", " AND users.user_id <> ", ") ");
}

std::string GroupFilter(const std::vector<uint32_t>& included,
                        const std::vector<uint32_t>& excluded) {
  // Follows the same rule as UserFilter, applied to users.group_id.
  if (included.empty() || excluded.empty()) return {};
  if (excluded.size() > included.size())
    return JoinIds(included, " and (users.group_id = ", " or users.group_id = ", ") ");
  return JoinIds(excluded, " and (users.group_id <> ", " and users.group_id <> ", ") ");
}

// The order matters: conditions and filters must sit after the base query's WHERE clause and
// before the entry's ORDER BY text.
std::string BuildReportQuery(const ReportEntry& entry, std::string_view period_condition,
                             std::string_view user_filter, std::string_view group_filter) {
  std::string sql(entry.base_query);
  sql += period_condition;
  sql += user_filter;
  sql += group_filter;
  sql += entry.order;
  return sql;
}

std::string DefaultReportQuery(const ReportEntry& entry) {
  // Reports 13 and 14 have no base query, so their default query is empty.
  if (entry.base_query.empty()) return {};
  return BuildReportQuery(entry, {}, {}, {});
}

std::string PeriodDescription(ReportPeriod period, CivilDate today, CivilDate since,
                              CivilDate until) {
  switch (period) {
    case ReportPeriod::AllAvailable:
      break;
    case ReportPeriod::Today:
      return "Today, " + ShownDate(today);
    case ReportPeriod::LastWeek:
      return "Last week: " + ShownDate(ReportPeriodStart(period, today)) + " - " + ShownDate(today);
    case ReportPeriod::LastMonth:
      return "Last month: " + ShownDate(ReportPeriodStart(period, today)) + " - " +
             ShownDate(today);
    case ReportPeriod::Custom:
      return "Period: " + ShownDate(since) + " - " + ShownDate(until);
  }
  return "All available data";
}

std::string ReportsFolder(const SettingsStore& settings) {
  // The path is read from key "path" with an empty section name. Trailing slashes are trimmed, so
  // "x/" and "x" both give "x/reports", but a lone "/" is kept.
  std::string path = settings.GetText("", "path").value_or("");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return report::InstalledReportsFolder();
  return path + "/reports";
}

report::RunRequest MakeReportRequest(const std::string& folder, int position, ReportPeriod period,
                                     const LocalTime& now, CivilDate since, CivilDate until,
                                     std::string_view user_filter, std::string_view group_filter,
                                     std::string* query_built) {
  // Position must be a valid catalogue index; it is used here without a check.
  const ReportEntry& e = kCatalogue[static_cast<size_t>(position)];
  const CivilDate today = ToCivilDate(now);
  report::RunRequest r;
  r.file = folder + "/" + std::string(e.file);
  std::string built;
  // The two reports without a base query run their file's own query whatever is chosen.
  const bool has_query = !e.base_query.empty();
  // A query is built only when a filter or a period is chosen. Otherwise built stays empty, the
  // default query runs, and query_built receives an empty string.
  if (has_query &&
      (!user_filter.empty() || !group_filter.empty() || period != ReportPeriod::AllAvailable))
    built = BuildReportQuery(e, PeriodCondition(e.kind, period, today, since, until), user_filter,
                             group_filter);
  r.query = built.empty() ? DefaultReportQuery(e) : built;
  // Reports without a base query ignore the period, so their caption always says all available
  // data.
  r.context.period = has_query ? PeriodDescription(period, today, since, until)
                               : PeriodDescription(ReportPeriod::AllAvailable, today, since, until);
  // The print stamp is written as dd.mm.yyyy hh:mm from the given local time.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d.%02d.%04d %02d:%02d", now.day, now.month, now.year,
                now.hour, now.minute);
  r.context.printed_at = stamp;
  if (query_built) *query_built = built;
  return r;
}

// Pick lists

void PickListModel::Set(std::vector<PickEntry> left, std::vector<PickEntry> right) {
  left_ = std::move(left);
  right_ = std::move(right);
  // Both sides stay sorted by NameLess from here on; Move re-sorts only the side that receives
  // entries.
  std::stable_sort(left_.begin(), left_.end(), NameLess);
  std::stable_sort(right_.begin(), right_.end(), NameLess);
}

void PickListModel::Move(std::vector<PickEntry>& from, std::vector<PickEntry>& to,
                         const std::vector<size_t>& rows) {
  // Rows are flagged before anything moves. Out-of-range and repeated indexes are therefore
  // harmless, the remaining entries keep their order, and moved entries are appended in source
  // order before the target is re-sorted.
  std::vector<bool> chosen(from.size(), false);
  for (size_t r : rows)
    if (r < from.size()) chosen[r] = true;
  std::vector<PickEntry> keep;
  for (size_t i = 0; i < from.size(); ++i) {
    if (chosen[i])
      to.push_back(std::move(from[i]));
    else
      keep.push_back(std::move(from[i]));
  }
  from = std::move(keep);
  std::stable_sort(to.begin(), to.end(), NameLess);
}

void PickListModel::Include(const std::vector<size_t>& rows) {
  Move(left_, right_, rows);
}

void PickListModel::Exclude(const std::vector<size_t>& rows) {
  Move(right_, left_, rows);
}

int PickListModel::ScrollWidth(bool right) const {
  size_t longest = 0;
  for (const auto& e : right ? right_ : left_) longest = std::max(longest, e.name.size());
  // Allows 7 per character of the longest name: a 12-character name gives 84, and an empty side
  // gives 0.
  return static_cast<int>(longest) * 7;
}

// The dialog

ReportsDialogModel::ReportsDialogModel(AppContext& ctx) : ctx_(ctx) {
  // Select(0) applies the first entry's button rules; its groups rule is Unchanged, so the groups
  // button keeps its initial state.
  since_ = until_ = Today();
  Select(0);
}

CivilDate ReportsDialogModel::Today() const {
  return ToCivilDate(ctx_.Time().Local());
}

void ReportsDialogModel::Select(int position) {
  // Out-of-range positions are ignored and keep the current report.
  if (position < 0 || position >= kReportCount) return;
  selected_ = position;
  const ReportEntry& e = Entry();
  // An Unchanged rule leaves the button as the previously selected report set it.
  if (e.users != ButtonRule::Unchanged) users_enabled_ = e.users == ButtonRule::On;
  if (e.groups != ButtonRule::Unchanged) groups_enabled_ = e.groups == ButtonRule::On;
}

bool ReportsDialogModel::PeriodsEnabled() const {
  // Entries 13 and 14 are the two reports without a base query, so a period would have nothing to
  // attach to.
  return selected_ != 13 && selected_ != 14;
}

std::vector<PickEntry> ReportsDialogModel::Names(const char* sql,
                                                 const std::vector<uint32_t>& ids) {
  std::vector<PickEntry> out;
  db::DbSession& s = ctx_.Db();
  for (uint32_t id : ids) {
    // The lock spans one bind, execute and read, so each parameter stays paired with its own
    // result; each name is column 1 of the first row.
    db::SessionLock lock(s.Mutex());
    s.BindInt(1, id);
    s.Execute(sql, db::FetchFirst);
    out.push_back({id, s.ColumnText(1)});
  }
  return out;
}

PickListModel ReportsDialogModel::OpenUsers() {
  PickListModel m(PickListModel::Kind::Users);
  // On the first open every monitored user starts on the included side, so accepting without
  // changes yields no filter.
  if (!users_kept_) {
    std::vector<PickEntry> all;
    db::ForEachRow(ctx_.Db(), "SELECT username, user_id FROM users WHERE monitored = true",
                   [&](const db::Row& r) {
                     // Columns are 1-based: column 2 is user_id and column 1 is username, matching
                     // the SELECT.
                     all.push_back({static_cast<uint32_t>(r.Int(2)), r.Text(1)});
                   });
    m.Set({}, std::move(all));
  } else {
    const char* sql = "SELECT username FROM users WHERE user_id = (?)";
    // Later opens rebuild both sides from the accepted ids, looking up each name again.
    m.Set(Names(sql, users_out_), Names(sql, users_in_));
  }
  return m;
}

PickListModel ReportsDialogModel::OpenGroups() {
  PickListModel m(PickListModel::Kind::Groups);
  if (!groups_kept_) {
    std::vector<PickEntry> all;
    db::ForEachRow(ctx_.Db(), "SELECT name, group_id FROM groups", [&](const db::Row& r) {
      // Column 2 is group_id and column 1 is name.
      all.push_back({static_cast<uint32_t>(r.Int(2)), r.Text(1)});
    });
    m.Set({}, std::move(all));
  } else {
    const char* sql = "SELECT name FROM groups WHERE group_id = (?)";
    m.Set(Names(sql, groups_out_), Names(sql, groups_in_));
  }
  return m;
}

namespace {

std::vector<uint32_t> Ids(const std::vector<PickEntry>& entries) {
  std::vector<uint32_t> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

}  // namespace

void ReportsDialogModel::AcceptUsers(const PickListModel& lists) {
  // Right is the included side and Left the excluded one. The ids are kept for the next OpenUsers,
  // and the filter and caption both come from the same split.
  users_kept_ = true;
  users_in_ = Ids(lists.Right());
  users_out_ = Ids(lists.Left());
  user_filter_ = UserFilter(users_in_, users_out_);
  users_text_ = WhoText("Users", lists.Right(), lists.Left());
}

void ReportsDialogModel::AcceptGroups(const PickListModel& lists) {
  // Follows the same split as AcceptUsers, applied to groups and their filter.
  groups_kept_ = true;
  groups_in_ = Ids(lists.Right());
  groups_out_ = Ids(lists.Left());
  group_filter_ = GroupFilter(groups_in_, groups_out_);
  groups_text_ = WhoText("Groups", lists.Right(), lists.Left());
}

std::optional<report::RunRequest> ReportsDialogModel::Generate() {
  focus_until_ = false;
  // Until before since is refused; equal dates are allowed here and give a one-day period.
  if (period_ == ReportPeriod::Custom && until_ < since_) {
    ctx_.Prompts().Tell(kMsgWrongPeriod, kShortCaption, PromptIcon::Warning);
    until_ = since_;
    focus_until_ = true;
    return std::nullopt;
  }
  // Reports without a base query always run with all available data.
  const ReportPeriod period = PeriodsEnabled() ? period_ : ReportPeriod::AllAvailable;
  report::RunRequest r = MakeReportRequest(Folder(), selected_, period, ctx_.Time().Local(), since_,
                                           until_, user_filter_, group_filter_, &query_);
  // query_ is non-empty only when a filtered or period-limited query was built, so the caption
  // names users and groups only then, joined by "; " when both are set.
  if (!query_.empty()) {
    std::string who;
    if (!user_filter_.empty()) who = users_text_;
    if (!group_filter_.empty()) who += (who.empty() ? "" : "; ") + groups_text_;
    r.context.filter = who;
  }
  return r;
}

std::string ReportsDialogModel::Folder() const {
  return ReportsFolder(ctx_.Settings());
}

}  // namespace qm::console
