/*
 * Backs the options dialog's pages. Load fills the page fields from the settings store and from
 * the protocol and port tables, and the page methods edit that copy, reporting refusals through
 * the Prompter. Ok checks the fields page by page and returns the page of the first bad field, or
 * nothing after Save has written everything back. CurrencyDialog and MonitoredDialog are
 * sub-dialogs whose results feed into the model.
 */
#include "qm/console/options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "qm/console/help_topics.h"
#include "qm/db/rows.h"

namespace qm::console {

namespace {

constexpr std::string_view kRoot = "";
constexpr std::string_view kProfileKey = "DefProfile";
constexpr std::string_view kPriceKey = "Price";
// A stored adapter text longer than this shows "Error!".
constexpr size_t kNicShown = 1023;

std::string Flag(bool b) {
  return b ? "1" : "0";
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string ExcludedInUseQuestion(std::string_view address) {
  return "IP-Address " + std::string(address) +
         " is already in the active database. You can not exclude IP-addresses that are in the "
         "database. Unless you remove this user Quellmark will not be able to process excluded "
         "address. Remove it now?";
}

// Titles and help topics of the pages, in page order, built once.
const std::array<OptionsPageInfo, kOptionsPages>& OptionsPagesInfo() {
  static const std::array<OptionsPageInfo, kOptionsPages> pages = {{
      {"General", help::kOptionsGeneral},
      {"Network", help::kOptionsNetwork},
      {"Adapter selection", help::kOptionsAdapter},
      {"Tariff", help::kOptionsTariff},
      {"Protocols", help::kOptionsProtocols},
      {"Bind", help::kOptionsBind},
      {"Authentication", help::kOptionsAuthentication},
      {"Default user profile", help::kOptionsProfile},
  }};
  return pages;
}

std::optional<Currency> CurrencyDialog::Ok(Prompter& prompter) const {
  Currency c;
  // The symbol is cut to kSymbolMax bytes, then uppercased and checked for being empty.
  c.symbol = Upper(symbol.substr(0, kSymbolMax));
  c.name = title.substr(0, kTitleMax);
  if (c.symbol.empty()) {
    prompter.Tell(kMsgEnterSymbol, kCaption);
    return std::nullopt;
  }
  auto r = ParseDecimal(rate);
  // A rate of nothing would show every amount as 0 and turn every typed amount into a division
  // by zero.
  if (!r || !(*r > 0)) {
    prompter.Tell(kMsgEnterNumber, kCaption);
    return std::nullopt;
  }
  c.rate = *r;
  return c;
}

OptionsModel::OptionsModel(AppContext& ctx, std::vector<Adapter> adapters)
    : ctx_(ctx), adapters_(std::move(adapters)) {
  if (adapters_.size() > kMaxAdapters) adapters_.resize(kMaxAdapters);
}

void OptionsModel::Load() {
  SettingsStore& s = ctx_.Settings();
  s.Load();
  auto text = [&](std::string_view key, std::string_view name) {
    return s.GetText(key, name).value_or("");
  };
  // Keeps only LeadingNumber of a present value and gives empty text for a missing one; missing
  // plain text also reads as empty.
  auto number_text = [&](std::string_view key, std::string_view name) -> std::string {
    auto v = s.GetText(key, name);
    return v ? std::to_string(LeadingNumber(*v)) : std::string();
  };

  timer = number_text(kRoot, "timer");
  nic_ = text(kRoot, "NIC");
  identmode = static_cast<int>(s.GetNumber(kRoot, "IdentMode"));
  control_mac = s.GetNumber(kRoot, "ControlMAC") != 0;
  auth_port = number_text(kRoot, "AuthPort");
  // Without the value the portal listens on 8080: shown, and stored by OK, as such.
  if (auth_port.empty()) auth_port = std::to_string(kDefaultAuthPort);
  auth_req_new = s.GetNumber(kRoot, "AuthReqNew") != 0;
  allow_not_logged = s.GetNumber(kRoot, "AllowNotLogged") != 0;
  allow_non_host = s.GetNumber(kRoot, "AllowNonHost") != 0;

  const uint32_t mode = s.GetNumber(kProfileKey, "Mode");
  profile_kind = kNoControl;
  traffic_control = time_control = false;
  // Mode 1 is traffic control only, 4 is time control only, 5 is both and 2 is the provider
  // profile; any other value means no control. ProfileMode maps these back the same way.
  switch (mode) {
    case 1:
    case 4:
    case 5:
      profile_kind = kCorporate;
      traffic_control = mode != 4;
      time_control = mode != 1;
      break;
    case 2:
      profile_kind = kProvider;
      break;
    default:
      break;
  }
  traffic_limit = number_text(kProfileKey, "TrafficLimit");
  time_limit = number_text(kProfileKey, "TimeLimit");
  // Any accounting period other than 2 reads as 1.
  acc_period = s.GetNumber(kProfileKey, "AccPeriod") == 2 ? 2 : 1;
  blocked = s.GetNumber(kProfileKey, "Blocked") != 0;
  // "AuthReq" of the profile is read by the console and never shown or written.

  slots_ = {};
  const std::vector<IpRange> ranges = ReadStoredRanges(s);
  // Stored ranges fill the slots from the first, in read order; ranges beyond the size of slots_
  // are dropped.
  for (size_t i = 0; i < ranges.size() && i < slots_.size(); ++i) slots_[i] = ranges[i];
  excluded_ = ReadStoredExcludes(s, kRangePlaces);
  // Every stored "exclude" value is rewritten on OK, so none is left behind the list's end.
  size_t stored = 0;
  while (stored < kRangePlaces && s.GetBinary(kLocalIpKey, "exclude" + std::to_string(stored)))
    ++stored;
  // exclude_places_ is the larger of kMaxExcluded and the unbroken run of stored places counted
  // from 0.
  exclude_places_ = std::max(kMaxExcluded, stored);

  // What the gateway charges now: a missing "Price" key means 1, a missing value 0.
  double price_now = 1.0;
  if (s.KeyExists(kPriceKey)) price_now = ParseDecimal(text(kPriceKey, "trafprice")).value_or(0);
  price = PriceText(price_now);
  curuse_ = static_cast<int>(s.GetNumber(kRoot, "curuse"));
  second_.reset();
  // Any nonzero curuse loads the second currency; a missing or unparsable rate reads as 0.
  if (curuse_ != 0) {
    Currency c;
    c.name = text(kRoot, "currencyname");
    c.symbol = text(kRoot, "currencysymbol");
    c.rate = ParseDecimal(text(kRoot, "currencyrate")).value_or(0);
    second_ = c;
  }
  monitor_mode = static_cast<int>(s.GetNumber(kRoot, "monitorprotmode"));
  LoadProtocols();
}

void OptionsModel::LoadProtocols() {
  protocols_.clear();
  deleted_protocols_.clear();
  deleted_ports_.clear();
  selected_protocol.reset();
  db::DbSession& db = ctx_.Db();
  db::ForEachRow(db, "SELECT id, Proto_name, mon FROM Protocols ORDER BY Proto_name ASC",
                 [&](const db::Row& r) {
                   // Protocols load sorted by name and stop at kMaxProtocols. Entries added later
                   // carry id 0, which marks them as unsaved.
                   if (protocols_.size() >= kMaxProtocols) return false;
                   protocols_.push_back({r.Text(2), r.Int(1), r.Int(3) != 0, {}});
                   return true;
                 });
  for (OptionsProtocol& p : protocols_) {
    db::SessionLock lock(db.Mutex());
    db.BindInt(1, static_cast<uint32_t>(p.id));
    // The ports of each protocol load under the session lock, at most kMaxPorts each.
    db::ForEachRow(db, "SELECT port_number, Port_id FROM Ports WHERE Proto_id = (?)",
                   [&](const db::Row& r) {
                     if (p.ports.size() >= kMaxPorts) return false;
                     p.ports.push_back({r.Int(1), r.Int(2)});
                     return true;
                   });
  }
}

// ---- Network ----

std::vector<OptionsModel::RangeRow> OptionsModel::RangeRows() const {
  std::vector<RangeRow> rows;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i]) continue;
    // Numbers count only filled slots, starting from 1, while slot keeps the place in slots_; this
    // lets RemoveRange map a list row back to its slot.
    rows.push_back(
        {i, std::to_string(rows.size() + 1), Dotted(slots_[i]->net), Dotted(slots_[i]->mask)});
  }
  return rows;
}

