// Where the report files are installed.
#pragma once

#include <string>

namespace qm::report {

// The installed reports folder; for a program run from its build tree (nothing installed), the
// source tree's.
std::string InstalledReportsFolder();

}  // namespace qm::report
