// What the driver does with a station's traffic: one pure function of the shared tables and the
// driver's settings, so every enforcement backend (kernel rules, responder, tests) decides alike.
#pragma once

#include <cstdint>

#include "qm/netfence/layout.h"

namespace qm::netfence {

// The portal's port when the "AuthPort" setting is missing or 0: the portal listens there, the
// redirect page names it and the rules let stations that must log on reach it.
inline constexpr uint16_t kDefaultAuthPort = 8080;

// Settings the service hands over (PacketSetPacketFiltering, PacketSetRequireAuthForNew,
// PacketSetParameters).
struct DriverSettings {
  bool filtering = false;  // nothing is held back while off
  bool checking = false;
  bool require_auth_for_new = false;  // AuthReqNew
  int identmode = 0;                  // 0 by IP, 1 by MAC, 2 by domain logon
  bool control_mac = false;
  uint16_t auth_port = 0;
  Octets own_address{};  // the gateway's address on the local card
};

// The tables a decision reads; all must be set.
struct DecisionTables {
  const AddressIndex* index = nullptr;
  const LocalRangeTable* ranges = nullptr;
  const DriverUserTable* users = nullptr;
  const PortMap* blocked_ports = nullptr;    // BlockedPortMap
  const PortMap* monitored_ports = nullptr;  // MonitoredPortMap
};

enum class Verdict : uint8_t {
  Pass,     // let it through
  Drop,     // hold it back silently
  Respond,  // answer the station's web request with `response`
};

// Response numbers: 1..4 are ResponseTable entries, kRedirectResponse the portal redirect.
inline constexpr int kDeniedResponse = 1;       // blocked (limits, credits, administrator)
inline constexpr int kDomainLogonResponse = 2;  // must log on to the domain first
inline constexpr int kTimeBlockedResponse = 3;  // outside its allowed hours
inline constexpr int kQuarantineResponse = 4;   // address taken over from another station
inline constexpr int kRedirectResponse = 5;     // must log on at the portal

struct Decision {
  Verdict verdict = Verdict::Pass;
  int response = 0;  // with Respond: 1..4 or kRedirectResponse
  friend bool operator==(const Decision&, const Decision&) = default;
};

inline constexpr Decision kPass{Verdict::Pass, 0};
inline constexpr Decision kDrop{Verdict::Drop, 0};
constexpr Decision RespondWith(int response) {
  return {Verdict::Respond, response};
}

// A station's standing whatever the port (`station`: its address, first octet most significant):
//  - excluded or foreign addresses, unmonitored slots and everything while filtering is off: Pass;
//  - a local address without a slot: the redirect when new stations must log on, response 2
//    under identification by domain logon, Pass otherwise (the packet path gives it a slot);
//  - a slot, first rule that holds: blocked -> 4 when quarantined (user_id -1) else 1;
//    identmode 2 without domain logon -> 2; timeaccess and timeblocked -> 3;
//    authreq and not online -> redirect; otherwise Pass.
Decision DecideStation(const DecisionTables& t, const DriverSettings& s, uint32_t station);

// Traffic between a station and a remote port (the port on the far side: the destination port
// of what the station sends, the source port of what it receives).
//  - a port outside MonitoredPortMap is not controlled: Pass;
//  - a station that may not pass gets its answer on port 80 (web) and Drop on every other port;
//  - a station that may pass is held back (Drop) on a port blocked for it: portaccess set,
//    BlockedPortMap gives the port number n and the station's port_blocks[n] is 1.
Decision DecideTraffic(const DecisionTables& t, const DriverSettings& s, uint32_t station,
                       uint16_t remote_port);

}  // namespace qm::netfence