bool OptionsModel::AddRange(const AddressField& net, const AddressField& mask) {
  Prompter& p = ctx_.Prompts();
  // A range needs four complete parts in both network and mask, a mask built only from allowed
  // octets, and a network whose first octet is not 0.
  if (!net.Complete() || !mask.Complete() || !MaskOctetsValid(mask.Value()) ||
      !UsableNetwork(net.Value())) {
    p.Tell(kMsgBadRange, kCaption);
    return false;
  }
  const IpRange added{net.Value(), mask.Value()};
  size_t used = 0;
  for (const auto& slot : slots_) {
    if (!slot) continue;
    ++used;
    // Any overlap with a stored range refuses the new one, because RangeOverlaps takes the lower
    // network's mask whichever range that is.
    if (RangeOverlaps(added, *slot)) {
      p.Tell(kMsgRangeDefined, kCaption);
      return false;
    }
  }
  // The gateway limit counts filled slots. The new range takes the first empty slot, so places
  // freed by removal are reused.
  if (used >= kGatewayRanges) {
    p.Tell(kMsgRangesFull, kCaption);
    return false;
  }
  for (auto& slot : slots_) {
    if (slot) continue;
    slot = added;
    break;
  }
  return true;
}

void OptionsModel::RemoveRange(std::optional<size_t> row) {
  const std::vector<RangeRow> rows = RangeRows();
  // row indexes the numbered list from RangeRows, not slots_.
  if (!row || *row >= rows.size()) {
    ctx_.Prompts().Tell(kMsgSelectToDelete, kCaption);
    return;
  }
  slots_[rows[*row].slot].reset();
}

