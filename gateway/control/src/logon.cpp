// AuthServer's logon, log-out and status checks.
#include <algorithm>
#include <vector>

#include "internal.h"

namespace qm::gw {

namespace access = control::access;
namespace logout = control::logout;
using control::CallResult;
using namespace control_detail;

namespace {

// One logon decision under the table lock: the login row, the station, and the slots it changed
// (announced once each at the end).
class Logon {
 public:
  Logon(GatewayTables& t, int k, const Station& st, control::UrlBuffer& url)
      : t_(t), k_(k), l_(t.logins[static_cast<size_t>(k)]), st_(st), url_(url) {}
  ~Logon() {
    std::sort(touched_.begin(), touched_.end());
    touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
    for (int s : touched_) t_.MirrorSlot(s);
  }
  Logon(const Logon&) = delete;
  Logon& operator=(const Logon&) = delete;

  int32_t Virtual();
  int32_t ByAddress();
  int32_t ByMac();
  int32_t ByDomain(bool allow_not_logged, bool allow_non_host);

 private:
  UserEntry& U(int s) { return t_.users[static_cast<size_t>(s)]; }
  UserEntry& U(uint32_t s) { return U(static_cast<int>(s)); }
  void Touch(int s) { touched_.push_back(s); }
  static bool IsSlot(uint32_t cell) { return cell < kNoStation; }

  // Hands out the URL the station asked for first, then puts the slot on line unless blocked.
  int32_t Finish(int s, bool hand_url = true) {
    UserEntry& u = U(s);
    if (hand_url) HandUrl(s);
    if (u.blocked) return access::kBlocked;
    return LogOn(s);
  }
  int32_t LogOn(int s) {
    U(s).online = true;
    Touch(s);
    return access::kLoggedOn;
  }
  int32_t LogOnUnlessBlocked(int s) { return U(s).blocked ? access::kBlocked : LogOn(s); }
  void HandUrl(int s) {
    UserEntry& u = U(s);
    if (u.requested_url.empty()) return;
    control::SetField(url_, u.requested_url.view());
    u.requested_url.clear();
  }
  // A free slot becomes the station's own, for the accounting pass to register.
  void Claim(int n) {
    U(n).ip_addr = st_.ip;
    U(n).mac_addr = st_.mac_text;
    Touch(n);
  }
  // The station's MAC into a slot; a MAC the neighbour table did not know never replaces one
  // the slot knows.
  void SetMac(int s) {
    if (st_.mac || U(s).mac_addr.empty()) U(s).mac_addr = st_.mac_text;
    Touch(s);
  }
  // The slot's address was handed to another slot.
  void Vacate(int s) {
    U(s).ip_addr = kMovedAddress;
    U(s).address_changed = true;
    Touch(s);
  }
  void Index(int s) { t_.SetIndexCell(st_.ip, static_cast<uint32_t>(s)); }
  // The station's address counted for `prev` before this logon; the log-out gives it back.
  void Displace(int32_t prev) {
    l_.prev_slot = prev;
    l_.prev_address = ParseAddressValue(st_.ip);
  }

