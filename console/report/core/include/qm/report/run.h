// Running a report: the file, the query text (the console's, or the file's own), the rows through
// the session's dialect, the prepared table and its pages.
#pragma once

#include <optional>
#include <string>

#include "qm/report/layout.h"

namespace qm::db {
class DbSession;
}

namespace qm::report {

struct RunRequest {
  std::string file;   // path of the report file
  std::string query;  // empty: the report file's own query
  ReportContext context;
};

struct RunResult {
  std::optional<Document> doc;
  std::string error;  // why there is no document
};

// The query a request runs: its own text, else the file's.
std::string QueryOf(const ReportDef& def, const RunRequest& request);

// Every row, prepared and laid out.
RunResult Run(db::DbSession& session, const ReportDef& def, const RunRequest& request);
RunResult Run(db::DbSession& session, const RunRequest& request);

// The first page alone, from the first rows of the query, for a report whose first page does not
// depend on the rest (Document::FirstPageIsEarly). The document holds every row when the query
// had no more than fit; otherwise it is incomplete and only its first page is final. Nullopt when
// the report cannot show its first page early.
std::optional<Document> RunFirstPage(db::DbSession& session, const ReportDef& def,
                                     const RunRequest& request);

}  // namespace qm::report