bool OptionsModel::AddExcluded(const AddressField& address) {
  if (!ExcludedAddEnabled()) return false;
  // 0.0.0.0 is how an empty entry is stored: it would end the gateway's list.
  if (address.Blank() || !address.Complete() || address.Value() == 0) {
    ctx_.Prompts().Tell(kMsgEnterIp, kCaption);
    return false;
  }
  const uint32_t v = address.Value();
  // Duplicates are refused. RemoveExcluded ignores a missing or out-of-range index without telling
  // the user.
  if (std::find(excluded_.begin(), excluded_.end(), v) != excluded_.end()) {
    ctx_.Prompts().Tell(kMsgAlreadyExcluded, kCaption);
    return false;
  }
  excluded_.push_back(v);
  return true;
}

void OptionsModel::RemoveExcluded(std::optional<size_t> index) {
  if (!index || *index >= excluded_.size()) return;
  excluded_.erase(excluded_.begin() + static_cast<std::ptrdiff_t>(*index));
}

// ---- Adapter selection ----

std::string OptionsModel::CurrentAdapterText() const {
  return nic_.size() > kNicShown ? std::string(kAdapterError) : nic_;
}

std::string OptionsModel::BindAddress() const {
  // Gives the IPv4 address of the adapter whose name matches the stored NIC, or empty text when
  // none matches.
  for (const Adapter& a : adapters_)
    if (a.name == nic_) return a.ipv4;
  return {};
}

// ---- Tariff ----

std::vector<OptionsModel::CurrencyRow> OptionsModel::CurrencyRows() const {
  // Row 0 is always the base unit with rate 1; row 1 exists only while a second currency is
  // defined.
  std::vector<CurrencyRow> rows{{"units", "UN", "1"}};
  if (second_) rows.push_back({second_->name, second_->symbol, PriceText(second_->rate)});
  return rows;
}

