// qmreport: the console's reports from the command line (for cron), on the same engine, report
// files and queries as the "Reports" dialog.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "qm/clock.h"
#include "qm/console/context.h"
#include "qm/console/reports.h"
#include "qm/db/credentials.h"
#include "qm/db/rows.h"
#include "qm/db/session.h"
#include "qm/report/csv.h"
#include "qm/report/ui/paint.h"
#include "qm/settings.h"

namespace {

using qm::console::ReportPeriod;

// These codes are the exit statuses listed in the manual.
enum Exit { kOk = 0, kUsage = 1, kNoDatabase = 2, kReportFailed = 3 };

// Printed as is by --help.
constexpr const char* kManual = R"MAN(NAME
    qmreport - make a Quellmark report from the command line (for cron)

SYNOPSIS
    qmreport [OPTIONS] -o FILE REPORT
    qmreport --list

DESCRIPTION
    Runs one of the sixteen reports of the administration console's Reports dialog on the
    shared database and writes it as a PDF file (the pages as the console prints them, charts
    included) or as CSV (the report's rows, for a spreadsheet). Periods, users and groups work
    as in the dialog, and the same report files and queries are used.

    REPORT is the report's number in the dialog's list (0-15), its title ("Traffic (Detailed)";
    letter case and outer blanks do not matter) or its file name (traffordays.rpt). --list
    shows them all.

OPTIONS
    -o, --output FILE
        Where the report is written. A name ending in .pdf or .csv chooses the format; "-"
        writes CSV to standard output.
    -f, --format pdf|csv
        The format, when FILE does not tell it.
    -p, --period all|today|week|month|custom
        The data to report on: all available data (default), today, last week, last month,
        or --since to --until. Reports 13 and 14 always cover all data.
    --since YYYY-MM-DD, --until YYYY-MM-DD
        The first and last day of a custom period; --until may not lie before --since.
    -u, --users NAME[,NAME...]
        Report on these monitored users only (by user name as the console lists them).
    -x, --exclude-users NAME[,NAME...]
        Report on every user but these.
    -g, --groups NAME[,NAME...]
        Report on the users of these groups only.
    --exclude-groups NAME[,NAME...]
        Report on the users of every group but these.
    -d, --data-source SOURCE
        ODBC data source name or connection string (default: the "bill dsn" setting).
    --reports DIR
        Folder of the report files (default: the "path" setting followed by /reports, else
        the installed folder).
    -l, --list
        List the reports with their numbers and files, then exit.
    -h, --help
        Show this text.

FILES
    /etc/quellmark/quellmark.reg (or $QUELLMARK_SETTINGS)
        The settings "bill dsn" and "path".
    The database account is the console's: the one stored with "qmdbcred administrator", else
    "system" without a password.

EXIT STATUS
    0 the report was written; 1 wrong command line; 2 no connection to the database; 3 the
    report could not be made (report file, query or output file).

EXAMPLES
    Last week's traffic per user and day, every Monday at 6:00 (crontab; % must be escaped):
        0 6 * * 1  qmreport -p week -o /srv/reports/traffic-$(date +\%F).pdf "Traffic (Detailed)"
    March's provider accounts of two users as CSV:
        qmreport -p custom --since 2024-03-01 --until 2024-03-31 -u alice,bob -o march.csv 11
)MAN";

bool ParseDate(const std::string& text, qm::CivilDate* out) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The trailing %c makes a fourth conversion out of any character after the day, so "2024-03-05x"
  // is rejected.
  if (std::sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return false;
  // The day is checked against its month, so "2023-02-29" fails.
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1 || d > qm::DaysInMonth(y, m)) return false;
  *out = {y, m, d};
  return true;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Input of digits only is taken as a position: "07" gives 7, and a number at or past kReportCount
// gives -1. Any other input matches a title (trimmed) or a file name, letter case ignored.
int FindReport(const std::string& what) {
  const std::string want = Lower(Trimmed(what));
  if (!want.empty() && want.find_first_not_of("0123456789") == std::string::npos) {
    const int n = std::atoi(want.c_str());
    return n >= 0 && n < qm::console::kReportCount ? n : -1;
  }
  const auto cat = qm::console::ReportCatalogue();
  for (size_t i = 0; i < cat.size(); ++i) {
    if (Lower(Trimmed(std::string(cat[i].title))) == want ||
        Lower(std::string(cat[i].file)) == want)
      return static_cast<int>(i);
  }
  return -1;
}

// Each value may hold several names: "-u alice,bob -u carol" gives alice, bob and carol. Blanks
// around names are trimmed and empty pieces are skipped.
std::vector<std::string> SplitNames(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    std::stringstream ss(a);
    std::string name;
    while (std::getline(ss, name, ','))
      if (!Trimmed(name).empty()) out.push_back(Trimmed(name));
  }
  return out;
}

