#include "qm/gw/config.h"

#include <string>
#include <vector>

#include "qm/db/credentials.h"

namespace qm::gw {
namespace {

uint32_t Number(const SettingsStore& s, std::string_view subkey, std::string_view name) {
  return s.GetNumber(subkey, name);
}

std::string Text(const SettingsStore& s, std::string_view subkey, std::string_view name,
                 size_t limit = 511) {
  auto v = s.GetText(subkey, name);
  if (!v) return {};
  return v->substr(0, limit);
}

void FillMonitoredPorts(const SettingsStore& settings, db::DbSession& session,
                        GatewayTables& tables, uint32_t mode) {
  auto& map = tables.monitored_ports;
  switch (mode) {
    case 0:
    case 3:
      map.fill(1);
      break;
    case 1:
    case 2:
      map.fill(0);
      break;
    default:
      return;  // any other value leaves the map as it was
  }
  (void)settings;
  if (mode == 1) {
    for (int port : {21, 23, 25, 80, 110, 119, 8080, 8088}) map[static_cast<size_t>(port)] = 1;
    return;
  }
  if (mode == 0) return;
  std::vector<uint32_t> ids;
  db::SessionLock lk(session.Mutex());
  if (session.Execute("SELECT id FROM protocols WHERE mon=1", db::KeepCursor) == 1) {
    while (session.FetchNext() && ids.size() < 499) {
      uint32_t id = static_cast<uint32_t>(session.ColumnInt(1));
      if (id == 0) break;
      ids.push_back(id);
    }
    session.CloseCursor();
  }
  const uint8_t value = mode == 2 ? 1 : 0;
  for (uint32_t id : ids) {
    session.BindInt(1, id);
    if (session.Execute("SELECT port_number FROM ports WHERE proto_id=(?)", db::KeepCursor) != 1)
      continue;
    while (session.FetchNext()) {
      long port = std::strtol(session.ColumnText(1), nullptr, 10);
      if (port >= 0 && port < 65536) map[static_cast<size_t>(port)] = value;
    }
    session.CloseCursor();
  }
}

// Where a users row's station is, seen from this gateway. Gateways of several LANs share one
// database; each holds the rows of its own LAN, so that its slots stay free for that LAN's new
// stations. A row at kMovedAddress is on no LAN: its address passed to another row, and it comes
// back through its MAC, its bound login or its domain logon on whatever LAN it turns up; every
// gateway holds such rows, after its own.
enum class RowPlace { Here, Nowhere, Elsewhere };

RowPlace PlaceOf(const GatewayTables& tables, std::string_view ip_addr) {
  if (ip_addr == kMovedAddress) return RowPlace::Nowhere;
  const uint32_t a = ParseAddressValue(ip_addr);
  // What the packet path can see: a range's page for the first two octets, then the ranges.
  if (tables.index.directory[a >> 16] == netfence::kNoRange) return RowPlace::Elsewhere;
  return netfence::InLocalRanges(tables.ranges, a) ? RowPlace::Here : RowPlace::Elsewhere;
}

}  // namespace

double PricePerMb(const SettingsStore& settings) {
  if (!settings.KeyExists("Price")) return 1.0;
  auto v = settings.GetText("Price", "trafprice");
  if (!v) return 0.0;
  return std::strtod(v->c_str(), nullptr);
}

bool LoadConfiguration(const SettingsStore& settings, EventLog& events, db::DbSession& session,
                       GatewayTables& tables, GatewayConfig& config,
                       std::chrono::milliseconds settle) {
  bool result = true;
  tables.Reset();
  config = GatewayConfig{};
  uint32_t timer_seconds = 0;

  if (!settings.KeyExists("")) {
    events.Error(kEventSettingsKey);
    result = false;
  } else {
    config.dsn = Text(settings, "", "bill dsn");
    timer_seconds = Number(settings, "", "timer");
    config.nic = Text(settings, "", "NIC");
    config.control_mac = Number(settings, "", "ControlMac") != 0 ? 1 : 0;
    config.identmode = Number(settings, "", "identmode");
    config.auth_req_new = Number(settings, "", "AuthReqNew");
    // Read as the portal reads it, and with its default: the redirect page and the rules must
    // name the port the portal listens on.
    if (auto port = settings.GetText("", "AuthPort"))
      config.auth_port = LeadingNumber(*port) % 65536;
    if (config.auth_port == 0) config.auth_port = netfence::kDefaultAuthPort;
    config.allow_not_logged = Number(settings, "", "AllowNotLogged");
    config.allow_non_host = Number(settings, "", "AllowNonHost");
  }

  if (settings.KeyExists("DefProfile")) {
    config.profile.acc_period = Number(settings, "DefProfile", "AccPeriod");
    config.profile.blocked = Number(settings, "DefProfile", "Blocked");
    config.profile.mode = Number(settings, "DefProfile", "Mode");
    config.profile.time_limit = Number(settings, "DefProfile", "TimeLimit");
    config.profile.traffic_limit = Number(settings, "DefProfile", "TrafficLimit");
  }

  if (settings.KeyExists("localip")) {
    for (int n = 0;; ++n) {
      auto net = settings.GetBinary("localip", "net" + std::to_string(n));
      auto mask = settings.GetBinary("localip", "mask" + std::to_string(n));
      if (!net || !mask) break;
      if (!tables.AddLocalRange(n, netfence::ToOctets(*net), netfence::ToOctets(*mask))) break;
    }
    for (int n = 0; n < netfence::kExcludes; ++n) {
      auto ex = settings.GetBinary("localip", "exclude" + std::to_string(n));
      if (!ex || *ex == 0) break;
      tables.AddExclude(n, netfence::ToOctets(*ex));
    }
  }

  // "timer" is in seconds; below one second the default period applies.
  uint64_t timer_ms = static_cast<uint64_t>(timer_seconds) * 1000;
  config.timer_ms =
      timer_ms < 1000 || timer_ms > UINT32_MAX ? 5000 : static_cast<uint32_t>(timer_ms);

  db::Credentials creds;
  std::string cred_error;
  if (!db::LoadCredentials("quellmarksvc", creds, cred_error)) {
    events.Error(kEventDatabaseOpen, cred_error);
  }
  config.db_user = creds.user;
  config.db_password = creds.password;

  bool connected = session.Connect(config.dsn, config.db_user, config.db_password);
  if (!connected) {
    events.Error(kEventDatabaseOpen);
    result = false;
  } else {
    db::SessionLock lk(session.Mutex());
    if (session.Execute("SELECT user_id, ip_addr, blocked, mac_addr, monitored, group_id, mode, "
                        "portaccess, timeaccess, timeblocked, authreq FROM users ORDER BY user_id",
                        db::KeepCursor) == 1) {
      // Rows at no address wait until the LAN's own are in; their texts are kept meanwhile.
      struct Deferred {
        StationRow row;
        std::string ip, mac;
      };
      std::vector<Deferred> nowhere;
      while (session.FetchNext()) {
        StationRow row;
        row.user_id = session.ColumnInt(1);
        row.ip_addr = session.ColumnText(2);
        row.blocked = std::string_view(session.ColumnText(3)) == "1";
        row.mac_addr = session.ColumnText(4);
        row.monitored = std::string_view(session.ColumnText(5)) == "1";
        row.group_id = session.ColumnInt(6);
        row.portaccess = session.ColumnInt(8) != 0;
        row.timeaccess = session.ColumnInt(9) != 0;
        row.timeblocked = session.ColumnInt(10) != 0;
        row.authreq = session.ColumnInt(11) != 0;
        if (row.ip_addr.empty() || row.mac_addr.empty() || row.user_id == 0) {
          result = false;
          continue;
        }
        switch (PlaceOf(tables, row.ip_addr)) {
          case RowPlace::Here:
            tables.LoadStation(row);  // beyond the 1000th row: ignored
            break;
          case RowPlace::Nowhere:
            nowhere.push_back({row, std::string(row.ip_addr), std::string(row.mac_addr)});
            break;
          case RowPlace::Elsewhere:
            break;  // another gateway's LAN
        }
      }
      session.CloseCursor();
      for (Deferred& d : nowhere) {
        d.row.ip_addr = d.ip;
        d.row.mac_addr = d.mac;
        tables.LoadStation(d.row);
      }
    }
  }
  if (connected && result) tables.ReloadBlocks(session, settle);

  {
    db::SessionLock lk(session.Mutex());
    if (session.Execute("SELECT login, userid, virtual, limitpc, limitpcmode, limitip, limitmac, "
                        "allowstats, pwd FROM logins ORDER BY login",
                        db::KeepCursor) == 1) {
      while (session.FetchNext()) {
        LoginRow row;
        row.login = session.ColumnText(1);
        row.userid = session.ColumnInt(2);
        row.is_virtual = session.ColumnInt(3);
        row.limitpc = session.ColumnInt(4);
        row.limitpcmode = session.ColumnInt(5);
        row.limitip = session.ColumnText(6);
        row.limitmac = session.ColumnText(7);
        row.allowstats = session.ColumnInt(8);
        row.pwd = session.ColumnText(9);
        tables.LoadLogin(row);
      }
      session.CloseCursor();
    }
  }

  config.monitorprotmode = settings.KeyExists("") ? Number(settings, "", "monitorprotmode") : 0;
  FillMonitoredPorts(settings, session, tables, config.monitorprotmode);
  return result;
}

void ReloadUserConf(db::DbSession& session, GatewayTables& tables, uint32_t user,
                    std::chrono::milliseconds settle) {
  tables.ReloadBlocks(session, settle);
  TableLock lk(tables.Lock());
  int slot = tables.FindSlotByUserId(static_cast<int32_t>(user));
  if (slot >= 0) tables.MirrorSlot(slot);
}

}  // namespace qm::gw
