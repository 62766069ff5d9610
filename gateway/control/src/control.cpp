// RemoteAdmin (the console's changes), UserAgent (domain logons) and the server start.
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "qm/db/periods.h"

namespace qm::gw {

using control::CallResult;
using namespace control_detail;

GatewayControl::GatewayControl(db::DbSession& session, GatewayTables& tables,
                               const GatewayConfig& config, const SettingsStore& settings,
                               const Clock& clock, const net::NeighbourTable& neighbours,
                               const control::HostResolver& resolver, ControlOptions options)
    : session_(session),
      tables_(tables),
      config_(config),
      settings_(settings),
      clock_(clock),
      neighbours_(neighbours),
      resolver_(resolver),
      options_(options) {}

// User id 0 marks every station not yet registered and -1 a quarantined address: neither names
// a user, so such ids never reach a slot.

CallResult GatewayControl::BlockUser(int32_t userid) {
  if (userid > 0) {
    db::GatewayPeriods(session_, &tables_, clock_).BlockUserRow(static_cast<uint32_t>(userid));
  }
  return CallResult::Ok;
}

CallResult GatewayControl::UnBlockUser(int32_t userid) {
  if (userid > 0) {
    db::GatewayPeriods(session_, &tables_, clock_).UnblockUserRow(static_cast<uint32_t>(userid));
  }
  return CallResult::Ok;
}

CallResult GatewayControl::ReloadUserConf(int32_t nID) {
  gw::ReloadUserConf(session_, tables_, static_cast<uint32_t>(nID), options_.reload_settle);
  return CallResult::Ok;
}

CallResult GatewayControl::UpdateUserParam(int32_t nUserID) {
  if (nUserID <= 0) return CallResult::Ok;
  db::SessionLock sl(session_.Mutex());
  session_.BindInt(1, static_cast<uint32_t>(nUserID));
  session_.Execute("SELECT AuthReq FROM users WHERE user_id = (?)", db::FetchFirst);
  if (session_.LastFailed()) return CallResult::Ok;  // nothing read: nothing changes
  const bool authreq = session_.ColumnInt(1) != 0;
  if (session_.ColumnText(1)[0] == '\0' && UserRemoved(nUserID)) {
    ForgetUser(nUserID);
    return CallResult::Ok;
  }
  TableLock lk(tables_.Lock());
  const int s = tables_.FindSlotByUserId(nUserID, tables_.FirstFreeSlot());
  if (s < 0) return CallResult::Ok;
  tables_.users[static_cast<size_t>(s)].authreq = authreq;
  tables_.MirrorSlot(s);
  return CallResult::Ok;
}

bool GatewayControl::UserRemoved(int32_t user) {
  session_.BindInt(1, static_cast<uint32_t>(user));
  const int rows =
      session_.Execute("SELECT user_id FROM users WHERE user_id = (?)", db::FetchFirst);
  return rows == 1 && !session_.LastFailed() && session_.ColumnText(1)[0] == '\0';
}

// A user the console removed: its station is a new one from now on, as after a restart, and is
// registered afresh by the next pass. Nothing more is written under the old id.
void GatewayControl::ForgetUser(int32_t user) {
  TableLock lk(tables_.Lock());
  const int used = tables_.FirstFreeSlot();
  for (int s = 0; s < used; ++s) {
    UserEntry& u = tables_.users[static_cast<size_t>(s)];
    if (u.user_id != user) continue;
    UserEntry fresh;
    fresh.ip_addr = u.ip_addr;
    fresh.mac_addr = u.mac_addr;
    u = fresh;
    tables_.MirrorSlot(s);
  }
}

namespace {

struct LoginFields {
  std::string login, pwd, limitip, limitmac;
  int32_t userid = 0, is_virtual = 0, limitpc = 0, limitpcmode = 0, allowstats = 0;
};

// Rebuilds the login table from `rows` as the configuration load fills it. A login that is still
// there keeps the slot it displaced at its logon, so that its log-out can give it back, and a
// station whose logon is not registered yet keeps its login although the login's row moved
// (rows follow the logins' order, so one added or removed shifts the rest).
void RebuildLogins(GatewayTables& t, const std::vector<LoginFields>& rows) {
  struct Displaced {
    std::string login;
    int32_t slot;
    uint32_t address;
  };
  std::vector<Displaced> displaced;
  for (const LoginEntry& l : t.logins) {
    if (l.IsFree()) break;
    if (l.prev_slot != -1) displaced.push_back({l.login.str(), l.prev_slot, l.prev_address});
  }
  std::vector<std::pair<int, std::string>> pending;  // slot -> the login that logged on there
  for (int s = 0; s < kSlots; ++s) {
    const UserEntry& u = t.users[static_cast<size_t>(s)];
    if (u.IsFree() || u.user_id != 0) continue;
    const int k = u.login_index;
    if (k >= 0 && k < kLogins && !t.logins[static_cast<size_t>(k)].IsFree())
      pending.emplace_back(s, t.logins[static_cast<size_t>(k)].login.str());
  }
  std::unordered_map<std::string, int> row_of;
  for (size_t i = 0; i < t.logins.size(); ++i) {
    LoginEntry& l = t.logins[i];
    l = LoginEntry{};
    if (i >= rows.size()) continue;
    const LoginFields& r = rows[i];
    l.login = r.login;
    l.userid = r.userid;
    l.is_virtual = r.is_virtual;
    l.limitpc = r.limitpc;
    l.limitpcmode = r.limitpcmode;
    if (r.limitpc != 0 && r.limitpcmode == 0) l.limitip = r.limitip;
    if (r.limitpc != 0 && r.limitpcmode == 1) l.limitmac = r.limitmac;
    l.allowstats = r.allowstats;
    l.pwd = r.pwd;
    for (const Displaced& d : displaced) {
      if (d.login == l.login.view()) {
        l.prev_slot = d.slot;
        l.prev_address = d.address;
      }
    }
    if (!l.IsFree()) row_of.emplace(l.login.str(), static_cast<int>(i));
  }
  for (const auto& [s, login] : pending) {
    const auto it = row_of.find(login);
    // A login that is gone names no row any more.
    t.users[static_cast<size_t>(s)].login_index = it == row_of.end() ? -1 : it->second;
  }
}

}  // namespace

CallResult GatewayControl::UpdateLogin(std::string_view szLogin) {
  db::SessionLock sl(session_.Mutex());
  if (szLogin.empty()) {
    std::vector<LoginFields> rows;
    if (session_.Execute("SELECT login, userid, virtual, limitpc, limitpcmode, limitip, limitmac, "
                         "allowstats, pwd FROM logins ORDER BY login",
                         db::KeepCursor) != 1) {
      return CallResult::Ok;  // a failed read never empties the table
    }
    while (rows.size() < static_cast<size_t>(kLogins) && session_.FetchNext()) {
      LoginFields r;
      r.login = session_.ColumnText(1);
      r.userid = session_.ColumnInt(2);
      r.is_virtual = session_.ColumnInt(3);
      r.limitpc = session_.ColumnInt(4);
      r.limitpcmode = session_.ColumnInt(5);
      r.limitip = session_.ColumnText(6);
      r.limitmac = session_.ColumnText(7);
      r.allowstats = session_.ColumnInt(8);
      r.pwd = session_.ColumnText(9);
      rows.push_back(std::move(r));
    }
    const bool failed = session_.LastFailed();
    session_.CloseCursor();
    if (failed) return CallResult::Ok;
    TableLock lk(tables_.Lock());
    RebuildLogins(tables_, rows);
    return CallResult::Ok;
  }

  {
    TableLock lk(tables_.Lock());
    if (FindLogin(tables_, szLogin) < 0) return CallResult::Ok;
  }
  session_.BindText(1, szLogin);
  if (session_.Execute("SELECT userid, pwd, limitpc, limitpcmode, limitip, limitmac, allowstats "
                       "FROM logins WHERE login = (?)",
                       db::KeepCursor) != 1) {
    return CallResult::Ok;
  }
  const bool have_row = session_.FetchNext();
  LoginFields r;
  if (have_row) {
    r.userid = session_.ColumnInt(1);
    r.pwd = session_.ColumnText(2);
    r.limitpc = session_.ColumnInt(3);
    r.limitpcmode = session_.ColumnInt(4);
    r.limitip = session_.ColumnText(5);
    r.limitmac = session_.ColumnText(6);
    r.allowstats = session_.ColumnInt(7);
  }
  session_.CloseCursor();
  if (!have_row) return CallResult::Ok;
  TableLock lk(tables_.Lock());
  const int k = FindLogin(tables_, szLogin);  // found again: the table may have been rebuilt
  if (k < 0) return CallResult::Ok;
  LoginEntry& l = tables_.logins[static_cast<size_t>(k)];
  l.userid = r.userid;
  l.limitpc = r.limitpc;
  l.limitpcmode = r.limitpcmode;
  l.allowstats = r.allowstats;
  // A text that does not fit its field leaves the field as it was.
  if (r.pwd.size() <= decltype(l.pwd)::kCapacity) l.pwd = r.pwd;
  if (r.limitip.size() <= decltype(l.limitip)::kCapacity) l.limitip = r.limitip;
  if (r.limitmac.size() <= decltype(l.limitmac)::kCapacity) l.limitmac = r.limitmac;
  return CallResult::Ok;
}

CallResult GatewayControl::RegisterLogOn(std::string_view szUserName, std::string_view szDomain,
                                         std::string_view szWks) {
  // Domain logons mean something only under identification by domain logon.
  if (config_.identmode != 2) return CallResult::Ok;
  if (szUserName.size() > 255 || szDomain.size() > 255) return CallResult::Ok;
  const auto resolved = resolver_.ResolveIPv4(szWks);
  if (!resolved || !net::ParseIPv4(*resolved)) return CallResult::Ok;
  const std::string ip = *resolved;
  {
    // A workstation outside the local network is no station of this gateway: it takes no slot.
    TableLock lk(tables_.Lock());
    if (!tables_.IsLocalAddress(ip, true)) return CallResult::Ok;
  }
  const std::string name = std::string(szDomain) + "\\" + std::string(szUserName);
  const Station st = StationOf(ip);

  db::SessionLock sl(session_.Mutex());
  int32_t user = 0;
  // A name longer than a bound text could only match another name cut to the same length.
  if (name.size() <= static_cast<size_t>(db::kColumnSize - 1)) {
    session_.BindText(1, name);
    session_.Execute("SELECT user_id FROM users WHERE username = (?)", db::FetchFirst);
    // Without an answer a second row for the user could be registered: nothing happens.
    if (session_.LastFailed()) return CallResult::Ok;
    user = session_.ColumnInt(1);
  }

  TableLock lk(tables_.Lock());
  // The station's old slot lets go of it; an unknown MAC names no slot.
  if (st.mac) {
    const int j = tables_.FindSlotByMac(st.mac->data(), tables_.FirstFreeSlot(), false);
    if (j >= 0) {
      UserEntry& u = tables_.users[static_cast<size_t>(j)];
      u.mac_addr = kUnknownMac;
      u.ip_addr = kMovedAddress;
      u.domain_logon = false;
      u.online = false;
      tables_.MirrorSlot(j);
      u.address_changed = true;
    }
  }
  if (user > 0) {
    const int s = tables_.FindSlotByUserId(user, tables_.FirstFreeSlot());
    if (s < 0) return CallResult::Ok;
    UserEntry& u = tables_.users[static_cast<size_t>(s)];
    tables_.SetIndexCell(ip, static_cast<uint32_t>(s));
    u.ip_addr = ip;
    if (st.mac || u.mac_addr.empty()) u.mac_addr = st.mac_text;
    u.domain_logon = true;
    u.address_changed = true;
    tables_.MirrorSlot(s);
    return CallResult::Ok;
  }
  const int n = tables_.FirstFreeSlot();
  if (n >= kSlots) return CallResult::Ok;
  UserEntry& u = tables_.users[static_cast<size_t>(n)];
  tables_.SetIndexCell(ip, static_cast<uint32_t>(n));
  u.ip_addr = ip;
  u.mac_addr = st.mac_text;
  u.user_name = name;
  u.domain_logon = true;
  tables_.MirrorSlot(n);
  return CallResult::Ok;
}

std::unique_ptr<control::ControlServer> StartControlServer(
    GatewayControl& control, const SettingsStore& settings, EventLog& events, std::string* error,
    std::shared_ptr<const control::HostResolver> resolver) {
  std::vector<std::string> problems;
  control::ServerOptions options =
      control::ServerOptions::FromSettings(control::ReadControlSettings(settings), &problems);
  for (const std::string& p : problems) events.Report(0, EventType::Warning, "control: " + p);
  auto server =
      std::make_unique<control::ControlServer>(std::move(options), events, std::move(resolver));
  server->Register(static_cast<control::IRemoteAdmin&>(control));
  server->Register(static_cast<control::IAuthServer&>(control));
  server->Register(static_cast<control::IUserAgent&>(control));
  if (!server->Start(error)) return nullptr;
  return server;
}

}  // namespace qm::gw