// The pick lists of the dialog, filled as at its first opening and then narrowed by name.
bool Pick(qm::db::DbSession& db, const char* sql, const std::vector<std::string>& only,
          const std::vector<std::string>& but, const char* what,
          std::vector<qm::console::PickEntry>* in, std::vector<qm::console::PickEntry>* out) {
  std::vector<qm::console::PickEntry> all;
  qm::db::ForEachRow(db, sql, [&](const qm::db::Row& r) {
    // The query's first column is the name and its second the id.
    all.push_back({static_cast<uint32_t>(r.Int(2)), r.Text(1)});
  });
  // main rejects giving both lists, so only one of them names entries.
  const std::vector<std::string>& named = only.empty() ? but : only;
  std::set<std::string> found;
  for (auto& e : all) {
    bool hit = false;
    for (const auto& n : named) hit = hit || n == e.name;
    if (hit) found.insert(e.name);
    ((hit == !only.empty()) ? in : out)->push_back(std::move(e));
  }
  // Every name given must exist; one unknown name stops the run, which main reports as a usage
  // error.
  for (const auto& n : named) {
    if (!found.count(n)) {
      std::fprintf(stderr, "qmreport: no %s named \"%s\"\n", what, n.c_str());
      return false;
    }
  }
  return true;
}

// Qt's notes about the session it runs in (no XDG_RUNTIME_DIR under cron) are no news to the
// administrator reading cron's mail; its real failures still show.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  // Only critical and fatal messages reach stderr.
  if (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg) return;
  std::fprintf(stderr, "qmreport: %s\n", text.toLocal8Bit().constData());
}

