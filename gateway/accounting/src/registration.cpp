/*
 * Turns a newly seen station's slot into a users row. RegisterStation snapshots the slot under the
 * table lock, looks up its names with no lock held, writes the row in one transaction, and copies
 * the result back into the slot only after commit. NetworkNameResolver asks reverse DNS for every
 * address while NetBIOS node status is asked only for those that allow it. WriteRegistration picks
 * the username from guest login, identmode, the NetBIOS user or the host name.
 */
#include "qm/gw/registration.h"

#include <future>
#include <system_error>

#include "qm/net/names.h"

namespace qm::gw {

// answers has one entry per query in the same order; `asked` maps each NetBIOS question back to
// its query's index.
std::vector<StationNameAnswer> NetworkNameResolver::Resolve(const std::vector<NameQuery>& queries) {
  std::vector<StationNameAnswer> answers(queries.size());
  if (queries.empty()) return answers;
  std::vector<std::string> all;
  std::vector<std::string> ask;
  std::vector<size_t> asked;
  for (size_t i = 0; i < queries.size(); ++i) {
    all.push_back(queries[i].address);
    if (queries[i].netbios) {
      ask.push_back(queries[i].address);
      asked.push_back(i);
    }
  }
  net::ReverseNameOptions dns;
  dns.timeout = options_.dns_timeout;
  std::future<std::vector<std::string>> hosts;
  // The DNS lookups run on their own thread while NetBIOS is asked here; the task holds `all` by
  // reference, which stays alive because hosts.get() runs before return.
  try {
    hosts = std::async(std::launch::async, [&all, dns] { return net::ReverseNames(all, dns); });
  } catch (const std::system_error&) {
    // No task could be made: the reverse names are asked for once NetBIOS has answered.
  }
  if (!ask.empty()) {
    auto status = net::QueryNodeStatus(ask, options_.netbios);
    for (size_t k = 0; k < status.size(); ++k) {
      if (status[k]) answers[asked[k]].user = net::UserNameFromNameTable(status[k]->names);
    }
  }
  // Without a task, DNS is asked now, after NetBIOS. names[i] is taken as the host of all[i].
  std::vector<std::string> names = hosts.valid() ? hosts.get() : net::ReverseNames(all, dns);
  for (size_t i = 0; i < answers.size(); ++i) answers[i].host = std::move(names[i]);
  return answers;
}

// Copies what registration needs out of the slot so the lookups can run with the table unlocked.
// The login is copied only for an index in range whose entry is in use.
NewStation SnapshotNewStation(const GatewayTables& tables, int slot) {
  const UserEntry& u = tables.users[static_cast<size_t>(slot)];
  NewStation n;
  n.slot = slot;
  n.ip_addr = u.ip_addr.str();
  n.mac_addr = u.mac_addr.str();
  n.guest_login = u.guest_login;
  n.user_name = u.user_name.str();
  const int k = u.login_index;
  if (k >= 0 && k < kLogins && !tables.logins[static_cast<size_t>(k)].IsFree()) {
    n.login_index = k;
    n.login = tables.logins[static_cast<size_t>(k)].login.str();
  }
  return n;
}

NameQuery QueryFor(const NewStation& station, const GatewayConfig& config) {
  // NetBIOS is asked only for non-guest stations with identmode not 2, the one case in which
  // WriteRegistration uses its user name.
  return NameQuery{station.ip_addr, !station.guest_login && config.identmode != 2};
}

Registration WriteRegistration(db::DbSession& s, const GatewayConfig& config,
                               const NewStation& station, const StationNameAnswer& names) {
  Registration r;
  r.slot = station.slot;
  const std::string& stationname = names.host;
  std::string username;
  uint32_t is_virtual = 0;
  // Username order: guest label, then the slot's own name under identmode 2, then the NetBIOS
  // user, then the host name; only guest rows are marked virtual.
  if (station.guest_login) {
    username = "Guest [" + station.login + "]";
    is_virtual = 1;
  } else if (config.identmode == 2) {
    username = station.user_name;
  } else if (names.user) {
    username = *names.user;
  } else {
    username = stationname;
  }

  s.BindText(1, station.ip_addr);
  s.BindText(2, station.mac_addr);
  s.BindText(3, stationname);
  s.BindText(4, username);
  s.BindInt(5, is_virtual);
  s.Execute(
      "INSERT INTO users (ip_addr, mac_addr, stationname, group_id, monitored, username, virtual) "
      "VALUES ((?), (?), (?), 80, 1, (?), (?))",
      db::FetchFirst);
  // The newest row of the address is the one just inserted; an older row may still hold the
  // address (a station that left it without the change being seen).
  s.BindText(1, station.ip_addr);
  s.Execute("SELECT user_id FROM users WHERE ip_addr = (?) ORDER BY user_id DESC", db::FetchFirst);
  const int32_t id = s.ColumnInt(1);
  // With no usable id nothing more is written, and r goes back with its user_id unset.
  if (id <= 0) return r;
  r.user_id = id;
  const uint32_t uid = static_cast<uint32_t>(id);

  // The station must log on. A login known in the slot is bound to the new user only when its
  // Logins row exists and is still unbound (userid 0).
  if (config.auth_req_new) {
    r.authreq = true;
    if (config.identmode != 2 && station.login_index >= 0) {
      s.BindText(1, station.login);
      s.Execute("SELECT userid FROM Logins WHERE login = (?)", db::FetchFirst);
      const bool found = s.ColumnText(1)[0] != '\0';
      if (found && s.ColumnInt(1) == 0) {
        s.BindInt(1, uid);
        s.BindText(2, station.login);
        // Only while it is still unbound: another gateway sharing the database may have bound
        // it since the SELECT, and that binding stands.
        s.Execute("UPDATE logins SET userid = (?) WHERE login = (?) AND userid = 0",
                  db::FetchFirst);
        // A row count of 1 means this binding took effect; only then does the slot's login entry
        // learn the user id.
        if (s.RowCount() == 1) {
          r.bound_login = station.login_index;
          r.login = station.login;
        }
      }
    }
    s.BindInt(1, uid);
    s.Execute("UPDATE users SET AuthReq = 1 WHERE user_id = (?)", db::FetchFirst);
  }

  // The profile configured for new stations overwrites what the insert left, and r.blocked carries
  // its block to the slot.
  const NewStationProfile& p = config.profile;
  s.BindInt(1, p.mode);
  s.BindInt(2, p.acc_period);
  s.BindInt(3, p.traffic_limit);
  s.BindInt(4, p.time_limit);
  s.BindInt(5, p.blocked);
  s.BindInt(6, uid);
  s.Execute(
      "UPDATE users SET mode = (?), trafperiod = (?), traflim = (?), timelim = (?), blocked = (?) "
      "WHERE user_id = (?)",
      db::FetchFirst);
  r.blocked = p.blocked != 0;
  return r;
}

// Copies a committed registration into the slot; out-of-range slots and ids that are not positive
// are ignored. The login entry is updated only if it still holds the same login.
void ApplyRegistration(GatewayTables& tables, const Registration& r) {
  if (r.slot < 0 || r.slot >= kSlots || r.user_id <= 0) return;
  UserEntry& u = tables.users[static_cast<size_t>(r.slot)];
  u.monitored = true;
  u.user_id = r.user_id;
  // The slot takes the row's group now, so that a block of its group reaches it before the
  // next engine start.
  u.group_id = r.group_id;
  if (r.authreq) u.authreq = true;
  if (r.bound_login >= 0 && r.bound_login < kLogins) {
    LoginEntry& l = tables.logins[static_cast<size_t>(r.bound_login)];
    if (l.login == r.login) l.userid = r.user_id;
  }
  u.blocked = r.blocked;
  tables.MirrorSlot(r.slot);
}

bool RegisterStation(db::DbSession& session, GatewayTables& tables, const GatewayConfig& config,
                     NameResolver& names, int slot) {
  // Returns false, leaving the slot unregistered for a later try, when the slot is out of range,
  // free or already has a user, or when any database step fails.
  if (slot < 0 || slot >= kSlots) return false;
  NewStation station;
  {
    TableLock lk(tables.Lock());
    const UserEntry& u = tables.users[static_cast<size_t>(slot)];
    if (u.IsFree() || u.user_id != 0) return false;
    station = SnapshotNewStation(tables, slot);
  }
  auto answers = names.Resolve({QueryFor(station, config)});
  StationNameAnswer answer = answers.empty() ? StationNameAnswer{station.ip_addr, {}} : answers[0];

  // Lock order is session, then table: the table lock is taken and dropped inside the session
  // lock.
  db::SessionLock sl(session.Mutex());
  {
    // The station may have moved while its names were looked up: the row gets where it is now.
    TableLock lk(tables.Lock());
    const UserEntry& u = tables.users[static_cast<size_t>(slot)];
    if (u.IsFree() || u.user_id != 0) return false;
    station.ip_addr = u.ip_addr.str();
    station.mac_addr = u.mac_addr.str();
  }
  if (!session.Begin()) return false;
  const uint64_t failures = session.FailureCount();
  Registration r = WriteRegistration(session, config, station, answer);
  // A rise in FailureCount means one of WriteRegistration's statements failed even if an id came
  // back, so the whole registration is rolled back.
  if (session.FailureCount() != failures || r.user_id == 0) {
    session.Rollback();
    return false;
  }
  // The slot changes only after commit, so a failed commit leaves it free to be registered again.
  if (!session.Commit()) return false;
  TableLock lk(tables.Lock());
  ApplyRegistration(tables, r);
  return true;
}

}  // namespace qm::gw
