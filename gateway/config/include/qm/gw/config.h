// The gateway's settings and the load that builds its tables from the settings store and the
// database before the engine starts.
#pragma once

#include <cstdint>
#include <string>

#include "qm/db/session.h"
#include "qm/eventlog.h"
#include "qm/gw/tables.h"
#include "qm/settings.h"

namespace qm::gw {

// Event identifiers of the gateway ("Quellmark" source).
inline constexpr uint32_t kEventDatabaseOpen = 0xC0000001;
inline constexpr uint32_t kEventSettingsKey = 0xC0000002;
inline constexpr uint32_t kEventConfigLoad = 0xC0000006;
inline constexpr uint32_t kEventStartLib = 0xC0000007;
inline constexpr uint32_t kEventCaptureThread = 0xC0000008;
inline constexpr uint32_t kEventPacketThread = 0xC0000009;
inline constexpr uint32_t kEventAdapterOpen = 0xC0000010;
inline constexpr uint32_t kEventEngineStarted = 0xC0000011;
inline constexpr uint32_t kEventServiceStopped = 0xC0000012;

// Written into every newly registered station (subkey "DefProfile").
struct NewStationProfile {
  uint32_t mode = 0;
  uint32_t acc_period = 0;     // trafperiod: 1 day, 2 month
  uint32_t traffic_limit = 0;  // Mb
  uint32_t time_limit = 0;     // hours
  uint32_t blocked = 0;
};

struct GatewayConfig {
  std::string dsn;           // "bill dsn"
  std::string db_user;       // credentials file of "quellmarksvc", never the settings
  std::string db_password;   // decrypted in memory only
  uint32_t timer_ms = 5000;  // "timer" x 1000; below 1000 -> 5000
  std::string nic;           // "NIC": interface name or file:PATH
  uint32_t control_mac = 0;  // "ControlMac": any non-zero number -> 1
  uint32_t identmode = 0;
  uint32_t auth_req_new = 0;
  uint32_t auth_port = netfence::kDefaultAuthPort;  // "AuthPort": missing or 0 -> 8080
  uint32_t allow_not_logged = 0;
  uint32_t allow_non_host = 0;
  uint32_t monitorprotmode = 0;
  NewStationProfile profile;
};

// Builds `tables` and fills `config`, connecting `session`. False when the engine may not start
// (events 0xC0000002 and 0xC0000001 as they occur; an invalid users row). `settle` is the wait
// before the block lists are read (750 ms in service; tests pass 0).
// Stations: the users rows whose address lies in the local ranges (this gateway's LAN; other
// gateways sharing the database hold the rest), then the rows at no address (0.0.0.0), whatever
// identifies the stations. Logins: every row, as logins are shared by all gateways.
bool LoadConfiguration(const SettingsStore& settings, EventLog& events, db::DbSession& session,
                       GatewayTables& tables, GatewayConfig& config,
                       std::chrono::milliseconds settle = std::chrono::milliseconds(750));

// Re-reads every slot's port and time rules and mirrors the user's slot, if it has one.
void ReloadUserConf(db::DbSession& session, GatewayTables& tables, uint32_t user,
                    std::chrono::milliseconds settle = std::chrono::milliseconds(750));

// The default price of one Mb (subkey "Price", value "trafprice"), read when it is needed: a
// missing value reads as 0, a missing subkey as 1.0.
double PricePerMb(const SettingsStore& settings);

}  // namespace qm::gw
