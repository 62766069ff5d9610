// "Traffic (Detailed)" over 1000 users with a year of day rows each (365,000 traffic_use rows),
// as the Reports dialog runs it with "All available": on SQLite (a file) and, when $QM_TEST_PG
// names the test cluster, on PostgreSQL over loopback.
//
//   FirstPage  the report window's first page: the report file, the query's first rows (LIMIT),
//              the layout and the page painted at screen resolution. Must stay within 1 s.
//   AllRows    every row read and laid out (what the window does once page 1 is shown).
//   WholePdf   every row read, laid out and written as PDF; counters split the time into
//              fetch_s (query and rows), layout_s (folding and pages) and pdf_s (painting).
#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "qm/console/reports.h"
#include "qm/db/session.h"
#include "qm/db/testdb.h"
#include "qm/report/run.h"
#include "qm/report/ui/paint.h"

namespace {

using qm::db::testing::Backend;
using qm::db::testing::TestDatabase;
using Clock = std::chrono::steady_clock;

// kUsers and kDays match the literal 1000 and 364 bounds written into both fill scripts, so they
// must change together. kReport picks the report passed to MakeReportRequest.
constexpr int kUsers = 1000, kDays = 365, kReport = 2;

// A recursive CTE gives ids 1..1000. The name keeps the last four characters of '000'||i, so i=7
// gives user0007. The address is 10.1.(i/250).(i%250+1), so i=250 gives 10.1.1.1. A cross join
// with days 0..364 from 2024-01-01 then writes 365 rows per user, with random amounts in
// hundredths.
const char* kSqliteFill =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
    "INSERT INTO users (user_id, username, ip_addr, group_id, monitored) SELECT i, "
    "'user' || substr('000' || i, -4), '10.1.' || (i / 250) || '.' || (i % 250 + 1), 80, 1 "
    "FROM n;"
    "WITH RECURSIVE d(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM d WHERE k < 364) "
    "INSERT INTO traffic_use (user_id, period, current_time, data, senddata) SELECT "
    "u.user_id, 0, date('2024-01-01', '+' || d.k || ' days'), (abs(random()) % 50000) / 100.0, "
    "(abs(random()) % 5000) / 100.0 FROM users u, d";
// Builds the same data with generate_series and lpad. ANALYZE then gives the planner statistics
// for the freshly filled tables.
const char* kPostgresFill =
    "INSERT INTO users (user_id, username, ip_addr, group_id, monitored) SELECT i, "
    "'user' || lpad(i::text, 4, '0'), '10.1.' || (i / 250) || '.' || (i % 250 + 1), 80, 1 "
    "FROM generate_series(1, 1000) i;"
    "INSERT INTO traffic_use (user_id, period, current_time, data, senddata) SELECT "
    "u.user_id, 0, DATE '2024-01-01' + d.k, round((random() * 500)::numeric, 2), "
    "round((random() * 50)::numeric, 2) FROM users u, generate_series(0, 364) d(k);"
    "ANALYZE";

// A non-empty error means setup failed and every benchmark that uses this fixture skips.
struct Fixture {
  std::unique_ptr<TestDatabase> db;
  qm::db::DbSession session{qm::db::SessionRole::Console};
  qm::report::RunRequest request;
  std::string error;
};

// One database per backend for the whole run.
Fixture& Get(Backend backend) {
  // A function-local static map caches one fixture per backend, so the slow fill runs once even
  // though three benchmarks call Get. A failed setup is cached as well and returned with its error
  // on every later call, without a retry.
  static std::map<Backend, std::unique_ptr<Fixture>> all;
  auto& f = all[backend];
  if (f) return *f;
  f = std::make_unique<Fixture>();
  f->db = std::make_unique<TestDatabase>(backend);
  if (!f->db->Error().empty()) {
    f->error = f->db->Error();
    return *f;
  }
  if (!f->db->Run(backend == Backend::SQLite ? kSqliteFill : kPostgresFill)) {
    f->error = "filling the database failed";
    return *f;
  }
  if (!f->session.Connect(f->db->ConnectionString(), "", "")) {
    f->error = f->session.LastError();
    return *f;
  }
  // Only the year is filled in, and the request is built once and reused by every iteration.
  qm::LocalTime now;
  now.year = 2025;
  f->request =
      qm::console::MakeReportRequest(qm::db::testing::SourcePath("reports"), kReport,
                                     qm::console::ReportPeriod::AllAvailable, now, {}, {}, {}, {});
  return *f;
}

// Elapsed seconds as a double, for the split counters in WholePdf.
double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void FirstPage(benchmark::State& state, Backend backend) {
  Fixture& f = Get(backend);
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    // Loading the report file is part of the timed work, as it is for the report window.
    qm::report::LoadResult def = qm::report::LoadReport(f.request.file);
    std::optional<qm::report::Document> doc =
        qm::report::RunFirstPage(f.session, *def.def, f.request);
    // Fails the benchmark when no early first page comes back, so a full run is never timed under
    // this name.
    if (!doc) return state.SkipWithError("no early first page");
    QImage page(794, 1123, QImage::Format_RGB32);  // A4 at 96 dpi
    QPainter p(&page);
    qm::report::ui::PaintPage(p, *doc, 0, QRectF(0, 0, 794, 1123));
    benchmark::DoNotOptimize(page.bits());
  }
}

