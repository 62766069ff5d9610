// The portal's side of IAuthServer: one call per question, status arguments starting at 0, and an
// error entry (0xC0000013 under "Quellmark") when the gateway cannot be reached, which then reads
// as status 0.
#pragma once

#include <cstdint>
#include <string>

#include "qm/eventlog.h"
#include "qm/portal/gateway.h"

namespace qm::portal {

inline constexpr uint32_t kEventGatewayUnreachable = 0xC0000013;

class AuthClient {
 public:
  // `events` writes under the source "Quellmark".
  AuthClient(PortalGateway& gateway, EventLog& events) : gateway_(gateway), events_(events) {}

  int CheckIPStatus(const std::string& ip);
  // url receives the address the station first asked for (may be empty or "http://").
  int AuthCheckUser(const std::string& login, const std::string& pwd, std::string& url,
                    const std::string& ip);
  int GetInfo(const std::string& login, const std::string& pwd, UserInfo& info);
  int AuthLogOut(const std::string& login, const std::string& pwd, const std::string& ip);

 private:
  int Unreachable();

  PortalGateway& gateway_;
  EventLog& events_;
};

}  // namespace qm::portal
