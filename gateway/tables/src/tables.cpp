#include "qm/gw/tables.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qm::gw {

std::unique_ptr<GatewayTables> GatewayTables::Create() {
  std::unique_ptr<GatewayTables> t(new GatewayTables());
  t->Reset();
  t->monitored_ports.fill(0);
  return t;
}

netfence::DriverTables GatewayTables::DriverTablesView() const {
  netfence::DriverTables d;
  d.ranges = &ranges;
  d.excludes = &excludes;
  d.index = &index;
  d.responses = &responses;
  d.monitored_ports = &monitored_ports;
  d.users = &driver_users;
  d.blocked_ports = &blocked_ports;
  return d;
}

void GatewayTables::Reset() {
  index.Clear();
  for (auto& l : logins) l = LoginEntry{};
  for (auto& u : users) u = UserEntry{};
  ranges = {};
  excludes = {};
  blocked_ports.fill(0);
  for (int s = 0; s < kSlots; ++s) WriteDriverRecord(s);
  next_station_ = 0;
  next_login_ = 0;
}

bool GatewayTables::AddLocalRange(int n, const Octets& net, const Octets& mask) {
  if (n < 0 || n >= netfence::kMaxLoadedRanges) return false;
  ranges[static_cast<size_t>(n)] = {net, mask};
  index.directory[static_cast<size_t>(net[0]) * 256 + net[1]] = static_cast<uint32_t>(n);
  return true;
}

bool GatewayTables::AddExclude(int n, const Octets& address) {
  if (n < 0 || n >= netfence::kExcludes) return false;
  excludes[static_cast<size_t>(n)] = address;
  const uint32_t page = index.directory[static_cast<size_t>(address[0]) * 256 + address[1]];
  index.Cell(page, address[2], address[3]) = kExcluded;
  return true;
}

int GatewayTables::LoadStation(const StationRow& row) {
  if (next_station_ >= kSlots) return -1;
  const int s = next_station_++;
  UserEntry& u = users[static_cast<size_t>(s)];
  u.user_id = row.user_id;
  u.ip_addr = row.ip_addr;
  u.mac_addr = row.mac_addr;
  u.group_id = row.group_id;
  u.portaccess = row.portaccess;
  u.timeaccess = row.timeaccess;
  u.timeblocked = row.timeblocked;
  u.authreq = row.authreq;
  u.blocked = row.blocked;
  u.monitored = row.monitored;
  u.online = false;
  u.domain_logon = false;
  u.requested_url.clear();
  u.block_count.fill(0);
  // The cell is written however the station is monitored; a loaded station's slot replaces an
  // exclusion of the same address.
  const Octets a = ParseAddress(row.ip_addr);
  const uint32_t page = index.directory[static_cast<size_t>(a[0]) * 256 + a[1]];
  index.Cell(page, a[2], a[3]) = static_cast<uint32_t>(s);
  WriteDriverRecord(s);
  return s;
}

int GatewayTables::LoadLogin(const LoginRow& row) {
  if (next_login_ >= kLogins) return -1;
  const int i = next_login_++;
  {
    LoginEntry& l = logins[static_cast<size_t>(i)];
    l = LoginEntry{};
    l.login = row.login;
    l.userid = row.userid;
    l.is_virtual = row.is_virtual;
    l.limitpc = row.limitpc;
    l.limitpcmode = row.limitpcmode;
    if (row.limitpc != 0 && row.limitpcmode == 0) l.limitip = row.limitip;
    if (row.limitpc != 0 && row.limitpcmode == 1) l.limitmac = row.limitmac;
    l.allowstats = row.allowstats;
    l.pwd = row.pwd;
    l.prev_slot = -1;
  }
  return i;
}

int GatewayTables::FirstFreeSlot() const {
  for (int s = 0; s < kSlots; ++s)
    if (users[static_cast<size_t>(s)].ip_addr.empty()) return s;
  return kSlots;
}

int GatewayTables::FindSlotByUserId(int32_t user_id, int limit) const {
  if (limit > kSlots) limit = kSlots;
  for (int s = 0; s < limit; ++s)
    if (users[static_cast<size_t>(s)].user_id == user_id) return s;
  return -1;
}

int GatewayTables::FindSlotByMac(const uint8_t* mac, int limit, bool exact) const {
  if (limit > kSlots) limit = kSlots;
  for (int s = 0; s < limit; ++s)
    if (MacTextEquals(users[static_cast<size_t>(s)].mac_addr, mac, exact)) return s;
  return -1;
}

void GatewayTables::SetIndexCell(std::string_view address, uint32_t value) {
  SetIndexCell(ParseAddressValue(address), value);
}

