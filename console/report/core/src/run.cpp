#include "qm/report/run.h"

#include "qm/db/session.h"

namespace qm::report {

std::string QueryOf(const ReportDef& def, const RunRequest& request) {
  return request.query.empty() ? def.query : request.query;
}

RunResult Run(db::DbSession& session, const ReportDef& def, const RunRequest& request) {
  RunResult out;
  const std::string sql = QueryOf(def, request);
  if (sql.empty()) {
    out.error = def.file + ": the report has no query of its own";
    return out;
  }
  FetchResult rows = Fetch(session, def, sql);
  if (rows.failed) {
    out.error = "The database refused the report's query: " + rows.error;
    return out;
  }
  out.doc.emplace(def, Prepare(def, std::move(rows.table)), request.context);
  return out;
}

RunResult Run(db::DbSession& session, const RunRequest& request) {
  LoadResult loaded = LoadReport(request.file);
  if (!loaded.def) return RunResult{std::nullopt, loaded.error};
  return Run(session, *loaded.def, request);
}

std::optional<Document> RunFirstPage(db::DbSession& session, const ReportDef& def,
                                     const RunRequest& request) {
  if (!Document::FirstPageIsEarly(def)) return std::nullopt;
  const std::string sql = QueryOf(def, request);
  if (sql.empty()) return std::nullopt;
  // One row more than the page can hold puts every end-of-report band on a later page, so the
  // first page comes out as it will in the whole report.
  const size_t want = Document::FirstPageCapacity(def) + 1;
  FetchResult rows = Fetch(session, def, LimitedSql(sql, want));
  if (rows.failed) return std::nullopt;
  const bool complete = rows.table.Rows() < want;
  return Document(def, Prepare(def, std::move(rows.table)), request.context, complete);
}

}  // namespace qm::report
