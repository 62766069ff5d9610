// The machine's network interfaces as the Options dialog lists them: the interface name stands
// for the card's description (it is what "NIC" holds and what the gateway opens) with its first
// IPv4 address.
#pragma once

#include <string>
#include <vector>

namespace qm::console {

struct Adapter {
  std::string name;
  std::string ipv4;  // first IPv4 address, dotted; empty when it has none
  bool up = false;
  bool loopback = false;
};

// The interfaces in the system's order, those that are up and not loopback first, then the rest
// (their order kept); each name once.
std::vector<Adapter> ListAdapters();

// Orders a list as ListAdapters does (for tests and other sources).
void OrderAdapters(std::vector<Adapter>& adapters);

}  // namespace qm::console
