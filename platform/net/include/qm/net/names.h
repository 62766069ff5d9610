// Host names of stations by reverse look-up, bounded in time: the system's resolver (hosts file,
// DNS) may take many seconds for an address nobody answers for, and the caller must not wait
// that long.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::net {

// One blocking look-up of an IPv4 address (first octet most significant): its host name, or
// nullopt when it has none.
using ReverseLookupFn = std::function<std::optional<std::string>(uint32_t address)>;

// The system's resolver (getnameinfo, a name required).
std::optional<std::string> SystemReverseLookup(uint32_t address);

struct ReverseNameOptions {
  std::chrono::milliseconds timeout{1000};  // whole wait, all addresses together
  size_t max_parallel = 16;                 // look-ups run at once by one call
  ReverseLookupFn lookup;                   // empty: SystemReverseLookup
};

// The host name of each address, or the address text itself when it has none, is not a dotted
// IPv4 text, or the look-up has not ended when the time-out does. Look-ups that outlive the
// time-out finish in the background (at most a fixed number in the whole process; beyond it an
// address is answered with its text at once) and their answers are dropped.
std::vector<std::string> ReverseNames(const std::vector<std::string>& addresses,
                                      const ReverseNameOptions& options = {});

// One address.
std::string ReverseName(std::string_view address, const ReverseNameOptions& options = {});

// Look-ups still running in the background (for tests).
size_t ReverseLookupsInFlight();

}  // namespace qm::net
