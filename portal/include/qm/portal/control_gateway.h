// The portal's questions carried to the running gateway over the control interface: one
// AuthServer connection per call, as the portal made one instance per question.
#pragma once

#include "qm/control/client.h"
#include "qm/portal/gateway.h"

namespace qm {
class SettingsStore;
}

namespace qm::portal {

class ControlGateway : public PortalGateway {
 public:
  explicit ControlGateway(control::ClientOptions options) : options_(std::move(options)) {}
  static ControlGateway FromSettings(const SettingsStore& store);

  // Any call that is not carried out (gateway away, caller refused, argument too long) reads as
  // "cannot be reached".
  bool AuthCheckUser(const std::string& szLogin, const std::string& szPwd, std::string& szURL,
                     int& nAccess, const std::string& szIpAddr) override;
  bool GetInfo(const std::string& szLogin, const std::string& szPwd, UserInfo& info,
               int& nAccess) override;
  bool CheckIPStatus(const std::string& szIpAddr, int& nStatus) override;
  bool AuthLogOut(const std::string& szLogin, const std::string& szPwd, const std::string& szIpAddr,
                  int& nStatus) override;

 private:
  control::ClientOptions options_;
};

}  // namespace qm::portal
