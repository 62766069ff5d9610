// Site capture (which web sites stations open) and the answers for stations that may not pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qm/clock.h"
#include "qm/gw/tables.h"
#include "qm/netfence/driver.h"

namespace qm::gw {

// ---- Answers ----------------------------------------------------------------------------------

// Header every answer starts with; no other header is sent.
inline constexpr std::string_view kResponseHeader =
    "HTTP/1.1 200 OK\r\nServer: Quellmark Block Service\r\nContent-type:text/html\r\n\r\n\r\n";

// The page of denial entry 1..4 (without the header); empty for any other number.
std::string DenialPage(int entry);
// The redirect page to the portal at `own_address`:`auth_port` (without the header).
std::string RedirectPage(const netfence::Octets& own_address, int auth_port);
// Header + page as one entry (text cut to the entry's size; never the case with these pages).
netfence::ResponseEntry MakeResponseEntry(std::string_view page);
// Entries 1..4 = header + denial page; entry 0 empty.
void PrepareResponses(netfence::ResponseTable& table);
// Builds the redirect entry and hands it to the driver (kind 5); true when it took it.
bool HandOverRedirect(netfence::PacketDriver& driver, const netfence::Octets& own_address,
                      int auth_port);

// ---- Site capture -----------------------------------------------------------------------------

enum class SiteOutcome : uint8_t {
  Recorded,
  TooShort,    // no room for the addresses and the port
  NoGet,       // no "GET", "Get" or "get" in the payload
  NotRoot,     // not a request for a site's root page
  NotStation,  // the source is not a local station with a slot (or the target is local)
  Full,        // the slot already holds its 50 hits
};

// "%Y.%m.%d %H:%M:%S"
std::string FormatSiteTime(const LocalTime& t);

class SiteCapture {
 public:
  SiteCapture(GatewayTables& tables, const Clock& clock) : t_(tables), clock_(clock) {}
  // One frame as the packet thread left it (VLAN tag removed; `length` bytes). Takes the table
  // lock to append the hit; call without it.
  SiteOutcome Process(const uint8_t* frame, uint32_t length);

 private:
  GatewayTables& t_;
  const Clock& clock_;
};

}  // namespace qm::gw
