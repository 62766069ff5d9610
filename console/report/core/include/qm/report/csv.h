// CSV export of a report: one line of headings, then one line per data row (RFC 4180: commas,
// CRLF line ends, fields with commas, quotes or line breaks in double quotes). Values are written
// for a spreadsheet to read: numbers without thousands separators, dates as YYYY-MM-DD, hours as
// decimal hours. A grouped report starts each line with the group's field when no column shows
// it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "qm/report/layout.h"

namespace qm::report {

std::string CsvField(std::string_view value);
void WriteCsv(const Document& doc, std::ostream& out);

}  // namespace qm::report
