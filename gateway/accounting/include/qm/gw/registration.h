// Registration of new stations: a slot whose user_id is 0 becomes a users row in the group
// "Everybody" with the new-station profile, named after its virtual login, its domain logon, its
// NetBIOS user or its host name.
//
// Names are looked up before the database is touched, for all new stations of a pass at once and
// bounded in time, so that a station that does not answer never holds the database or the table
// lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qm/db/session.h"
#include "qm/gw/config.h"
#include "qm/gw/tables.h"
#include "qm/net/netbios.h"

namespace qm::gw {

inline constexpr int32_t kEverybodyGroup = 80;

struct NameQuery {
  std::string address;  // dotted IPv4 text
  bool netbios = true;  // false: the user name comes from elsewhere, do not ask the station
};

struct StationNameAnswer {
  std::string host;                 // reverse name, or the address text
  std::optional<std::string> user;  // "WORKGROUP\user" from NetBIOS
};

// Looks up the names of new stations. One answer per query, in order; returns within a bounded
// time whatever the network does.
class NameResolver {
 public:
  virtual ~NameResolver() = default;
  virtual std::vector<StationNameAnswer> Resolve(const std::vector<NameQuery>& queries) = 0;
};

struct NetworkNameOptions {
  std::chrono::milliseconds dns_timeout{1000};
  net::NodeStatusOptions netbios;  // 1 s, port 137, two sends
};

// Reverse DNS and NetBIOS node status, all stations at once; the two run side by side, so a pass
// waits at most about the longer of the two time-outs.
class NetworkNameResolver : public NameResolver {
 public:
  explicit NetworkNameResolver(NetworkNameOptions options = {}) : options_(options) {}
  std::vector<StationNameAnswer> Resolve(const std::vector<NameQuery>& queries) override;

 private:
  NetworkNameOptions options_;
};

// What registration needs of a slot, copied under the table lock.
struct NewStation {
  int slot = -1;
  std::string ip_addr;
  std::string mac_addr;
  bool guest_login = false;
  std::string user_name;  // domain logon ("DOMAIN\user"), identmode 2
  int login_index = -1;   // the login that logged on at this station; -1 none
  std::string login;      // its login text
};

// Copies slot `slot` (caller holds the table lock). login_index names a login only when a login
// logged on there: a slot made by the packet path keeps the field's initial -1.
NewStation SnapshotNewStation(const GatewayTables& tables, int slot);

// The names query for a new station: no NetBIOS question for a guest or with identmode 2.
NameQuery QueryFor(const NewStation& station, const GatewayConfig& config);

// What registration wrote, to be carried into the slot once the writes are committed.
struct Registration {
  int slot = -1;
  int32_t user_id = 0;  // 0: no row was read back; the slot stays new
  int32_t group_id = kEverybodyGroup;
  bool authreq = false;  // AuthReqNew
  bool blocked = false;  // the profile's Blocked
  int bound_login = -1;  // LoginTable row now bound to the user; -1 none
  std::string login;     // its login text (the row is bound only if it still holds it)
};

// Writes the users row of a new station (and the login binding) through `session`; the caller
// holds the session lock and decides about the transaction. The slot is not touched.
Registration WriteRegistration(db::DbSession& session, const GatewayConfig& config,
                               const NewStation& station, const StationNameAnswer& names);

// Carries a registration into its slot and mirrors it (caller holds the table lock).
void ApplyRegistration(GatewayTables& tables, const Registration& registration);

// The whole registration of one slot on its own (its own transaction): snapshot, names, write,
// apply. False when the slot is not a new station or the database failed (the slot stays new).
bool RegisterStation(db::DbSession& session, GatewayTables& tables, const GatewayConfig& config,
                     NameResolver& names, int slot);

}  // namespace qm::gw
