#include "qm/gw/accounting.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "qm/gw/limits.h"

namespace qm::gw {

// ---- SlotEffects --------------------------------------------------------------------------------

void SlotEffects::SetUserSlotBlocked(uint32_t user, bool blocked) {
  effects_.push_back(UserBlock{user, blocked});
}

void SlotEffects::SetGroupSlotsBlocked(uint32_t group, bool blocked) {
  effects_.push_back(GroupBlock{group, blocked});
}

void SlotEffects::ApplyTo(GatewayTables& tables) {
  if (effects_.empty()) return;
  TableLock lk(tables.Lock(), std::defer_lock);
  if (!tables.Lock().HeldByMe()) lk.lock();
  for (const auto& e : effects_) {
    if (const auto* r = std::get_if<Registration>(&e)) {
      ApplyRegistration(tables, *r);
    } else if (const auto* u = std::get_if<UserBlock>(&e)) {
      tables.SetUserSlotBlocked(u->user, u->blocked);
    } else if (const auto* g = std::get_if<GroupBlock>(&e)) {
      tables.SetGroupSlotsBlocked(g->group, g->blocked);
    }
  }
  effects_.clear();
}

// ---- AccountingPass -----------------------------------------------------------------------------

// What a pass took from one slot; goes back to the slot when the pass is rolled back.
struct AccountingPass::Taken {
  int slot = -1;
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;  // only once taken for writing
  uint32_t online_seconds = 0;
  bool address_changed = false;
  std::vector<SiteHit> hits;
};

void AccountingPass::GiveBack(const Taken& t) {
  UserEntry& u = tables_.users[static_cast<size_t>(t.slot)];
  u.bytes_in += t.bytes_in;
  u.bytes_out += t.bytes_out;
  u.online_seconds += t.online_seconds;
  if (t.address_changed) u.address_changed = true;
  if (!t.hits.empty()) {
    // The older requests go first; what does not fit the slot is dropped, as the packet path
    // drops requests once the slot is full.
    const int kept = std::clamp(u.site_hit_count, 0, kSiteHits);
    std::vector<SiteHit> merged(t.hits);
    for (int i = 0; i < kept && merged.size() < static_cast<size_t>(kSiteHits); ++i)
      merged.push_back(u.site_hits[static_cast<size_t>(i)]);
    for (size_t i = 0; i < merged.size(); ++i) u.site_hits[i] = merged[i];
    u.site_hit_count = static_cast<int32_t>(merged.size());
  }
}

// Another gateway may make the same site at the same moment: its row is then found, and the
// insert neither fails nor makes a second row (the pair is unique).
int AccountingPass::FindOrAddSite(const SiteKey& key) {
  db::DbSession& s = session_;
  auto select = [&] {
    s.BindText(1, key.first);
    s.BindText(2, key.second);
    s.Execute("SELECT site_id FROM Sites WHERE SiteName = (?) AND site_ip = (?)", db::FetchFirst);
    return s.ColumnInt(1);
  };
  int site = select();
  if (site == 0) {
    s.BindText(1, key.first);
    s.BindText(2, key.second);
    s.Execute("INSERT INTO Sites (SiteName, site_ip) VALUES ((?), (?)) ON CONFLICT DO NOTHING",
              db::FetchFirst);
    site = select();
  }
  return site;
}

// The Sites rows of the web requests waiting in the slots, found or made in a transaction of
// their own before the pass, in the order of their names. Gateways sharing the database meet
// new popular sites at the same moments; inside the long pass transaction an insert would wait
// for the other gateway's whole pass, and two passes inserting in different orders would
// deadlock. Here a wait lasts one short transaction, and the common order rules out a cycle.
// A request filed after this (or all of them, when this fails) goes the long way in the pass.
void AccountingPass::RecordSites() {
  site_ids_.clear();
  std::set<SiteKey> wanted;
  {
    TableLock lk(tables_.Lock());
    for (int s = 0; s < kSlots; ++s) {
      const UserEntry& u = tables_.users[static_cast<size_t>(s)];
      if (u.IsFree()) break;
      // As the pass below: a new station is registered monitored, a quarantined one has no row.
      if (u.user_id < 0 || (!u.monitored && u.user_id != 0)) continue;
      const int n = std::clamp(u.site_hit_count, 0, kSiteHits);
      for (int i = 0; i < n; ++i) {
        const SiteHit& h = u.site_hits[static_cast<size_t>(i)];
        wanted.emplace(h.host.str(), h.site_address.str());
      }
    }
  }
  if (wanted.empty()) return;
  db::SessionLock sl(session_.Mutex());
  if (!session_.Begin()) return;
  const uint64_t failures = session_.FailureCount();
  std::map<SiteKey, int> ids;
  for (const SiteKey& key : wanted) {
    const int id = FindOrAddSite(key);
    if (session_.FailureCount() != failures) break;
    if (id > 0) ids.emplace(key, id);
  }
  if (session_.FailureCount() != failures) {
    session_.Rollback();
    return;
  }
  if (session_.Commit()) site_ids_ = std::move(ids);
}

void AccountingPass::WriteSiteHit(uint32_t user, const SiteHit& hit) {
  db::DbSession& s = session_;
  SiteKey key(hit.host.str(), hit.site_address.str());
  const auto known = site_ids_.find(key);
  const int site = known != site_ids_.end() ? known->second : FindOrAddSite(key);
  s.BindInt(1, user);
  s.BindInt(2, static_cast<uint32_t>(site));
  s.BindInt(3, static_cast<uint32_t>(hit.port));
  s.BindText(4, hit.time.view());
  s.Execute(
      "INSERT INTO SiteAccess (user_id, site_id, proto, access_time) VALUES ((?), (?), (?), (?))",
      db::FetchFirst);
}

// The users rows of the registered, monitored stations in the slots now, today's period rows
// of those users and their open credits. Stations that appear (or come on line) later in the
// pass, and rows made in it, take the long way.
void AccountingPass::ReadAhead(PassUsers& users, PassCredits& credits,
                               db::GatewayPeriods& periods) {
  std::vector<uint32_t> ids, on_line;
  {
    TableLock lk(tables_.Lock());
    for (int s = 0; s < kSlots; ++s) {
      const UserEntry& u = tables_.users[static_cast<size_t>(s)];
      if (u.IsFree()) break;
      if (u.user_id <= 0 || !u.monitored) continue;
      ids.push_back(static_cast<uint32_t>(u.user_id));
      if (u.online) on_line.push_back(static_cast<uint32_t>(u.user_id));
    }
  }
  auto sorted = [](std::vector<uint32_t> v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  };
  ids = sorted(std::move(ids));
  users.Load(session_, ids);
  periods.LoadPassRows(db::UseTable::Traffic, ids, users.Those([](const UserSettings& u) {
    return u.period == 2 && (u.mode == kModeTraffic || u.mode == kModeTrafficAndTime);
  }));
  // Time rows are written for stations on line and charged to users in a time mode.
  const auto timed = [](const UserSettings& u) {
    return u.mode == kModeTime || u.mode == kModeTrafficAndTime;
  };
  std::vector<uint32_t> time_ids = users.Those(timed);
  time_ids.insert(time_ids.end(), on_line.begin(), on_line.end());
  periods.LoadPassRows(
      db::UseTable::Time, sorted(std::move(time_ids)),
      users.Those([&](const UserSettings& u) { return u.time_month && timed(u); }));
  credits.Load(session_, users.Those([](const UserSettings& u) {
    return u.mode == kModeTraffic || u.mode == kModeMoney || u.mode == kModeTime ||
           u.mode == kModeTrafficAndTime;
  }));
}

PassResult AccountingPass::Run() {
  PassResult result;

  // New stations' names first, with no lock held while the network answers.
  std::map<int, std::pair<NewStation, StationNameAnswer>> fresh;
  {
    std::vector<NewStation> stations;
    {
      TableLock lk(tables_.Lock());
      for (int s = 0; s < kSlots; ++s) {
        const UserEntry& u = tables_.users[static_cast<size_t>(s)];
        if (u.IsFree()) break;
        if (u.user_id == 0) stations.push_back(SnapshotNewStation(tables_, s));
      }
    }
    if (!stations.empty()) {
      std::vector<NameQuery> queries;
      for (const NewStation& n : stations) queries.push_back(QueryFor(n, config_));
      std::vector<StationNameAnswer> answers = names_.Resolve(queries);
      for (size_t i = 0; i < stations.size(); ++i) {
        StationNameAnswer a =
            i < answers.size() ? answers[i] : StationNameAnswer{stations[i].ip_addr, {}};
        fresh.emplace(stations[i].slot, std::make_pair(stations[i], std::move(a)));
      }
    }
  }

  RecordSites();

  db::SessionLock sl(session_.Mutex());
  if (!session_.Begin()) {
    // Nothing was taken: the counters wait in the slots for a database that answers.
    result.ok = false;
    result.error = session_.LastError();
    return result;
  }
  const uint64_t failures = session_.FailureCount();
  auto failed = [&] { return session_.FailureCount() != failures; };
  // A charged group's rows and credits are read and written back by every gateway that holds
  // one of its members. Locked here, all of them, in one order and before any other row, so
  // that another gateway's pass waits for this one to commit and then reads what it wrote,
  // and two passes never wait for each other. (A database of one writer needs none of this.)
  if (session_.dialect() == db::Dialect::PostgreSQL) {
    session_.Execute("SELECT group_id FROM groups WHERE mode <> 0 ORDER BY group_id FOR UPDATE",
                     db::FetchAll);
  }

  // What the stations' rules read is read now, for all of them at once: here, inside the
  // transaction and after the locks, it is what another gateway committed before, as a read at
  // each station would be.
  SlotEffects effects;
  PassUsers users(&effects);
  PassCredits credits;
  db::GatewayPeriods periods(session_, &users, clock_);
  ReadAhead(users, credits, periods);
  std::optional<double> default_price;  // read once per pass, when first needed
  ChargeRules rules(
      session_, periods,
      [&] {
        if (!default_price) default_price = DefaultPricePerMb(settings_);
        return *default_price;
      },
      &users, &credits);
  const LocalTime now = clock_.Local();
  std::vector<Taken> taken;
  std::vector<size_t> give_back_anyway;  // slots whose registration read back no row

  for (int s = 0; s < kSlots && !failed(); ++s) {
    Taken t;
    t.slot = s;
    int32_t user_id;
    bool monitored;
    uint64_t out_seen;
    std::string ip, mac;
    {
      TableLock lk(tables_.Lock());
      UserEntry& u = tables_.users[static_cast<size_t>(s)];
      if (u.IsFree()) break;
      // A station that appeared after the names were looked up waits for the next pass.
      if (u.user_id == 0 && fresh.find(s) == fresh.end()) continue;
      ++result.slots;
      t.bytes_in = u.bytes_in;
      u.bytes_in = 0;
      if (u.online) {
        t.online_seconds = u.online_seconds;
        u.online_seconds = 0;
      }
      out_seen = u.bytes_out;  // taken only when written
      if (u.address_changed) {
        t.address_changed = true;
        u.address_changed = false;
      }
      user_id = u.user_id;
      monitored = u.monitored || u.user_id == 0;  // a new station is registered monitored
      ip = u.ip_addr.str();
      mac = u.mac_addr.str();
      if (monitored && user_id >= 0) {
        const int n = std::clamp(u.site_hit_count, 0, kSiteHits);
        t.hits.assign(u.site_hits.begin(), u.site_hits.begin() + n);
        if (u.authreq && !u.online && n > 0) {
          u.requested_url = "http://" + u.site_hits[static_cast<size_t>(n - 1)].host.str();
        }
        u.site_hit_count = 0;
      }
    }
    taken.push_back(t);
    Taken& kept = taken.back();
    // A quarantined address has no users row: nothing of it is written.
    if (user_id < 0) continue;

    // A new station's row is written with the address it has now (it may have moved while its
    // names were looked up), so its address change needs no statement of its own.
    if (kept.address_changed && user_id != 0) {
      session_.BindText(1, ip);
      session_.BindText(2, mac);
      session_.BindInt(3, static_cast<uint32_t>(user_id));
      session_.Execute("UPDATE users SET ip_addr = (?), mac_addr = (?) WHERE user_id = (?)",
                       db::FetchFirst);
    }

    if (user_id == 0) {
      const auto& [found, names] = fresh.at(s);
      NewStation station = found;
      station.ip_addr = ip;
      station.mac_addr = mac;
      Registration r = WriteRegistration(session_, config_, station, names);
      if (r.user_id == 0) {
        if (!failed()) give_back_anyway.push_back(taken.size() - 1);
        continue;
      }
      effects.Registered(r);
      users.Forget(static_cast<uint32_t>(r.user_id));
      credits.Written(static_cast<uint32_t>(r.user_id));
      user_id = r.user_id;
      ++result.registered;
    }
    if (!monitored) continue;  // its counters are dropped
    const uint32_t user = static_cast<uint32_t>(user_id);

    for (const SiteHit& hit : kept.hits) WriteSiteHit(user, hit);

    const OwnerSettings owner = rules.ReadSettings(user);

    const uint64_t r = kept.bytes_in;
    if (r > 100 || out_seen > 100) {
      const uint32_t row = periods.FindUserTrafficRow(user, 0);
      double data, senddata;
      if (const db::PeriodRow* known = periods.Known(db::UseTable::Traffic, row)) {
        data = known->data;
        senddata = known->senddata;
      } else {
        session_.BindInt(1, row);
        session_.Execute("SELECT data, senddata FROM traffic_use WHERE traf_id = (?)",
                         db::FetchAll);
        data = session_.ColumnDouble(1);
        senddata = session_.ColumnDouble(2);
      }
      {
        TableLock lk(tables_.Lock());
        UserEntry& u = tables_.users[static_cast<size_t>(s)];
        kept.bytes_out = u.bytes_out;
        u.bytes_out = 0;
      }
      session_.BindReal(1, data + static_cast<double>(r) / kBytesPerMb);
      session_.BindReal(2, senddata + static_cast<double>(kept.bytes_out) / kBytesPerMb);
      session_.BindInt(3, row);
      session_.Execute("UPDATE traffic_use SET data = (?), senddata = (?) WHERE traf_id = (?)",
                       db::FetchFirst);
      periods.Written(db::UseTable::Traffic, row);
    }
    // Below 101 received and sent bytes nothing is written: the received bytes are dropped,
    // the sent ones wait in the slot.

    const uint32_t t_sec = kept.online_seconds;
    if (t_sec > 1) {
      const uint32_t row = periods.FindUserTimeRow(user, 0);
      double data;
      if (const db::PeriodRow* known = periods.Known(db::UseTable::Time, row)) {
        data = known->data;
      } else {
        session_.BindInt(1, row);
        session_.Execute("SELECT data FROM time_use WHERE time_id = (?)", db::FetchAll);
        data = session_.ColumnDouble(1);
      }
      session_.BindReal(1, data + t_sec / 3600.0);
      session_.BindInt(2, row);
      session_.Execute("UPDATE time_use SET data = (?) WHERE time_id = (?)", db::FetchFirst);
      periods.Written(db::UseTable::Time, row);
    }

    rules.Apply(user, owner, r, t_sec, now);
    ++result.written;
  }

  bool ok = !failed();
  if (ok) {
    ok = session_.Commit();
  } else {
    session_.Rollback();
  }
  if (!ok) {
    result.ok = false;
    result.error = session_.LastError();
    result.written = 0;
    result.registered = 0;
    TableLock lk(tables_.Lock());
    for (const Taken& t : taken) GiveBack(t);
    return result;
  }
  TableLock lk(tables_.Lock());
  effects.ApplyTo(tables_);
  for (size_t i : give_back_anyway) GiveBack(taken[i]);
  return result;
}

// ---- AccountingThread ---------------------------------------------------------------------------

bool AccountingThread::Start() {
  std::lock_guard lk(mu_);
  if (thread_.joinable()) return false;
  stop_ = false;
  try {
    thread_ = std::thread([this] { Body(); });
  } catch (const std::system_error&) {
    return false;  // no thread could be made (the process is out of threads or memory)
  }
  return true;
}

void AccountingThread::Stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void AccountingThread::RunOnce() {
  PassResult r = pass_.Run();
  passes_.fetch_add(1);
  if (!r.ok) {
    failed_.fetch_add(1);
    if (recovery_) recovery_(r);
  }
}

void AccountingThread::Body() {
  while (true) {
    {
      std::lock_guard lk(mu_);
      if (stop_) break;
    }
    RunOnce();
    std::unique_lock lk(mu_);
    if (cv_.wait_for(lk, period_, [this] { return stop_; })) break;
  }
  // The last pass: what was counted since the previous one is written before the engine stops.
  RunOnce();
}

}  // namespace qm::gw
