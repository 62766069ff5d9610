/*
 * Decides how a station is treated from the shared tables and settings: DecideStation checks its
 * standing in a fixed order, and DecideTraffic applies that standing to one monitored remote port,
 * then checks the slot's blocked ports.
 */
#include "qm/netfence/decision.h"

#include "qm/netfence/address.h"

namespace qm::netfence {

Decision DecideStation(const DecisionTables& t, const DriverSettings& s, uint32_t station) {
  if (!s.filtering) return kPass;
  const uint32_t cell = LookupSlot(*t.index, station);
  if (cell == kExcluded) return kPass;
  // Cells that name no slot reach here, and such a station passes unless it lies in a local range.
  if (cell >= kNoStation) {
    if (!IsLocalAddress(*t.index, *t.ranges, station, true)) return kPass;
    if (s.require_auth_for_new) return RespondWith(kRedirectResponse);
    if (s.identmode == 2) return RespondWith(kDomainLogonResponse);
    return kPass;
  }
  const DriverUserRecord& r = (*t.users)[cell];
  if (r.monitored == 0) return kPass;
  if (r.blocked != 0) return RespondWith(r.user_id == -1 ? kQuarantineResponse : kDeniedResponse);
  if (s.identmode == 2 && r.domain_logon == 0) return RespondWith(kDomainLogonResponse);
  if (r.timeaccess != 0 && r.timeblocked != 0) return RespondWith(kTimeBlockedResponse);
  if (r.authreq != 0 && r.online == 0) return RespondWith(kRedirectResponse);
  return kPass;
}

Decision DecideTraffic(const DecisionTables& t, const DriverSettings& s, uint32_t station,
                       uint16_t remote_port) {
  if (!s.filtering) return kPass;
  if ((*t.monitored_ports)[remote_port] == 0) return kPass;
  const Decision standing = DecideStation(t, s, station);
  // A station that does not pass keeps its response only toward remote port 80; on any other
  // monitored port its frames are dropped.
  if (standing.verdict != Verdict::Pass) return remote_port == 80 ? standing : kDrop;
  const uint32_t cell = LookupSlot(*t.index, station);
  if (cell >= kNoStation) return kPass;
  const DriverUserRecord& r = (*t.users)[cell];
  if (r.monitored == 0 || r.portaccess == 0) return kPass;
  const uint8_t number = (*t.blocked_ports)[remote_port];
  // Example: blocked_ports[25] = 3 with port_blocks[3] = 1 drops the frame; number 0 means not
  // blocked, and numbers from kPortBlocks up are ignored.
  if (number != 0 && number < kPortBlocks && r.port_blocks[number] == 1) return kDrop;
  return kPass;
}

}  // namespace qm::netfence