std::string OptionsModel::CurrencyInUse() const {
  // curuse_ 2 means the second currency is in use, 1 that it is defined but not used, and 0 that
  // there is none.
  return curuse_ == 2 && second_ ? second_->symbol : std::string("UN");
}

void OptionsModel::AddCurrency(const Currency& c) {
  // Only one second currency can exist, so a second add is ignored. A new one starts out defined
  // but not in use.
  if (second_) return;
  second_ = c;
  curuse_ = 1;
}

void OptionsModel::RemoveCurrency(std::optional<size_t> row) {
  if (!row) return;
  if (*row == 0) {
    ctx_.Prompts().Tell(kMsgDeleteBase, kCaption);
    return;
  }
  if (*row == 1 && second_) {
    second_.reset();
    curuse_ = 0;
  }
}

std::optional<CurrencyDialog> OptionsModel::EditCurrency(std::optional<size_t> row) {
  if (!row) {
    ctx_.Prompts().Tell(kMsgSelectEdit, kCaption);
    return std::nullopt;
  }
  // The base row, or row 1 with no second currency, cannot be edited. Otherwise the dialog is
  // prefilled with the cut name and symbol and the rate as price text.
  if (*row == 0 || !second_) {
    ctx_.Prompts().Tell(kMsgEditBase, kCaption);
    return std::nullopt;
  }
  CurrencyDialog d;
  d.title = second_->name.substr(0, CurrencyDialog::kTitleMax);
  d.symbol = second_->symbol.substr(0, CurrencyDialog::kSymbolMax);
  d.rate = PriceText(second_->rate);
  return d;
}

void OptionsModel::ReplaceCurrency(const Currency& c) {
  if (second_) second_ = c;
}

void OptionsModel::SetCurrency(std::optional<size_t> row) {
  if (!row) {
    ctx_.Prompts().Tell(kMsgSelectSet, kCaption);
    return;
  }
  // Row 1 puts the second currency in use; any other row sets 1 while a second currency exists.
  if (*row == 1 && second_)
    curuse_ = 2;
  else if (second_)
    curuse_ = 1;
  // Without a second currency "1" would announce one that has no symbol or rate: 0 stays.
}

// ---- Protocols ----

std::string OptionsModel::PortsLabel() const {
  if (!selected_protocol || *selected_protocol >= protocols_.size()) return "Ports for ";
  return "Ports for " + protocols_[*selected_protocol].name;
}

bool OptionsModel::AddProtocol(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  // Only trailing spaces are cut. The name is compared without case, then stored cut to 255 bytes,
  // marked monitored and given id 0.
  if (name.empty()) return false;
  for (const OptionsProtocol& p : protocols_) {
    if (SameTextNoCase(p.name, name)) {
      ctx_.Prompts().Tell(kMsgProtocolListed, kCaption);
      return false;
    }
  }
  if (protocols_.size() >= kMaxProtocols) {
    ctx_.Prompts().Tell(kMsgNoProtocolSpace, kCaption);
    return false;
  }
  protocols_.push_back({std::string(name.substr(0, 255)), 0, true, {}});
  return true;
}

void OptionsModel::RemoveProtocol() {
  if (!selected_protocol || *selected_protocol >= protocols_.size()) return;
  const auto it = protocols_.begin() + static_cast<std::ptrdiff_t>(*selected_protocol);
  // A protocol with a database id is queued for deletion on save, while an unsaved one simply
  // disappears. The selection is cleared because the indices shift.
  if (it->id != 0) deleted_protocols_.push_back(it->id);
  protocols_.erase(it);
  selected_protocol.reset();
}

