/*
 * Turns the driver's shared tables into nftables enforcement: settings, the address index and the
 * user records become Params and one StationEntry per slotted address, which an Enforcer pushes to
 * the kernel while a Responder answers held stations. Driver callbacks keep three lookups current
 * (page to first two octets, slot to addresses, block number to ports) and then call Sync, which
 * recomputes every entry, or Apply, which redoes only named addresses. Standings and response
 * texts are copied under answers_mu_ for the responder's thread. Until OnStart sets started_, Sync
 * only stops.
 */
#include "qm/netfence/nft/backend.h"

#include <algorithm>

#include "qm/netfence/address.h"

namespace qm::netfence::nft {
namespace {

// Response number sent for a held standing; Passing and LoggedOn give 0, which AnswerFor turns
// into an empty response.
int ResponseFor(StationSet s) {
  switch (s) {
    case StationSet::Blocked:
      return kDeniedResponse;
    case StationSet::DomainLogon:
      return kDomainLogonResponse;
    case StationSet::TimeBlocked:
      return kTimeBlockedResponse;
    case StationSet::Quarantined:
      return kQuarantineResponse;
    case StationSet::MustLogOn:
      return kRedirectResponse;
    default:
      return 0;
  }
}

// The standing the decision function gives a local address without a slot.
StationSet UnknownSet(const DriverSettings& s) {
  if (!s.filtering) return StationSet::Passing;
  if (s.require_auth_for_new) return StationSet::MustLogOn;
  if (s.identmode == 2) return StationSet::DomainLogon;
  return StationSet::Passing;
}

}  // namespace

std::vector<Ipv4Range> LocalIntervals(const AddressIndex& index, const LocalRangeTable& ranges) {
  // Each range entry covers its network address and, at every octet position, the addresses
  // that agree before it and lie above the network octet by at most the mask's block size.
  std::vector<Ipv4Range> inside;
  for (const LocalRange& r : ranges) {
    // The table ends at its first entry with a zero first octet; nothing after it is read.
    if (r.net[0] == 0) break;
    const Ipv4 net = ToValue(r.net);
    inside.push_back({net, net});
    for (int i = 0; i < 4; ++i) {
      const int shift = 8 * (3 - i);
      // The i == 0 case avoids a 32-bit shift by 32, which is undefined in C++; the first octet
      // has no prefix anyway.
      const Ipv4 prefix = i == 0 ? 0 : net & (0xFFFFFFFFu << (32 - 8 * i));
      const int n = r.net[static_cast<size_t>(i)];
      const int hi = std::min(255, n + MaskBlockSize(r.mask[static_cast<size_t>(i)]));
      // Nothing lies above the network octet when it is 255 or the block size is below one.
      if (n + 1 > hi) continue;
      const Ipv4 rest = shift == 0 ? 0 : (Ipv4{1} << shift) - 1;
      inside.push_back({prefix | (static_cast<Ipv4>(n + 1) << shift),
                        prefix | (static_cast<Ipv4>(hi) << shift) | rest});
    }
  }
  inside = MergeRanges(std::move(inside));
  // Only first octet pairs that have a page are ever looked at.
  std::vector<Ipv4Range> out;
  for (uint32_t d = 0; d < kDirectoryCells; ++d) {
    if (index.directory[d] == kNoRange) continue;
    // d holds the first two octets as one 16-bit value, so lo..hi is that whole /16.
    const Ipv4 lo = d << 16, hi = lo | 0xFFFFu;
    for (const Ipv4Range& r : inside) {
      if (r.last < lo || r.first > hi) continue;
      out.push_back({std::max(r.first, lo), std::min(r.last, hi)});
    }
  }
  return MergeRanges(std::move(out));
}

// Builds ranges in one ascending pass: unmonitored ports 80, 81 and 82 become {80, 82}, and a
// monitored 83 ends that run.
std::vector<PortRange> UnmonitoredPorts(const PortMap& monitored) {
  std::vector<PortRange> out;
  for (size_t p = 0; p < kPortCount; ++p) {
    if (monitored[p] != 0) continue;
    if (!out.empty() && out.back().last + 1u == p) {
      out.back().last = static_cast<uint16_t>(p);
    } else {
      out.push_back({static_cast<uint16_t>(p), static_cast<uint16_t>(p)});
    }
  }
  return out;
}

// Pass with a record that requires logon and is online is LoggedOn; Drop, and any unrecognised
// response number, is Blocked.
StationSet SetFor(const Decision& standing, const DriverUserRecord* record) {
  if (standing.verdict == Verdict::Pass) {
    return record && record->authreq != 0 && record->online != 0 ? StationSet::LoggedOn
                                                                 : StationSet::Passing;
  }
  if (standing.verdict == Verdict::Drop) return StationSet::Blocked;
  switch (standing.response) {
    case kDomainLogonResponse:
      return StationSet::DomainLogon;
    case kTimeBlockedResponse:
      return StationSet::TimeBlocked;
    case kQuarantineResponse:
      return StationSet::Quarantined;
    case kRedirectResponse:
      return StationSet::MustLogOn;
    default:
      return StationSet::Blocked;
  }
}

Params ParamsFor(const NftEnforcementConfig& config, const DriverState& state,
                 const std::string& lan_interface) {
  Params p;
  p.table = config.table;
  p.lan_interface = lan_interface;
  p.responder_port = config.responder_port;
  // A zero auth_port falls back to kDefaultAuthPort.
  p.portal_port = state.settings.auth_port != 0 ? state.settings.auth_port : kDefaultAuthPort;
  // Taken from UnknownSet, the same source as Sync's unknown_, so kernel and responder agree on
  // slotless addresses.
  p.hold_unknown = UnknownSet(state.settings) != StationSet::Passing;
  // Where one adapter means one station; behind a router every station has the router's MAC.
  p.hold_by_mac = state.settings.control_mac || state.settings.identmode == 1;
  p.hold_foreign = config.hold_foreign;
  p.drop_ipv6 = config.drop_ipv6;
  if (state.index) {
    p.local = LocalIntervals(*state.index, state.ranges);
    // Walking d and then low upward yields excluded addresses in ascending order, which
    // OnIndexCell's binary_search over the enforcer's params needs.
    for (uint32_t d = 0; d < kDirectoryCells; ++d) {
      const uint32_t page = state.index->directory[d];
      if (page == kNoRange) continue;
      for (uint32_t low = 0; low < kPageCells; ++low) {
        if (state.index->pages[page * kPageCells + low] == kExcluded)
          p.excluded.push_back((d << 16) | low);
      }
    }
  }
  p.free_ports = UnmonitoredPorts(state.monitored_ports);
  return p;
}

NftEnforcement::NftEnforcement(NftEnforcementConfig config) : config_(std::move(config)) {
  // The factory runs each time an Enforcer is built and for OnStart's teardown, so each gets its
  // own runner.
  if (!config_.make_runner) config_.make_runner = [] { return std::make_unique<LibNftRunner>(); };
  page_prefix_.fill(-1);
}

NftEnforcement::~NftEnforcement() {
  StopAll();
}

// Records the error for LastError and returns false so callers can return it directly; it locks
// answers_mu_ itself.
bool NftEnforcement::Fail(const std::string& why) {
  std::lock_guard lock(answers_mu_);
  last_error_ = why;
  return false;
}

std::string NftEnforcement::LastError() const {
  std::lock_guard lock(answers_mu_);
  return last_error_;
}

// The accessors may run on any thread; enforcer_ is only replaced under answers_mu_.
StationMap NftEnforcement::Stations() const {
  std::lock_guard lock(answers_mu_);
  return enforcer_ ? enforcer_->stations() : StationMap{};
}

bool NftEnforcement::Enforcing() const {
  std::lock_guard lock(answers_mu_);
  return enforcer_ && enforcer_->running();
}

uint16_t NftEnforcement::ResponderPort() const {
  std::lock_guard lock(answers_mu_);
  return responder_ ? responder_->port() : 0;
}

// Rebuilds both lookups from scratch; with no index they stay empty, so OnIndexCell ignores every
// cell until the next OnStart.
void NftEnforcement::IndexPages(const DriverState& s) {
  page_prefix_.fill(-1);
  slot_addresses_.clear();
  if (!s.index) return;
  for (uint32_t d = 0; d < kDirectoryCells; ++d) {
    const uint32_t page = s.index->directory[d];
    if (page != kNoRange && page < kRanges) page_prefix_[page] = static_cast<int32_t>(d);
  }
  for (uint32_t page = 0; page < kRanges; ++page) {
    if (page_prefix_[page] < 0) continue;
    // A page reached from two directory cells would be ambiguous; the directory's last word
    // (the later range) is the one lookups use, and so is it here.
    const Ipv4 prefix = static_cast<Ipv4>(page_prefix_[page]) << 16;
    for (uint32_t low = 0; low < kPageCells; ++low) {
      const uint32_t cell = s.index->pages[page * kPageCells + low];
      if (cell < kNoStation) slot_addresses_[cell].insert(prefix | low);
    }
  }
}

// Copies the texts so AnswerFor needs only answers_mu_; numbers 1 to kResponseEntries - 1 plus
// kRedirectResponse are filled.
void NftEnforcement::CopyAnswers(const DriverState& s) {
  std::lock_guard lock(answers_mu_);
  for (int n = 1; n < kResponseEntries; ++n)
    texts_[static_cast<size_t>(n)] = std::string(s.ResponseText(n));
  texts_[kRedirectResponse] = std::string(s.ResponseText(kRedirectResponse));
}

StationEntry NftEnforcement::EntryFor(const DriverState& s, Ipv4 address, uint32_t slot) const {
  const DriverUserRecord& rec = (*s.users)[slot];
  StationEntry e;
  e.set = SetFor(DecideStation(s.View(), s.settings, address), &rec);
  // Each port-block number n marked 1 in the record adds every port that OnStart or OnBlockedPort
  // filed under n.
  if (s.settings.filtering && rec.portaccess != 0) {
    for (int n = 1; n < kPortBlocks; ++n) {
      if (rec.port_blocks[n] == 1) {
        const auto& ports = ports_of_number_[static_cast<size_t>(n)];
        e.ports.insert(e.ports.end(), ports.begin(), ports.end());
      }
    }
  }
  Mac mac;
  std::copy(std::begin(rec.mac), std::end(rec.mac), mac.begin());
  // An all-zero MAC is left unset, so it is never used for hold_by_mac.
  if (mac != Mac{}) e.mac = mac;
  return e;
}

StationMap NftEnforcement::AllEntries(const DriverState& s) const {
  StationMap m;
  if (!s.users) return m;
  for (const auto& [slot, addresses] : slot_addresses_) {
    if (slot >= static_cast<uint32_t>(kSlots)) continue;
    for (Ipv4 a : addresses) m[a] = EntryFor(s, a, slot);
  }
  return m;
}

// An address absent from standings_ gets unknown_; with filtering on and require_auth_for_new set
// that is MustLogOn with the redirect text.
HeldAnswer NftEnforcement::AnswerFor(Ipv4 station) const {
  std::lock_guard lock(answers_mu_);
  auto it = standings_.find(station);
  const StationSet set = it != standings_.end() ? it->second : unknown_;
  const int n = ResponseFor(set);
  return {set, n ? texts_[static_cast<size_t>(n)] : std::string()};
}

void NftEnforcement::StopAll() {
  // The responder's thread may be waiting for answers_mu_: stop it before taking the lock.
  if (responder_) responder_->Stop();
  if (enforcer_) {
    // Fail locks answers_mu_, so it runs before the lock below is taken; std::mutex is not
    // recursive.
    if (Status st = enforcer_->Stop(); !st) Fail(st.error);
  }
  // Resetting under the lock keeps Stations, Enforcing and ResponderPort from seeing an object
  // being destroyed.
  std::lock_guard lock(answers_mu_);
  responder_.reset();
  enforcer_.reset();
}

bool NftEnforcement::Sync(const DriverState& s) {
  // Needs OnStart, an open non-file adapter, filtering on and user records; otherwise everything
  // stops and every address answers as Passing.
  const bool enforce = started_ && !lan_.empty() && s.settings.filtering && s.users;
  if (!enforce) {
    StopAll();
    std::lock_guard lock(answers_mu_);
    standings_.clear();
    unknown_ = StationSet::Passing;
    return true;
  }
  Params params = ParamsFor(config_, s, lan_);
  StationMap entries = AllEntries(s);
  {
    std::lock_guard lock(answers_mu_);
    standings_.clear();
    for (const auto& [a, e] : entries) standings_[a] = e.set;
    unknown_ = UnknownSet(s.settings);
  }
  Status st;
  if (!enforcer_) {
    // The enforcer is kept even when Start fails, so the next Sync goes on through Reconfigure or
    // Replace.
    auto fresh = std::make_unique<Enforcer>(std::move(params), config_.make_runner());
    st = fresh->Start(std::move(entries));
    std::lock_guard lock(answers_mu_);
    enforcer_ = std::move(fresh);
  } else if (!(params == enforcer_->params())) {
    st = enforcer_->Reconfigure(std::move(params), std::move(entries));
  } else {
    st = enforcer_->Replace(std::move(entries));
  }
  if (!st) return Fail(st.error);
  // Started once the kernel accepted the table; its hooks capture this, and StopAll stops it
  // first.
  if (!responder_ && config_.serve_responder) {
    ResponderConfig rc = config_.responder;
    rc.port = config_.responder_port;
    auto fresh = std::make_unique<Responder>(
        rc, ResponderHooks{[this](Ipv4 station) { return AnswerFor(station); },
                           [this](Ipv4 station, const std::string& url) {
                             if (config_.requested) config_.requested(station, url);
                           }});
    if (Status rs = fresh->Start(); !rs) return Fail("responder: " + rs.error);
    std::lock_guard lock(answers_mu_);
    responder_ = std::move(fresh);
  }
  return true;
}

bool NftEnforcement::Apply(const DriverState& s, const std::vector<Ipv4>& addresses) {
  std::vector<std::pair<Ipv4, StationEntry>> set;
  std::vector<Ipv4> gone;
  for (Ipv4 a : addresses) {
    // Linear search over slots; an address with no usable slot leaves the kernel and standings_,
    // falling back to unknown_.
    uint32_t slot = kNoStation;
    for (const auto& [sl, addrs] : slot_addresses_) {
      if (addrs.count(a)) {
        slot = sl;
        break;
      }
    }
    if (slot < static_cast<uint32_t>(kSlots))
      set.emplace_back(a, EntryFor(s, a, slot));
    else
      gone.push_back(a);
  }
  {
    std::lock_guard lock(answers_mu_);
    for (const auto& [a, e] : set) standings_[a] = e.set;
    for (Ipv4 a : gone) standings_.erase(a);
  }
  if (!enforcer_) return true;
  if (!set.empty()) {
    if (Status st = enforcer_->Apply(set); !st) return Fail(st.error);
  }
  if (!gone.empty()) {
    if (Status st = enforcer_->Remove(gone); !st) return Fail(st.error);
  }
  return true;
}

bool NftEnforcement::OnStart(const DriverState& s) {
  started_ = true;
  IndexPages(s);
  for (auto& v : ports_of_number_) v.clear();
  for (size_t port = 0; port < kPortCount; ++port) {
    const uint8_t n = s.blocked_ports[port];
    // blocked_ports holds each port's block number; 0 and numbers from kPortBlocks up are ignored.
    if (n != 0 && n < kPortBlocks) ports_of_number_[n].push_back(static_cast<uint16_t>(port));
  }
  CopyAnswers(s);
  if (!enforcer_) {
    // A table left by a gateway that did not stop cleanly holds stations by its old standings
    // until filtering is on again; it goes now.
    Params p;
    p.table = config_.table;
    std::string error;
    // A throwaway runner removes any leftover table; its error is ignored because removing an
    // absent table is harmless.
    config_.make_runner()->Run(TeardownBatch(p), error);
  }
  return Sync(s);
}

void NftEnforcement::OnStop(const DriverState&) {
  started_ = false;
  StopAll();
}

bool NftEnforcement::OnAdapterOpened(const DriverState& s) {
  std::string lan = config_.lan_interface.empty() ? s.adapter : config_.lan_interface;
  // A replayed capture file has no kernel side to enforce on.
  if (lan.rfind("file:", 0) == 0) lan.clear();
  lan_ = lan;
  return Sync(s);
}

void NftEnforcement::OnAdapterClosed(const DriverState& s) {
  lan_.clear();
  Sync(s);
}

bool NftEnforcement::OnSettings(const DriverState& s) {
  return Sync(s);
}

bool NftEnforcement::OnRedirect(const DriverState& s) {
  CopyAnswers(s);
  return true;
}

bool NftEnforcement::OnIndexCell(const DriverState& s, uint32_t page, uint32_t o3, uint32_t o4,
                                 uint32_t value) {
  if (page >= static_cast<uint32_t>(kRanges) || page_prefix_[page] < 0) return true;
  // E.g. a page filed under directory cell 10.1 with o3 2 and o4 3 is 10.1.2.3.
  const Ipv4 address = (static_cast<Ipv4>(page_prefix_[page]) << 16) | (o3 << 8) | o4;
  // The address leaves every slot first, and slots left empty are erased, so it belongs to at most
  // one slot afterwards.
  for (auto it = slot_addresses_.begin(); it != slot_addresses_.end();) {
    it->second.erase(address);
    it = it->second.empty() ? slot_addresses_.erase(it) : std::next(it);
  }
  if (value < kNoStation) slot_addresses_[value].insert(address);
  const bool excluded_before =
      enforcer_ && std::binary_search(enforcer_->params().excluded.begin(),
                                      enforcer_->params().excluded.end(), address);
  // Exclusions are part of the fixed rules' sets: a change there rebuilds.
  if (value == kExcluded || excluded_before) return Sync(s);
  return Apply(s, {address});
}

bool NftEnforcement::OnUserRecord(const DriverState& s, int slot) {
  auto it = slot_addresses_.find(static_cast<uint32_t>(slot));
  if (it == slot_addresses_.end()) return true;  // no address yet: nothing for the kernel
  return Apply(s, std::vector<Ipv4>(it->second.begin(), it->second.end()));
}

bool NftEnforcement::OnBlockedPort(const DriverState& s, uint16_t port, uint32_t number) {
  // The port leaves every number's list before joining its new one; number 0 only removes it.
  for (auto& v : ports_of_number_) v.erase(std::remove(v.begin(), v.end(), port), v.end());
  if (number != 0 && number < static_cast<uint32_t>(kPortBlocks))
    ports_of_number_[number].push_back(port);
  return Sync(s);
}

}  // namespace qm::netfence::nft