std::vector<uint32_t> Ids(const std::vector<qm::console::PickEntry>& v) {
  std::vector<uint32_t> ids;
  for (const auto& e : v) ids.push_back(e.id);
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"qmreport"};
  // Removing the library's own help flag lets -h print the full manual instead.
  cli.set_help_flag();
  bool help = false, list = false;
  std::string report, output, format, period = "all", since_text, until_text, source, folder;
  std::vector<std::string> users, not_users, groups, not_groups;
  cli.add_flag("-h,--help", help);
  cli.add_flag("-l,--list", list);
  cli.add_option("REPORT", report);
  cli.add_option("-o,--output", output);
  cli.add_option("-f,--format", format)->check(CLI::IsMember({"pdf", "csv"}));
  cli.add_option("-p,--period", period)
      ->check(CLI::IsMember({"all", "today", "week", "month", "custom"}));
  cli.add_option("--since", since_text);
  cli.add_option("--until", until_text);
  cli.add_option("-u,--users", users);
  cli.add_option("-x,--exclude-users", not_users);
  cli.add_option("-g,--groups", groups);
  cli.add_option("--exclude-groups", not_groups);
  cli.add_option("-d,--data-source", source);
  cli.add_option("--reports", folder);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "qmreport: %s\nTry qmreport --help.\n", e.what());
    return kUsage;
  }
  if (help) {
    std::fputs(kManual, stdout);
    return kOk;
  }
  const auto cat = qm::console::ReportCatalogue();
  if (list) {
    for (size_t i = 0; i < cat.size(); ++i)
      std::printf("%2zu  %-26s %s\n", i, Trimmed(std::string(cat[i].title)).c_str(),
                  std::string(cat[i].file).c_str());
    // --list exits before any database, settings or period work.
    return kOk;
  }

  auto usage = [](const std::string& why) {
    std::fprintf(stderr, "qmreport: %s\nTry qmreport --help.\n", why.c_str());
    return kUsage;
  };
  if (report.empty()) return usage("name the report (a number, title or file; see --list)");
  const int position = FindReport(report);
  if (position < 0) return usage("no report \"" + report + "\" (see --list)");
  if (output.empty()) return usage("name the output file with -o");
  // The format follows the file ending, letter case ignored, and at least one character must come
  // before it, so a file named just ".pdf" is not enough. "-" always means CSV.
  if (format.empty()) {
    const std::string lower = Lower(output);
    if (output == "-" || (lower.size() > 4 && lower.ends_with(".csv")))
      format = "csv";
    else if (lower.size() > 4 && lower.ends_with(".pdf"))
      format = "pdf";
    else
      return usage("say --format pdf or csv, or name a .pdf or .csv file");
  }
  if (output == "-" && format != "csv") return usage("only CSV goes to standard output");
  if (!users.empty() && !not_users.empty()) return usage("give --users or --exclude-users");
  if (!groups.empty() && !not_groups.empty()) return usage("give --groups or --exclude-groups");

  // Periods other than the four named stay as "all available data".
  ReportPeriod p = ReportPeriod::AllAvailable;
  if (period == "today") p = ReportPeriod::Today;
  if (period == "week") p = ReportPeriod::LastWeek;
  if (period == "month") p = ReportPeriod::LastMonth;
  const qm::LocalTime now = qm::SystemClock::Instance().Local();
  // Outside a custom period, since and until both default to today.
  qm::CivilDate since = qm::ToCivilDate(now), until = since;
  if (period == "custom") {
    p = ReportPeriod::Custom;
    if (!ParseDate(since_text, &since) || !ParseDate(until_text, &until))
      return usage("a custom period needs --since and --until as YYYY-MM-DD");
    if (until < since) return usage(std::string(qm::console::kMsgWrongPeriod));
  } else if (!since_text.empty() || !until_text.empty()) {
    return usage("--since and --until go with --period custom");
  }

  qm::SettingsStore settings;
  settings.Load();
  // A data source given on the command line takes priority over the setting.
  if (source.empty()) source = settings.GetText("", "bill dsn").value_or("");
  if (source.empty()) {
    std::fprintf(stderr, "qmreport: no data source: give --data-source or set \"bill dsn\"\n");
    return kNoDatabase;
  }
  if (folder.empty()) folder = qm::console::ReportsFolder(settings);
  std::string credentials_error;
  const qm::console::DbAccount account =
      qm::console::AccountFromCredentials(qm::db::CredentialsDir(), &credentials_error);
  // A credentials problem is only a warning; the run continues with the account that was returned.
  if (!credentials_error.empty())
    std::fprintf(stderr, "qmreport: %s; connecting as \"%s\"\n", credentials_error.c_str(),
                 account.user.c_str());
  qm::db::DbSession db(qm::db::SessionRole::Console);
  db.SetErrorSink(nullptr, nullptr);
  if (!db.Connect(source, account.user, account.password)) {
    std::fprintf(stderr, "qmreport: cannot connect to the database: %s\n", db.LastError().c_str());
    return kNoDatabase;
  }

  std::string user_filter, group_filter, who;
  if (!users.empty() || !not_users.empty()) {
    std::vector<qm::console::PickEntry> in, out;
    if (!Pick(db, "SELECT username, user_id FROM users WHERE monitored = true", SplitNames(users),
              SplitNames(not_users), "monitored user", &in, &out))
      return kUsage;
    user_filter = qm::console::UserFilter(Ids(in), Ids(out));
    who = qm::console::WhoText("Users", in, out);
  }
  if (!groups.empty() || !not_groups.empty()) {
    std::vector<qm::console::PickEntry> in, out;
    if (!Pick(db, "SELECT name, group_id FROM groups", SplitNames(groups), SplitNames(not_groups),
              "group", &in, &out))
      return kUsage;
    group_filter = qm::console::GroupFilter(Ids(in), Ids(out));
    const std::string g = qm::console::WhoText("Groups", in, out);
    if (!g.empty()) who += (who.empty() ? "" : "; ") + g;
  }
  // Narrowing to nobody would print everybody (the dialog's rule for an empty list); say so.
  if ((!users.empty() && user_filter.empty()) || (!groups.empty() && group_filter.empty()))
    std::fprintf(stderr, "qmreport: the names given cover everyone; no filter applies\n");

  std::string built;
  qm::report::RunRequest request = qm::console::MakeReportRequest(
      folder, position, p, now, since, until, user_filter, group_filter, &built);
  // The readable filter line is set only when building the request produced a filter text.
  if (!built.empty()) request.context.filter = who;

  // Pages and charts are drawn by Qt; no display is needed.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(QtMessages);
  // Qt sees only the program name, not the report options, and the count is kept in a variable
  // because QApplication holds a reference to it for its lifetime.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);

  // Loads the report file named in the request, runs its query and builds the whole Document.
  qm::report::RunResult result = qm::report::Run(db, request);
  if (!result.doc) {
    std::fprintf(stderr, "qmreport: %s\n", result.error.c_str());
    return kReportFailed;
  }
  if (format == "csv") {
    if (output == "-") {
      qm::report::WriteCsv(*result.doc, std::cout);
      std::cout.flush();
      // The stream is checked after the flush, so a failed write to standard output gives exit
      // status 3.
      return std::cout ? kOk : kReportFailed;
    }
    QString error;
    if (!qm::report::ui::WriteCsvFile(*result.doc, QString::fromStdString(output), &error)) {
      std::fprintf(stderr, "qmreport: %s\n", error.toLocal8Bit().constData());
      return kReportFailed;
    }
    return kOk;
  }
  QString error;
  // Any format other than CSV is written as a PDF of the rendered pages.
  if (!qm::report::ui::WritePdf(*result.doc, QString::fromStdString(output), &error)) {
    std::fprintf(stderr, "qmreport: %s\n", error.toLocal8Bit().constData());
    return kReportFailed;
  }
  return kOk;
}