bool OptionsModel::AddPort(std::string_view text) {
  if (!selected_protocol || *selected_protocol >= protocols_.size()) return false;
  auto port = ParseInteger(text);
  if (!port) {
    ctx_.Prompts().Tell(kMsgEnterInteger, kCaption);
    return false;
  }
  // A port is 1 to 65535; 65536 would be no port at all.
  if (*port < 1 || *port > 65535) {
    ctx_.Prompts().Tell(kMsgPortRange, kCaption);
    return false;
  }
  OptionsProtocol& p = protocols_[*selected_protocol];
  for (const OptionsPort& existing : p.ports) {
    // A port number already listed for this protocol is refused before the capacity check.
    if (existing.number == *port) {
      ctx_.Prompts().Tell(kMsgPortListed, kCaption);
      return false;
    }
  }
  if (p.ports.size() >= kMaxPorts) {
    ctx_.Prompts().Tell(kMsgNoPortSpace, kCaption);
    return false;
  }
  p.ports.push_back({static_cast<int>(*port), 0});
  return true;
}

void OptionsModel::RemovePort(std::optional<size_t> port_index) {
  if (!selected_protocol || *selected_protocol >= protocols_.size() || !port_index) return;
  auto& ports = protocols_[*selected_protocol].ports;
  if (*port_index >= ports.size()) return;
  const auto it = ports.begin() + static_cast<std::ptrdiff_t>(*port_index);
  // A saved port is queued for deletion by its id, as protocols are.
  if (it->id != 0) deleted_ports_.push_back(it->id);
  ports.erase(it);
}

OptionsModel::MonitoredDialog::MonitoredDialog(OptionsModel& options)
    : mode(options.monitor_mode), options_(options) {
  // Rows are built in protocols_ order with their ports joined by commas. Ok writes the ticks back
  // by index, so protocols_ must not change while the dialog is open.
  for (const OptionsProtocol& p : options.protocols_) {
    std::string ports;
    for (const OptionsPort& port : p.ports) {
      if (!ports.empty()) ports += ", ";
      ports += std::to_string(port.number);
    }
    rows.push_back({p.monitored, p.name, ports});
  }
}

bool OptionsModel::MonitoredDialog::Ok() {
  // Mode 2 with nothing ticked needs the user's confirmation; declining returns false and changes
  // nothing.
  if (mode == 2 && std::none_of(rows.begin(), rows.end(), [](const Row& r) { return r.ticked; }) &&
      !options_.ctx_.Prompts().Ask(kMsgNoProtocolTicked, kCaption))
    return false;
  options_.monitor_mode = mode;
  for (size_t i = 0; i < rows.size() && i < options_.protocols_.size(); ++i)
    options_.protocols_[i].monitored = rows[i].ticked;
  return true;
}

// ---- OK ----

int OptionsModel::ProfileMode() const {
  switch (profile_kind) {
    case kCorporate:
      // Corporate with neither control gives 4 here, but Ok refuses that case before Save runs.
      return traffic_control && time_control ? 5 : traffic_control ? 1 : 4;
    case kProvider:
      return 2;
    default:
      return 0;
  }
}

std::optional<int> OptionsModel::Ok() {
  Prompter& p = ctx_.Prompts();
  // Fields are checked in page order and the first failure returns its page for the dialog to
  // show. The values that pass are kept in members that Save writes.
  auto t = ParseInteger(timer);
  if (!t) {
    p.Tell(kMsgEnterInteger, kCaption);
    return kPageGeneral;
  }
  if (*t < 5 || *t > 3600) {
    p.Tell(kMsgTimerRange, kCaption);
    return kPageGeneral;
  }
  timer_value_ = *t;

  new_nic_ = nic_;
  // Picking another adapter needs confirmation; declining returns to the adapter page with nothing
  // saved.
  if (chosen_adapter && *chosen_adapter < adapters_.size()) {
    if (!p.Ask(kMsgOtherCard, kCaption)) return kPageAdapter;
    new_nic_ = adapters_[*chosen_adapter].name;
  }

  auto port = ParseInteger(auth_port);
  if (!port) {
    p.Tell(kMsgEnterInteger, kCaption);
    return kPageAuth;
  }
  // The portal cannot listen on 0 and would wrap a larger number onto another port.
  if (*port < 1 || *port > 65535) {
    p.Tell(kMsgPortRange, kCaption);
    return kPageAuth;
  }
  auth_port_value_ = *port;

  if (profile_kind == kCorporate && !traffic_control && !time_control) {
    p.Tell(kMsgSelectControl, kCaption);
    return kPageProfile;
  }

  // ParseDecimal accepts any leading finite number here, negatives included.
  auto pr = ParseDecimal(price);
  if (!pr) {
    p.Tell(kMsgEnterNumber, kCaption);
    return kPageTariff;
  }
  price_value_ = *pr;

  Save();
  return std::nullopt;
}

