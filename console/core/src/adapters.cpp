/*
 * Lists the host's network interfaces from getifaddrs and merges their per-address entries into
 * one Adapter per interface name. Each Adapter takes its flags from that name's first entry and
 * the first IPv4 address found for it. Interfaces that are up and not loopback are then moved
 * ahead of the rest.
 */
#include "qm/console/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace qm::console {

// The partition is stable, so each group keeps the getifaddrs order: [lo, eth0 (up), wlan0 (down)]
// becomes [eth0, lo, wlan0].
void OrderAdapters(std::vector<Adapter>& adapters) {
  std::stable_partition(adapters.begin(), adapters.end(),
                        [](const Adapter& a) { return a.up && !a.loopback; });
}

std::vector<Adapter> ListAdapters() {
  std::vector<Adapter> out;
  ifaddrs* list = nullptr;
  // A failing getifaddrs gives an empty list and leaves nothing to free.
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name) continue;
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const Adapter& a) { return a.name == i->ifa_name; });
    if (it == out.end()) {
      out.push_back(
          {i->ifa_name, "", (i->ifa_flags & IFF_UP) != 0, (i->ifa_flags & IFF_LOOPBACK) != 0});
      it = out.end() - 1;
    }
    if (it->ipv4.empty() && i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
      char buf[INET_ADDRSTRLEN] = {};
      const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) it->ipv4 = buf;
    }
  }
  freeifaddrs(list);
  OrderAdapters(out);
  return out;
}

}  // namespace qm::console
