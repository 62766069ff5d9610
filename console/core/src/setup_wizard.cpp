/*
 * Edits a working copy of the local address ranges, gateway exclusions, monitored protocols and
 * their ports, then writes it back. Load fills table_ from the Protocols and Ports tables, and the
 * ranges, proxies and modes from the SettingsStore. The Add and Delete methods change only these
 * in-memory copies and tell the user about bad input through Prompts. Each protocol carries a
 * state that records what Finish must do with it, and protocols_changed_ decides whether Finish
 * touches the database at all.
 */
#include "qm/console/setup_wizard.h"

#include <algorithm>
#include <cctype>

#include "qm/db/rows.h"

namespace qm::console {

namespace {

constexpr std::string_view kRoot = "";
// How far Finish looks for stored values to delete.
constexpr size_t kExcludeNumbers = 100;

// Hidden entries are those taken off in this session or stored with mon = 0; every other state is
// listed on the protocol and port pages.
bool Shown(const WizardProtocol& p) {
  return p.state != kProtoTakenOff && p.state != kProtoNotMonitored;
}

bool HasPort(const WizardProtocol& p, int port) {
  return std::find(p.ports.begin(), p.ports.end(), port) != p.ports.end();
}

std::string JoinPorts(const std::vector<int>& ports) {
  std::string out;
  for (int port : ports) {
    if (!out.empty()) out += ", ";
    out += std::to_string(port);
  }
  return out;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string_view SetupWizardModel::Caption(int page) {
  static constexpr std::string_view kCaptions[kPages] = {
      "Setup Wizard - Welcome",
      "Setup Wizard - Local IP Addresses",
      "Setup Wizard - Proxy and gateway",
      "Setup Wizard - Monitored protocols",
      "Setup Wizard - TCP/IP ports",
      "Setup Wizard - User binds",
      "Setup Wizard - Finish",
  };
  // Pages count from 1, so 0 or anything above kPages yields an empty view.
  return page >= 1 && page <= kPages ? kCaptions[page - 1] : std::string_view();
}

SetupWizardModel::SetupWizardModel(AppContext& ctx) : ctx_(ctx) {}

void SetupWizardModel::Tell(std::string_view text) {
  ctx_.Prompts().Tell(text, kCaption);
}

void SetupWizardModel::Load() {
  // Clearing table_ and protocols_changed_ discards unsaved edits, so each Load starts the session
  // afresh.
  table_.clear();
  protocols_changed_ = false;
  db::DbSession& db = ctx_.Db();
  db::ForEachRow(db, "SELECT id, Proto_name, mon FROM Protocols ORDER BY Proto_name ASC",
                 [&](const db::Row& r) {
                   // Rows past kMaxProtocols are dropped, and the name order of the query decides
                   // which ones are kept.
                   if (table_.size() >= kMaxProtocols) return false;
                   WizardProtocol p;
                   p.id = r.Int(1);
                   p.name = r.Text(2);
                   // mon = 0 hides the protocol, and any other value lists it as unchanged.
                   p.state = r.Int(3) == 0 ? kProtoNotMonitored : kProtoUnchanged;
                   table_.push_back(std::move(p));
                   return true;
                 });
  for (WizardProtocol& p : table_) {
    db::SessionLock lock(db.Mutex());
    db.BindInt(1, static_cast<uint32_t>(p.id));
    db::ForEachRow(db, "SELECT Port_id, port_number FROM Ports WHERE Proto_id = (?)",
                   [&](const db::Row& r) {
                     // Ports past kMaxPorts are dropped.
                     if (p.ports.size() >= kMaxPorts) return false;
                     // 0 would end the port list.
                     if (r.Int(2) > 0) p.ports.push_back(r.Int(2));
                     return true;
                   });
  }

  SettingsStore& s = ctx_.Settings();
  s.Load();
  ranges_ = ReadStoredRanges(s);
  proxies_ = ReadStoredExcludes(s, kRangePlaces);
  // Stored exclusions switch the proxy option on; with none stored it loads off.
  use_proxy = !proxies_.empty();
  monitor_mode = static_cast<int>(s.GetNumber(kRoot, "monitorprotmode"));
  identmode = static_cast<int>(s.GetNumber(kRoot, "identmode"));
}

// ---- Local IP Addresses ----

bool SetupWizardModel::AddRange(const AddressField& net, const AddressField& mask) {
  // A network address of 0 marks a free place and would end the stored list there.
  if (!net.Complete() || !mask.Complete() || !UsableNetwork(net.Value())) {
    Tell(kMsgWrongRange);
    return false;
  }
  // The list is capped at kGatewayRanges. Entries are appended, so Finish stores the ranges in the
  // order they were added.
  if (ranges_.size() >= kGatewayRanges) {
    Tell(kMsgRangesFull);
    return false;
  }
  ranges_.push_back({net.Value(), mask.Value()});
  return true;
}

void SetupWizardModel::DeleteRange(std::optional<size_t> row) {
  if (!row || *row >= ranges_.size()) {
    Tell(kMsgSelectItem);
    return;
  }
  ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(*row));
}

// ---- Proxy and gateway ----

bool SetupWizardModel::AddProxy(const AddressField& address) {
  // 0.0.0.0 is how a free place is stored and would end the list there.
  if (!address.Complete() || address.Value() == 0) {
    Tell(kMsgWrongProxy);
    return false;
  }
  if (proxies_.size() >= kGatewayExcludes) {
    Tell(kMsgProxiesFull);
    return false;
  }
  proxies_.push_back(address.Value());
  return true;
}

void SetupWizardModel::DeleteProxy(std::optional<size_t> row) {
  // A missing or invalid selection does nothing here, while DeleteRange tells the user.
  if (!row || *row >= proxies_.size()) return;
  proxies_.erase(proxies_.begin() + static_cast<std::ptrdiff_t>(*row));
}

// ---- Monitored protocols ----

std::optional<size_t> SetupWizardModel::Find(std::string_view name) const {
  // The match ignores case and the first match wins, so "HTTP" finds an entry stored as "http".
  for (size_t i = 0; i < table_.size(); ++i)
    if (SameTextNoCase(table_[i].name, name)) return i;
  return std::nullopt;
}

std::vector<std::string> SetupWizardModel::MonitoredList() const {
  std::vector<std::string> names;
  for (const WizardProtocol& p : table_)
    if (Shown(p)) names.push_back(p.name);
  // stable_sort keeps names that differ only in case in table order.
  std::stable_sort(names.begin(), names.end(), LessNoCase);
  return names;
}

bool SetupWizardModel::AddProtocol(std::string_view name) {
  const std::string cut = CutUtf8(name, kProtocolNameMax, kProtocolNameMax);
  // name now points at the local copy, so every later use, the stored name included, sees the cut
  // text.
  name = cut;
  if (name.empty()) {
    Tell(kMsgEnterProtocol);
    return false;
  }
  // A known name never makes a second entry. A listed one only gets a message, and a hidden one is
  // listed again as kProtoMonitorAgain with monitor_again set. Both paths return true.
  if (auto i = Find(name)) {
    WizardProtocol& p = table_[*i];
    if (Shown(p)) {
      Tell(kMsgProtocolExists);
    } else {
      p.state = kProtoMonitorAgain;
      p.monitor_again = true;
      protocols_changed_ = true;
    }
    return true;
  }
  if (table_.size() >= kMaxProtocols) {
    Tell(kMsgNoProtocolSpace);
    return false;
  }
  WizardProtocol p;
  p.name = std::string(name);
  // The new entry has no database row yet; Finish inserts it by name and looks up its id then.
  p.state = kProtoAdded;
  table_.push_back(std::move(p));
  protocols_changed_ = true;
  return true;
}

void SetupWizardModel::DeleteProtocol(std::optional<std::string> name) {
  std::optional<size_t> i;
  if (name) i = Find(*name);
  if (!i) {
    Tell(kMsgSelectItem);
    return;
  }
  // An entry added in this session has nothing stored, so it is simply dropped. A stored one is
  // marked taken off, and clearing monitor_again keeps a later kProtoPortsChanged from switching
  // it back on.
  if (table_[*i].state == kProtoAdded) {
    table_.erase(table_.begin() + static_cast<std::ptrdiff_t>(*i));
  } else {
    table_[*i].state = kProtoTakenOff;
    table_[*i].monitor_again = false;
  }
  protocols_changed_ = true;
}

// ---- TCP/IP ports ----

std::vector<SetupWizardModel::PortRow> SetupWizardModel::PortRows() const {
  std::vector<PortRow> rows;
  for (size_t i = 0; i < table_.size(); ++i)
    if (Shown(table_[i])) rows.push_back({i, table_[i].name, JoinPorts(table_[i].ports)});
  return rows;
}

bool SetupWizardModel::AddPort(std::string_view text, std::optional<size_t> row) {
  const uint32_t port = LeadingNumber(text.substr(0, kPortFieldMax));
  const std::vector<PortRow> rows = PortRows();
  if (row && *row >= rows.size()) row.reset();
  bool defined = false;
  for (const WizardProtocol& p : table_) {
    // The check covers every protocol, hidden ones too, and the bound keeps the cast to int in
    // range.
    if (port <= 65535 && HasPort(p, static_cast<int>(port))) {
      Tell(kMsgPortDefined);
      defined = true;
    }
  }
  // A message is given for each missing piece, so one call can show more than one.
  if (!row) Tell(kMsgSelectProtocol);
  if (!text.empty() && row && !defined) {
    // 0 would end the protocol's port list at Finish, and above 65535 is no port.
    if (port < 1 || port > 65535) {
      Tell(kMsgWizardPortRange);
      return false;
    }
    WizardProtocol& p = table_[rows[*row].protocol];
    if (p.ports.size() >= kMaxPorts) {
      Tell(kMsgNoPortSpace);
      return false;
    }
    p.ports.push_back(static_cast<int>(port));
    // An added protocol keeps kProtoAdded, since Finish inserts all its ports anyway. A re-added
    // hidden protocol given a port moves from kProtoMonitorAgain to kProtoPortsChanged, and
    // monitor_again still makes Finish set mon = 1.
    if (p.state != kProtoAdded) {
      p.state = kProtoPortsChanged;
      p.ports_changed = true;
    }
    protocols_changed_ = true;
    return true;
  }
  if (text.empty()) Tell(kMsgEnterPort);
  return false;
}

bool SetupWizardModel::DeletePort(std::string_view text, std::optional<size_t> row) {
  const uint32_t port = LeadingNumber(text.substr(0, kPortFieldMax));
  const std::vector<PortRow> rows = PortRows();
  if (row && *row >= rows.size()) row.reset();
  bool held = false;
  for (const WizardProtocol& p : table_)
    held = held || (port <= 65535 && HasPort(p, static_cast<int>(port)));
  if (!held) Tell(kMsgNoSuchPort);
  if (!row) Tell(kMsgSelectProtocol);
  if (!text.empty() && row && held) {
    WizardProtocol& p = table_[rows[*row].protocol];
    // Every copy of the number is removed from the selected protocol's list.
    std::erase(p.ports, static_cast<int>(port));
    if (p.state != kProtoAdded) {
      p.state = kProtoPortsChanged;
      p.ports_changed = true;
    }
    protocols_changed_ = true;
    return true;
  }
  if (text.empty()) Tell(kMsgEnterPort);
  return false;
}

// ---- Finish ----

void SetupWizardModel::Finish() {
  SettingsStore& s = ctx_.Settings();
  // The keys are made when missing: a first start's wizard must not lose what it was told.
  for (size_t n = 0; n < kRangePlaces; ++n) {
    if (s.GetBinary(kLocalIpKey, "mask" + std::to_string(n)))
      s.Delete(kLocalIpKey, "mask" + std::to_string(n));
    if (s.GetBinary(kLocalIpKey, "net" + std::to_string(n)))
      s.Delete(kLocalIpKey, "net" + std::to_string(n));
  }
  // Every place up to kRangePlaces was cleared above, so no stale place survives. Two ranges write
  // net0/mask0 and net1/mask1 and set rangenum to "2".
  for (size_t n = 0; n < ranges_.size(); ++n) {
    s.SetBinary(kLocalIpKey, "net" + std::to_string(n), ranges_[n].net);
    s.SetBinary(kLocalIpKey, "mask" + std::to_string(n), ranges_[n].mask);
  }
  s.SetText(kLocalIpKey, "rangenum", std::to_string(ranges_.size()));

  // Exclusions are written again only when use_proxy is set, so switching it off leaves none
  // stored.
  for (size_t n = 0; n < kExcludeNumbers; ++n)
    if (s.Get(kLocalIpKey, "exclude" + std::to_string(n)))
      s.Delete(kLocalIpKey, "exclude" + std::to_string(n));
  if (use_proxy)
    for (size_t n = 0; n < proxies_.size(); ++n)
      s.SetBinary(kLocalIpKey, "Exclude" + std::to_string(n), proxies_[n]);

  s.SetText(kRoot, "monitorprotmode", std::to_string(monitor_mode));

  if (protocols_changed_) {
    db::DbSession& db = ctx_.Db();
    db::SessionLock lock(db.Mutex());
    // An id of 0 is taken as no matching row, and the case that asked is skipped.
    auto find_id = [&](const std::string& name) {
      db.BindText(1, name);
      db.Execute("SELECT id FROM Protocols WHERE proto_name = (?)", db::FetchFirst);
      return db.ColumnInt(1);
    };
    auto add_ports = [&](int id, const std::vector<int>& ports) {
      for (int port : ports) {
        db.BindInt(1, static_cast<uint32_t>(id));
        db.BindInt(2, static_cast<uint32_t>(port));
        db.Execute("INSERT INTO Ports (proto_id, port_number) VALUES ((?), (?))", db::FetchFirst);
      }
    };
    // The stored ports are deleted and the whole in-memory list is inserted, so both additions and
    // deletions come through.
    auto replace_ports = [&](int id, const std::vector<int>& ports) {
      db.BindInt(1, static_cast<uint32_t>(id));
      db.Execute("DELETE FROM Ports WHERE proto_id = (?)", db::FetchFirst);
      add_ports(id, ports);
    };
    auto set_monitored = [&](int id, bool on) {
      db.BindInt(1, static_cast<uint32_t>(id));
      db.Execute(on ? "UPDATE Protocols SET mon = 1 WHERE id = (?)"
                    : "UPDATE Protocols SET mon = 0 WHERE id = (?)",
                 db::FetchFirst);
    };
    for (const WizardProtocol& p : table_) {
      // The loop stops at the first entry with an empty name.
      if (p.name.empty()) break;
      switch (p.state) {
        case kProtoAdded: {
          db.BindText(1, p.name);
          db.Execute("INSERT INTO Protocols (proto_name) VALUES ((?))", db::FetchFirst);
          const int id = find_id(p.name);
          if (id == 0) break;
          add_ports(id, p.ports);
          // The wizard lists it among the monitored protocols; the column's default is 0.
          set_monitored(id, true);
          break;
        }
        case kProtoPortsChanged: {
          const int id = find_id(p.name);
          if (id == 0) break;
          replace_ports(id, p.ports);
          if (p.monitor_again) set_monitored(id, true);
          break;
        }
        // Taken-off sets mon = 0 and monitor-again sets mon = 1, and ports changed before the
        // state switched are also written. kProtoUnchanged and kProtoNotMonitored fall to the
        // default and stay as stored.
        case kProtoTakenOff:
        case kProtoMonitorAgain: {
          const int id = find_id(p.name);
          if (id == 0) break;
          set_monitored(id, p.state == kProtoMonitorAgain);
          if (p.ports_changed) replace_ports(id, p.ports);
          break;
        }
        default:
          break;
      }
    }
  }

  // The ident mode is written whether or not any protocol changed.
  s.SetText(kRoot, "identmode", std::to_string(identmode));
}

}  // namespace qm::console