void OptionsModel::Save() {
  SettingsStore& s = ctx_.Settings();
  auto limit = [](const std::string& text) {
    // Limits are stored as LeadingNumber of their first 99 characters.
    return std::to_string(LeadingNumber(std::string_view(text).substr(0, 99)));
  };

  // 1. The plain values and the new-station profile.
  s.SetText(kRoot, "timer", std::to_string(timer_value_));
  s.SetText(kRoot, "NIC", new_nic_);
  s.SetText(kRoot, "IdentMode", std::to_string(identmode));
  s.SetText(kRoot, "ControlMAC", Flag(control_mac));
  s.SetText(kRoot, "AuthPort", std::to_string(auth_port_value_));
  s.SetText(kRoot, "AllowNotLogged", Flag(allow_not_logged));
  s.SetText(kRoot, "AllowNonHost", Flag(allow_non_host));
  s.SetText(kRoot, "AuthReqNew", Flag(auth_req_new));
  // Mode is rebuilt from profile_kind and the two control flags by ProfileMode.
  s.SetText(kProfileKey, "Mode", std::to_string(ProfileMode()));
  s.SetText(kProfileKey, "TrafficLimit", limit(traffic_limit));
  s.SetText(kProfileKey, "TimeLimit", limit(time_limit));
  s.SetText(kProfileKey, "Blocked", Flag(blocked));
  s.SetText(kProfileKey, "AccPeriod", std::to_string(acc_period == 2 ? 2 : 1));

  // 2. The ranges, renumbered from 0 in slot order.
  for (size_t n = 0; n < kRangePlaces; ++n) {
    // The net and mask keys of every place are deleted first. Filled slots are then written from 0
    // with no gaps, and rangenum holds their count, so filled slots 0 and 2 are stored as 0 and 1.
    if (s.GetBinary(kLocalIpKey, "net" + std::to_string(n)))
      s.Delete(kLocalIpKey, "net" + std::to_string(n));
    if (s.GetBinary(kLocalIpKey, "mask" + std::to_string(n)))
      s.Delete(kLocalIpKey, "mask" + std::to_string(n));
  }
  size_t count = 0;
  for (const auto& slot : slots_) {
    if (!slot) continue;
    s.SetBinary(kLocalIpKey, "net" + std::to_string(count), slot->net);
    s.SetBinary(kLocalIpKey, "mask" + std::to_string(count), slot->mask);
    ++count;
  }
  s.SetText(kLocalIpKey, "rangenum", std::to_string(count));

  // 3. The excluded addresses, each after the question about a user that holds it.
  db::DbSession& db = ctx_.Db();
  // Every one of exclude_places_ places is written, padded with 0, so a shorter list overwrites
  // every value stored before.
  for (size_t n = 0; n < exclude_places_; ++n) {
    const uint32_t v = n < excluded_.size() ? excluded_[n] : 0;
    if (v != 0) {
      const std::string address = Dotted(v);
      bool held = false;
      {
        db::SessionLock lock(db.Mutex());
        db.BindText(1, address);
        held = db::ForEachRow(db, "SELECT user_id FROM users WHERE ip_addr = (?)",
                              [](const db::Row&) { return false; }) > 0;
      }
      // Declining keeps the users and still stores the address as excluded. Accepting deletes
      // every user with that address and sets users_removed_.
      if (held && ctx_.Prompts().Ask(ExcludedInUseQuestion(address), kCaption)) {
        db::SessionLock lock(db.Mutex());
        db.BindText(1, address);
        db.Execute("DELETE FROM users WHERE ip_addr = (?)", db::FetchFirst);
        users_removed_ = true;
      }
    }
    s.SetBinary(kLocalIpKey, "exclude" + std::to_string(n), v);
  }

  // 4. and 5. The protocols, then the mode.
  SaveProtocols();
  s.SetText(kRoot, "monitorprotmode", std::to_string(monitor_mode));

  // 6. and 7. The tariff and the second currency.
  s.SetText(kPriceKey, "trafprice", FourDigits(price_value_));
  // The currency keys are written only while a second currency is defined. With curuse 0 the old
  // keys stay in the settings, but Load ignores them.
  s.SetText(kRoot, "curuse", std::to_string(curuse_));
  if ((curuse_ == 1 || curuse_ == 2) && second_) {
    s.SetText(kRoot, "currencyname", second_->name);
    s.SetText(kRoot, "currencysymbol", second_->symbol);
    s.SetText(kRoot, "currencyrate", FourDigits(second_->rate));
  }
}