void GatewayTables::SetIndexCell(uint32_t address, uint32_t value) {
  const uint32_t page = index.directory[address >> 16];
  const uint32_t o3 = (address >> 8) & 0xFFu;
  const uint32_t o4 = address & 0xFFu;
  index.Cell(page, o3, o4) = value;
  if (driver_) {
    driver_->PacketSetMassiveElement(netfence::kIndexCellElement, &value,
                                     static_cast<int32_t>(page), static_cast<int32_t>(o3),
                                     static_cast<int32_t>(o4));
  }
}

DriverUserRecord GatewayTables::BuildDriverRecord(int slot) const {
  const UserEntry& u = users[static_cast<size_t>(slot)];
  DriverUserRecord r;
  r.user_id = u.user_id;
  r.blocked = u.blocked ? 1 : 0;
  r.always_one = 1;
  r.always_zero = 0;
  std::memcpy(r.port_blocks, u.port_blocks.data(), sizeof r.port_blocks);
  r.timeaccess = u.timeaccess ? 1 : 0;
  r.timeblocked = u.timeblocked ? 1 : 0;
  r.portaccess = u.portaccess ? 1 : 0;
  r.monitored = u.monitored ? 1 : 0;
  r.authreq = u.authreq ? 1 : 0;
  r.online = u.online ? 1 : 0;
  r.domain_logon = u.domain_logon ? 1 : 0;
  const Mac mac = DecodeMac(u.mac_addr);
  std::memcpy(r.mac, mac.data(), mac.size());
  std::memset(r.reserved, 0, sizeof r.reserved);
  return r;
}

bool GatewayTables::MirrorSlot(int slot) {
  if (slot < 0 || slot >= kSlots) return false;
  if (driver_ == nullptr) {
    // The driver starts from these records (the configuration load changes slots before it
    // exists, e.g. their blocked ports): keep them current.
    WriteDriverRecord(slot);
    return false;
  }
  const DriverUserRecord r = BuildDriverRecord(slot);
  return driver_->PacketSetMassiveElement(netfence::kUserRecordElement, &r, slot, 0, 0) != 0;
}

void GatewayTables::SlotTimerStep(bool release_quarantine) {
  TableLock lk(lock_);
  for (int s = 0; s < kSlots; ++s) {
    UserEntry& u = users[static_cast<size_t>(s)];
    if (u.IsFree()) break;
    if (u.online) u.online_seconds += 30;
  }
  if (!release_quarantine) return;
  for (int s = 0; s < kSlots; ++s) {
    UserEntry& u = users[static_cast<size_t>(s)];
    if (u.IsFree()) break;
    if (u.user_id == -1 && u.blocked) {
      u.blocked = false;
      MirrorSlot(s);
    }
  }
}

void GatewayTables::SetUserSlotBlocked(uint32_t user, bool blocked) {
  TableLock lk(lock_, std::defer_lock);
  if (!lock_.HeldByMe()) lk.lock();
  const int s = FindSlotByUserId(static_cast<int32_t>(user));
  if (s < 0) return;
  users[static_cast<size_t>(s)].blocked = blocked;
  MirrorSlot(s);
}

void GatewayTables::SetGroupSlotsBlocked(uint32_t group, bool blocked) {
  TableLock lk(lock_, std::defer_lock);
  if (!lock_.HeldByMe()) lk.lock();
  for (int s = 0; s < kSlots; ++s) {
    UserEntry& u = users[static_cast<size_t>(s)];
    if (u.IsFree() || u.group_id != static_cast<int32_t>(group)) continue;
    u.blocked = blocked;
    MirrorSlot(s);
  }
}

namespace {

// What ReloadBlocks reads from the database before it changes anything.
struct BlockRows {
  struct Access {
    bool portaccess = false;
    bool timeaccess = false;
  };
  struct Port {
    int32_t user = 0;
    uint16_t port = 0;
  };
  struct Window {
    int32_t user = 0;
    int day = 0;
    std::string start, stop;
  };
  std::unordered_map<int32_t, Access> access;  // monitored stations' users
  std::vector<Port> ports;                     // in row order: numbers are given in this order
  std::vector<Window> windows;                 // ordered by the key
};

}  // namespace

