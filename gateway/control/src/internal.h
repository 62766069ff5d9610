// Pieces shared by the control methods' sources.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qm/control/digest.h"
#include "qm/gw/control.h"

namespace qm::gw {

namespace control_detail {

// The station a call is about: its address as given and its MAC as the neighbour table knows it.
struct Station {
  std::string ip;
  bool valid = false;  // ip is a dotted IPv4 address
  std::optional<net::MacAddress> mac;
  std::string mac_text;  // upper-case digits, or kUnknownMac when the MAC is not known
};

// Compared against when no login row was found, so that an unknown login costs what a wrong
// password does.
inline const std::string kNoDigest(32, ' ');

// Row of the login (exact), searched up to the first free row; -1 when none.
inline int FindLogin(const GatewayTables& t, std::string_view login) {
  for (int k = 0; k < kLogins; ++k) {
    const LoginEntry& l = t.logins[static_cast<size_t>(k)];
    if (l.IsFree()) break;
    if (l.login.view() == login) return k;
  }
  return -1;
}

// Checks a login and password; the row, or -1 when either is wrong.
inline int CheckPassword(const GatewayTables& t, std::string_view login,
                         const std::optional<std::string>& digest) {
  const int k = FindLogin(t, login);
  if (k < 0) {
    (void)control::DigestEquals(digest, kNoDigest);
    return -1;
  }
  return control::DigestEquals(digest, t.logins[static_cast<size_t>(k)].pwd.view()) ? k : -1;
}

// The slot a login is logged on with. A bound login's is its user's slot. An unbound login
// (userid 0) has no user to search by: user id 0 marks every station not yet registered, so its
// slot is the new one its own logon made (login_index k, a guest slot or one on line).
inline int SlotOfLogin(const GatewayTables& t, const LoginEntry& l, int k, int limit) {
  if (l.userid != 0) return t.FindSlotByUserId(l.userid, limit);
  if (limit > kSlots) limit = kSlots;
  for (int s = 0; s < limit; ++s) {
    const UserEntry& u = t.users[static_cast<size_t>(s)];
    if (u.user_id == 0 && u.login_index == k && (u.guest_login || u.online)) return s;
  }
  return -1;
}

}  // namespace control_detail
}  // namespace qm::gw
