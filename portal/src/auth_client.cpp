/*
 * Turns each gateway call into one status number: the gateway's answer, or 0 with an error event
 * when the call was not carried out. Since 0 is also kBadLogin or kNotLoggedOn, an unreachable
 * gateway reaches the pages as a refused login or an unknown station.
 */
#include "qm/portal/auth_client.h"

namespace qm::portal {

int AuthClient::Unreachable() {
  events_.Error(kEventGatewayUnreachable);
  return 0;
}

int AuthClient::CheckIPStatus(const std::string& ip) {
  int status = 0;
  if (!gateway_.CheckIPStatus(ip, status)) return Unreachable();
  return status;
}

int AuthClient::AuthCheckUser(const std::string& login, const std::string& pwd, std::string& url,
                              const std::string& ip) {
  // The whole buffer travels, so it goes out filled.
  url.assign(kUrlCapacity, '0');
  int access = 0;
  if (!gateway_.AuthCheckUser(login, pwd, url, access, ip)) {
    // Cleared so the pages never take the '0' filler for an address.
    url.clear();
    return Unreachable();
  }
  return access;
}

int AuthClient::GetInfo(const std::string& login, const std::string& pwd, UserInfo& info) {
  int access = 0;
  if (!gateway_.GetInfo(login, pwd, info, access)) return Unreachable();
  return access;
}

int AuthClient::AuthLogOut(const std::string& login, const std::string& pwd,
                           const std::string& ip) {
  int status = 0;
  if (!gateway_.AuthLogOut(login, pwd, ip, status)) return Unreachable();
  return status;
}

}  // namespace qm::portal