bool GatewayTables::ReloadBlocks(db::DbSession& session, std::chrono::milliseconds settle) {
  if (settle.count() > 0) std::this_thread::sleep_for(settle);
  db::SessionLock sl(session.Mutex());

  // Every registered station, wherever its slot is: a slot not yet registered (user_id 0) or a
  // quarantined one (-1) may sit before registered ones.
  std::vector<int32_t> monitored;
  {
    TableLock lk(lock_);
    for (const UserEntry& u : users) {
      if (!u.IsFree() && u.user_id > 0 && u.monitored) monitored.push_back(u.user_id);
    }
  }

  // Everything is read first, without the table lock, so that the packet path never waits for
  // the database and no other thread ever sees the rules half reloaded.
  const uint64_t failures = session.FailureCount();
  BlockRows rows;
  for (const int32_t user : monitored) {
    if (rows.access.count(user) != 0) continue;
    session.BindInt(1, static_cast<uint32_t>(user));
    session.Execute("SELECT PortAccess, TimeAccess FROM users WHERE user_id=(?)", db::FetchFirst);
    rows.access[user] = {session.ColumnInt(1) != 0, session.ColumnInt(2) != 0};
  }
  session.Execute(
      "SELECT port_blocked.user_id, port_blocked.group_id, ports.port_number FROM port_blocked, "
      "ports WHERE port_blocked.port_id = ports.port_id",
      db::KeepCursor);
  while (session.FetchNext()) {
    const long long port = std::atoll(session.ColumnText(3));
    if (port < 0 || port > 65535) continue;
    rows.ports.push_back({session.ColumnInt(1), static_cast<uint16_t>(port)});
  }
  session.CloseCursor();
  // Ordered by the key: which ten windows of a day are kept must not depend on the database.
  session.Execute("SELECT dayofweek, timestart, timestop, user_id FROM Time_blocked ORDER BY tb_id",
                  db::KeepCursor);
  while (session.FetchNext()) {
    const int32_t user = session.ColumnInt(4);
    if (user == 0) continue;
    const std::string day_text = session.ColumnText(1);
    const int day = session.ColumnInt(1);
    if (day_text.empty() || day < 0 || day >= kBlockDays) continue;
    rows.windows.push_back({user, day, session.ColumnText(2), session.ColumnText(3)});
  }
  session.CloseCursor();
  // A read that failed half-way would drop rules that still hold: keep the ones in force.
  if (session.FailureCount() != failures) return false;

  // Then the swap, in one hold of the table lock.
  TableLock lk(lock_);
  std::vector<DriverUserRecord> before(kSlots);
  std::unordered_map<int32_t, int> slot_of;  // user -> the first slot with that user_id
  for (int s = 0; s < kSlots; ++s) {
    UserEntry& u = users[static_cast<size_t>(s)];
    if (u.IsFree()) continue;
    before[static_cast<size_t>(s)] = BuildDriverRecord(s);
    if (u.user_id > 0) slot_of.emplace(u.user_id, s);
    if (u.user_id > 0 && u.monitored) {
      if (auto it = rows.access.find(u.user_id); it != rows.access.end()) {
        u.portaccess = it->second.portaccess;
        u.timeaccess = it->second.timeaccess;
      }
    }
  }
  for (auto& u : users) {
    u.port_blocks.fill(0);
    u.block_count.fill(0);
  }

  // Blocked ports: numbers are given afresh in row order.
  const netfence::PortMap old_ports = blocked_ports;
  blocked_ports.fill(0);
  uint32_t next_number = 1;
  for (const BlockRows::Port& row : rows.ports) {
    uint32_t number = blocked_ports[row.port];
    if (number == 0) {
      if (next_number > static_cast<uint32_t>(netfence::kMaxBlockedPortNumber)) continue;
      number = next_number++;
      blocked_ports[row.port] = static_cast<uint8_t>(number);
    }
    if (row.user == 0) continue;  // a group row only numbers the port
    if (auto it = slot_of.find(row.user); it != slot_of.end())
      users[static_cast<size_t>(it->second)].port_blocks[number] = 1;
  }
  for (const BlockRows::Window& w : rows.windows) {
    auto it = slot_of.find(w.user);
    if (it == slot_of.end()) continue;
    UserEntry& u = users[static_cast<size_t>(it->second)];
    int32_t& count = u.block_count[static_cast<size_t>(w.day)];
    if (count >= kBlockIntervals) continue;
    u.block_start[static_cast<size_t>(w.day)][static_cast<size_t>(count)] = w.start;
    u.block_stop[static_cast<size_t>(w.day)][static_cast<size_t>(count)] = w.stop;
    ++count;
  }

  // The driver hears of every port whose number changed (0: no longer blocked; otherwise it would
  // keep blocking it under a number that now means another port) and of every slot whose record
  // changed, so it never keeps rules the database no longer has.
  if (driver_) {
    for (size_t p = 0; p < blocked_ports.size(); ++p) {
      if (blocked_ports[p] == old_ports[p]) continue;
      uint32_t number = blocked_ports[p];
      driver_->PacketSetMassiveElement(netfence::kBlockedPortElement, &number,
                                       static_cast<int32_t>(p), 0, 0);
    }
  }
  for (int s = 0; s < kSlots; ++s) {
    if (users[static_cast<size_t>(s)].IsFree()) continue;
    const DriverUserRecord now = BuildDriverRecord(s);
    if (std::memcmp(&now, &before[static_cast<size_t>(s)], sizeof now) != 0) MirrorSlot(s);
  }
  return true;
}

}  // namespace qm::gw