void OptionsModel::SaveProtocols() {
  db::DbSession& db = ctx_.Db();
  // One lock covers every statement of this save.
  db::SessionLock lock(db.Mutex());
  auto insert_port = [&](int proto, int port) {
    db.BindInt(1, static_cast<uint32_t>(proto));
    db.BindInt(2, static_cast<uint32_t>(port));
    db.Execute("INSERT INTO Ports (proto_id, port_number) VALUES ((?), (?))", db::FetchFirst);
  };
  // The deletions go first: a protocol or port removed and added again under the same name or
  // number is then stored anew instead of being found, kept and deleted after.
  for (int id : deleted_protocols_) {
    // A deleted protocol's ports are deleted with it, by proto_id.
    db.BindInt(1, static_cast<uint32_t>(id));
    db.Execute("DELETE FROM Protocols WHERE id = (?)", db::FetchFirst);
    db.BindInt(1, static_cast<uint32_t>(id));
    db.Execute("DELETE FROM Ports WHERE proto_id = (?)", db::FetchFirst);
  }
  for (int id : deleted_ports_) {
    db.BindInt(1, static_cast<uint32_t>(id));
    db.Execute("DELETE FROM Ports WHERE port_id = (?)", db::FetchFirst);
  }
  for (const OptionsProtocol& p : protocols_) {
    // A saved protocol gets only the ports not yet in the table; its mon flag is updated by name
    // in the last loop.
    if (p.id != 0) {
      for (const OptionsPort& port : p.ports) {
        db.BindInt(1, static_cast<uint32_t>(p.id));
        db.BindInt(2, static_cast<uint32_t>(port.number));
        const bool stored = db::ForEachRow(db,
                                           "SELECT port_id FROM Ports WHERE proto_id = (?) AND "
                                           "port_number = (?)",
                                           [](const db::Row&) { return false; }) > 0;
        if (!stored) insert_port(p.id, port.number);
      }
      continue;
    }
    db.BindText(1, p.name);
    db.BindInt(2, p.monitored ? 1 : 0);
    db.Execute("INSERT INTO Protocols (proto_name, mon) VALUES ((?), (?))", db::FetchFirst);
    db.BindText(1, p.name);
    // After the insert, a new protocol's id is read back by name; when none is found, its ports
    // are skipped.
    db.Execute("SELECT id FROM Protocols WHERE proto_name = (?)", db::FetchFirst);
    const int id = db.ColumnInt(1);
    if (id == 0) continue;
    for (const OptionsPort& port : p.ports) insert_port(id, port.number);
  }
  for (const OptionsProtocol& p : protocols_) {
    if (p.id == 0) continue;
    db.BindInt(1, p.monitored ? 1 : 0);
    db.BindText(2, p.name);
    // Only protocols that had an id at load are updated here; new ones were inserted with their
    // flag already set.
    db.Execute("UPDATE Protocols SET mon=(?) WHERE proto_name=(?)", db::FetchFirst);
  }
}

}  // namespace qm::console
