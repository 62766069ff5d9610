/*
 * Returns the installed reports folder when it exists as a directory, otherwise the reports folder
 * in the source tree.
 */
#include "qm/report/folder.h"

#include <sys/stat.h>

namespace qm::report {

std::string InstalledReportsFolder() {
  struct stat st {};
  const std::string installed = QM_REPORTS_INSTALL_DIR;
  if (::stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
  return QM_REPORTS_SOURCE_DIR;
}

}  // namespace qm::report
