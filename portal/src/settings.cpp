#include <algorithm>

#include "qm/portal/listener.h"
#include "qm/settings.h"

#ifndef QM_PORTAL_DEFAULT_ROOT
#define QM_PORTAL_DEFAULT_ROOT "/usr/local/share/quellmark/portal"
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
    if (n > 0) s.max_connections = std::min<uint32_t>(n, 4096);
  }
  return s;
}

std::string DefaultWebFolder() {
  return QM_PORTAL_DEFAULT_ROOT;
}

}  // namespace qm::portal