void AllRows(benchmark::State& state, Backend backend) {
  Fixture& f = Get(backend);
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  size_t rows = 0;
  int pages = 0;
  for (auto _ : state) {
    // Run loads, fetches and lays out in one call. rows and pages keep the values of the last
    // iteration.
    qm::report::RunResult r = qm::report::Run(f.session, f.request);
    if (!r.doc) return state.SkipWithError(r.error.c_str());
    rows = r.doc->Data().Rows();
    pages = r.doc->PageCount();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["pages"] = pages;
}

void WholePdf(benchmark::State& state, Backend backend) {
  Fixture& f = Get(backend);
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  QTemporaryDir dir;
  double fetch = 0, layout = 0, pdf = 0;
  long long bytes = 0;
  int pages = 0;
  for (auto _ : state) {
    // The load falls outside the three split timers, so fetch_s + layout_s + pdf_s is a little
    // less than the iteration time.
    qm::report::LoadResult def = qm::report::LoadReport(f.request.file);
    auto t0 = Clock::now();
    qm::report::FetchResult rows = qm::report::Fetch(f.session, *def.def, f.request.query);
    fetch += Since(t0);
    t0 = Clock::now();
    // rows.table is moved into Prepare, and rows must not be used after this line.
    qm::report::Document doc(*def.def, qm::report::Prepare(*def.def, std::move(rows.table)),
                             f.request.context);
    layout += Since(t0);
    t0 = Clock::now();
    // Each iteration overwrites the same file. QTemporaryDir deletes the directory when the
    // function returns.
    const QString path = dir.filePath(QStringLiteral("traffic.pdf"));
    if (!qm::report::ui::WritePdf(doc, path)) return state.SkipWithError("PDF not written");
    pdf += Since(t0);
    pages = doc.PageCount();
    bytes = QFileInfo(path).size();
  }
  // The split times are averages per iteration, while pages and pdf_MB come from the last
  // iteration.
  const double n = static_cast<double>(state.iterations());
  state.counters["fetch_s"] = fetch / n;
  state.counters["layout_s"] = layout / n;
  state.counters["pdf_s"] = pdf / n;
  state.counters["pages"] = pages;
  // Megabytes here are decimal (1e6 bytes), unlike the 1048576 used elsewhere.
  state.counters["pdf_MB"] = static_cast<double>(bytes) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // Falls back to the offscreen platform so that painting works without a display. It must be set
  // before QGuiApplication is constructed.
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  for (Backend b : qm::db::testing::AvailableBackends()) {
    const std::string name = qm::db::testing::BackendName(b);
    // Iterations are fixed and low because every run reads 365,000 rows. WholePdf runs once.
    benchmark::RegisterBenchmark(("FirstPage/" + name).c_str(), FirstPage, b)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark(("AllRows/" + name).c_str(), AllRows, b)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(2);
    benchmark::RegisterBenchmark(("WholePdf/" + name).c_str(), WholePdf, b)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  // Initialize comes after registration, and its command-line filters then select among the
  // benchmarks registered above.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