  GatewayTables& t_;
  int k_;
  LoginEntry& l_;
  const Station& st_;
  control::UrlBuffer& url_;
  std::vector<int> touched_;
};

int32_t Logon::Virtual() {
  const uint32_t r = t_.LookupSlot(st_.ip);
  const int n = t_.FirstFreeSlot();
  const int s = SlotOfLogin(t_, l_, k_, n);
  if (s >= 0) {
    Index(s);  // the slot keeps its own address
    if (IsSlot(r)) Displace(static_cast<int32_t>(r));
    return Finish(s);
  }
  if (n >= kSlots) return access::kOther;
  Claim(n);
  U(n).guest_login = true;
  U(n).login_index = k_;
  Index(n);
  return Finish(n);
}

int32_t Logon::ByAddress() {
  const uint32_t r = t_.LookupSlot(st_.ip);
  if (IsSlot(r)) {
    if (l_.userid == 0) return access::kBindFirst;
    if (U(r).user_id == l_.userid) return Finish(static_cast<int>(r));
    const int s = t_.FindSlotByUserId(l_.userid, t_.FirstFreeSlot());
    if (s < 0) return access::kOther;
    Index(s);
    Displace(static_cast<int32_t>(r));
    SetMac(s);
    return Finish(s);
  }
  if (r != kNoStation) return access::kOther;  // an excluded address
  const int n = t_.FirstFreeSlot();
  if (n >= kSlots) return access::kOther;
  if (l_.userid != 0) {
    const int s = t_.FindSlotByUserId(l_.userid, n);
    if (s < 0) return access::kOther;
    Claim(n);
    Index(s);
    SetMac(s);
    return LogOnUnlessBlocked(s);
  }
  // First logon of a login not yet bound: the registration of this slot binds it.
  Claim(n);
  U(n).login_index = k_;
  Index(n);
  return Finish(n);
}

int32_t Logon::ByMac() {
  // Without the station's MAC there is nothing to identify it by (and an unknown MAC would match
  // every slot whose MAC is not known either).
  if (!st_.mac) return access::kOther;
  const uint32_t r = t_.LookupSlot(st_.ip);
  const int n = t_.FirstFreeSlot();
  const int j = t_.FindSlotByMac(st_.mac->data(), n, false);
  if (j >= 0) {
    if (l_.userid == 0) return access::kBindFirst;
    if (IsSlot(r)) {
      // A blocked station is never put on line: it could not pass, yet its time would count.
      if (U(r).user_id == l_.userid) return LogOnUnlessBlocked(static_cast<int>(r));
      if (U(j).user_id == l_.userid) {
        Vacate(static_cast<int>(r));
        U(j).ip_addr = st_.ip;
        Index(j);
        U(j).address_changed = true;
        Touch(j);
        return Finish(j);
      }
      const int s = t_.FindSlotByUserId(l_.userid, n);
      if (s < 0) return access::kOther;
      Displace(static_cast<int32_t>(r));
      Index(s);
      return LogOnUnlessBlocked(s);
    }
    if (U(j).user_id == l_.userid) {
      U(j).ip_addr = st_.ip;
      Index(j);
      U(j).address_changed = true;
      Touch(j);
    } else {
      Displace(static_cast<int32_t>(r));
    }
    Index(j);
    return Finish(j);
  }
  if (l_.userid != 0) {
    const int s = t_.FindSlotByUserId(l_.userid, n);
    if (s < 0 || n >= kSlots) return access::kOther;
    Claim(n);
    if (IsSlot(r)) {
      Vacate(static_cast<int>(r));
      Displace(static_cast<int32_t>(r));
      Index(s);
      return Finish(s);
    }
    Displace(n);
    Index(s);
    return LogOnUnlessBlocked(s);
  }
  if (n >= kSlots) return access::kOther;
  Claim(n);
  if (IsSlot(r)) {
    Vacate(static_cast<int>(r));
    Displace(static_cast<int32_t>(r));
  }
  U(n).login_index = k_;
  Index(n);
  return LogOn(n);
}

int32_t Logon::ByDomain(bool allow_not_logged, bool allow_non_host) {
  if (l_.userid == 0) return access::kNeedDomainLogon;
  const int d = t_.FindSlotByUserId(l_.userid, kSlots);
  if (d < 0) return access::kOther;
  bool non_host = false;
  if (!U(d).domain_logon) {
    if (!allow_not_logged) return access::kNeedDomainLogon;
  } else if (U(d).ip_addr.view() != st_.ip) {
    if (!allow_non_host) return access::kNotDomainHost;
    non_host = true;
  }
  // The station binding once more, letter case counting this time.
  if (l_.limitpc != 0) {
    const bool ok = l_.limitpcmode == 0   ? l_.limitip.view() == st_.ip
                    : l_.limitpcmode == 1 ? st_.mac && l_.limitmac.view() == st_.mac_text
                                          : false;
    if (!ok) return access::kWrongStation;
  }
  const uint32_t r = t_.LookupSlot(st_.ip);
  if (r == static_cast<uint32_t>(d)) {
    if (U(d).ip_addr.view() != st_.ip) {
      U(d).ip_addr = st_.ip;
      SetMac(d);
      U(d).address_changed = true;
    }
    return Finish(d);
  }
  Displace(static_cast<int32_t>(r));
  if (!non_host) {
    U(d).ip_addr = st_.ip;
    SetMac(d);
    U(d).address_changed = true;
  }
  Index(d);
  if (IsSlot(r)) {
    if (!non_host) {
      U(r).ip_addr = kMovedAddress;
      U(r).mac_addr = kUnknownMac;
      U(r).address_changed = true;
      Touch(static_cast<int>(r));
    }
    HandUrl(static_cast<int>(r));
  }
  return Finish(d, /*hand_url=*/false);
}

// The station binding of a login: the address or the MAC it is bound to, letter case ignored.
bool BindingMatches(const LoginEntry& l, const Station& st) {
  if (l.limitpcmode == 0) return EqualsIgnoreCase(l.limitip.view(), st.ip);
  if (l.limitpcmode == 1) return st.mac && EqualsIgnoreCase(l.limitmac.view(), st.mac_text);
  return false;
}

}  // namespace

Station GatewayControl::StationOf(std::string_view ip) const {
  Station st;
  st.ip = std::string(ip);
  st.valid = net::ParseIPv4(ip).has_value();
  if (st.valid) st.mac = neighbours_.Lookup(ip);
  st.mac_text = st.mac ? net::FormatMacUpper(*st.mac) : std::string(kUnknownMac);
  return st;
}

int32_t GatewayControl::CheckLogon(std::string_view login, const std::optional<std::string>& digest,
                                   const Station& st, control::UrlBuffer& url) {
  const int k = CheckPassword(tables_, login, digest);
  if (k < 0) return access::kWrongLogin;
  // Only an address of the local network is a station: one from outside the local ranges (or an
  // excluded one) would take a slot, and a users row, on every call.
  if (!st.valid || !tables_.IsLocalAddress(st.ip, true)) return access::kOther;
  const LoginEntry& l = tables_.logins[static_cast<size_t>(k)];
  if (l.limitpc != 0 && !BindingMatches(l, st)) return access::kWrongStation;
  Logon logon(tables_, k, st, url);
  if (l.is_virtual != 0) return logon.Virtual();
  switch (config_.identmode) {
    case 0:
      return logon.ByAddress();
    case 1:
      return logon.ByMac();
    case 2:
      return logon.ByDomain(config_.allow_not_logged != 0, config_.allow_non_host != 0);
    default:
      return access::kOther;
  }
}

CallResult GatewayControl::AuthCheckUser(std::string_view szLogin, std::string_view szPwd,
                                         control::UrlBuffer& szURL, int32_t& nAccess,
                                         std::string_view szIpAddr) {
  szURL.fill('\0');
  nAccess = access::kOther;
  const auto digest = control::PasswordDigest(szPwd);
  {
    // Only a caller who knows a password makes the gateway look for the station (which may
    // mean asking the network for it).
    TableLock lk(tables_.Lock());
    if (CheckPassword(tables_, szLogin, digest) < 0) {
      nAccess = access::kWrongLogin;
      return CallResult::Ok;
    }
  }
  const Station st = StationOf(szIpAddr);
  TableLock lk(tables_.Lock());
  nAccess = CheckLogon(szLogin, digest, st, szURL);
  return CallResult::Ok;
}

CallResult GatewayControl::CheckIPStatus(std::string_view szIpAddr, int32_t& nStatus) {
  nStatus = control::ipstatus::kNotLoggedOn;
  if (!net::ParseIPv4(szIpAddr)) return CallResult::Ok;
  TableLock lk(tables_.Lock());
  const uint32_t r = tables_.LookupSlot(szIpAddr);
  if (r < kNoStation && tables_.users[r].online) nStatus = control::ipstatus::kLoggedOn;
  return CallResult::Ok;
}

CallResult GatewayControl::AuthLogOut(std::string_view szLogin, std::string_view szPwd,
                                      std::string_view szIpAddr, int32_t& nStatus) {
  const bool from_station = szLogin.empty() && szPwd.empty();
  const auto digest = from_station ? std::nullopt : control::PasswordDigest(szPwd);
  const bool ip_valid = net::ParseIPv4(szIpAddr).has_value();

  int s = -1;
  int32_t user = 0;
  bool read_mac = false;
  {
    TableLock lk(tables_.Lock());
    int k = -1;
    if (from_station) {
      if (!ip_valid) {
        nStatus = logout::kNotFound;
        return CallResult::Ok;
      }
      const uint32_t r = tables_.LookupSlot(szIpAddr);
      if (r < kNoStation) {
        s = static_cast<int>(r);
        const UserEntry& u = tables_.users[r];
        if (u.user_id != 0) {
          for (int i = 0; i < kLogins && !tables_.logins[static_cast<size_t>(i)].IsFree(); ++i) {
            if (tables_.logins[static_cast<size_t>(i)].userid == u.user_id) {
              k = i;
              break;
            }
          }
        } else if (u.login_index >= 0 && u.login_index < kLogins &&
                   SlotOfLogin(tables_, tables_.logins[static_cast<size_t>(u.login_index)],
                               u.login_index, s + 1) == s &&
                   !tables_.logins[static_cast<size_t>(u.login_index)].IsFree()) {
          k = u.login_index;  // a logon not yet registered: its own login
        }
      }
      if (k < 0) {
        nStatus = logout::kNotFound;
        return CallResult::Ok;
      }
    } else {
      k = CheckPassword(tables_, szLogin, digest);
      if (k < 0) {
        nStatus = logout::kWrongLogin;
        return CallResult::Ok;
      }
      s = SlotOfLogin(tables_, tables_.logins[static_cast<size_t>(k)], k, tables_.FirstFreeSlot());
      if (s < 0 || !ip_valid) {
        nStatus = logout::kNotFound;
        return CallResult::Ok;
      }
    }
    LoginEntry& l = tables_.logins[static_cast<size_t>(k)];
    UserEntry& u = tables_.users[static_cast<size_t>(s)];
    if (!u.online) {
      nStatus = logout::kNotLoggedOn;
      return CallResult::Ok;
    }
    u.online = false;
    if (l.prev_slot != -1) {
      // The address this logon took goes back to the slot it took it from, while it still
      // counts for this one. The caller's own address is left alone: a log-out sent from
      // another station must not point that station at the displaced slot.
      if (tables_.LookupSlot(l.prev_address) == static_cast<uint32_t>(s))
        tables_.SetIndexCell(l.prev_address, static_cast<uint32_t>(l.prev_slot));
      if (u.authreq && config_.identmode == 2) {
        u.ip_addr = kMovedAddress;
        u.mac_addr = kUnknownMac;
        u.address_changed = true;
      } else {
        read_mac = u.user_id > 0;  // the slot takes back the MAC of its own station
      }
      l.prev_slot = -1;
      l.prev_address = 0;
    }
    user = u.user_id;
    tables_.MirrorSlot(s);
    nStatus = logout::kLoggedOut;
  }
  if (!read_mac) return CallResult::Ok;

  // The database is read without the table lock, so the packet path does not wait for it.
  db::SessionLock sl(session_.Mutex());
  session_.BindInt(1, static_cast<uint32_t>(user));
  session_.Execute("SELECT mac_addr FROM users WHERE user_id=(?)", db::FetchFirst);
  const std::string mac = session_.LastFailed() ? std::string() : session_.ColumnText(1);
  if (mac.empty()) return CallResult::Ok;  // nothing read: the slot keeps the MAC it has
  TableLock lk(tables_.Lock());
  UserEntry& u = tables_.users[static_cast<size_t>(s)];
  if (u.user_id != user || u.online) return CallResult::Ok;  // logged on again meanwhile
  u.mac_addr = mac;
  tables_.MirrorSlot(s);
  return CallResult::Ok;
}

}  // namespace qm::gw
