/*
 * Reads the portal's web folder, port and connection bound from the settings store.
 * DefaultWebFolder picks the install root if it holds a web subdirectory, else a www folder beside
 * the running program.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "qm/portal/listener.h"
#include "qm/settings.h"

#ifndef QM_PORTAL_DEFAULT_ROOT
#define QM_PORTAL_DEFAULT_ROOT "/usr/local/share/quellmark"
#endif

namespace qm::portal {

PortalSettings LoadPortalSettings(const SettingsStore& store) {
  PortalSettings s;
  if (!store.KeyExists("")) return s;
  if (auto path = store.GetText("", kPathValue)) s.web_folder = *path;
  if (auto port = store.GetText("", kPortValue))
    s.port = static_cast<uint16_t>(LeadingNumber(*port) % 65536);
  if (auto max = store.GetText("", kMaxConnectionsValue)) {
    const uint32_t n = LeadingNumber(*max);
    // Zero keeps the default, and anything above 4096 is capped, so "5000" gives 4096.
    if (n > 0) s.max_connections = std::min<uint32_t>(n, 4096);
  }
  return s;
}

std::string DefaultWebFolder() {
  struct stat st {};
  const std::string installed = QM_PORTAL_DEFAULT_ROOT;
  if (::stat((installed + "/web").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
  // A program run from its build tree finds the copy made beside it.
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    // Keeps the trailing slash, so "/opt/b/portal" becomes "/opt/b/" and the candidate is
    // "/opt/b/www".
    dir.erase(dir.rfind('/') + 1);
    const std::string beside = dir + "www";
    if (::stat((beside + "/web").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return beside;
  }
  return installed;
}

}  // namespace qm::portal
