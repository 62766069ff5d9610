// What the portal asks of the gateway service: the four IAuthServer calls it uses, with their
// parameters and status codes. The portal sees the gateway only through this interface, so its
// pages are tested against a fake and the real client is a thin adapter.
#pragma once

#include <string>

namespace qm::portal {

// The displayable fields of _USERINFO, in record order, as 8-bit texts.
struct UserInfo {
  std::string szUserName;
  std::string szDomain;
  std::string szIpAddr;
  std::string szMACAddr;
  std::string szMode;
  std::string szAccPeriod;
  std::string szTrafficLimit;
  std::string szTimeLimit;
  std::string szAccBalance;
  std::string szGroupTrafficLimit;
  std::string szTrafficLeft;
  std::string szTimeLeft;
  std::string szTrafficUsedOverall;
  std::string szTrafficUsedAccPeriod;
  std::string szTimeUsedOverall;
  std::string szTimeUsedAccPeriod;
  std::string szPricePerMb;
};

// nAccess of AuthCheckUser.
namespace access {
inline constexpr int kBadLogin = 0;
inline constexpr int kLoggedOn = 1;
inline constexpr int kNotFromThisPc = 3;
inline constexpr int kFirstLoginOwnPc = 4;
inline constexpr int kDomainPc = 5;
inline constexpr int kDomainFirst = 6;
inline constexpr int kLimits = 7;
inline constexpr int kGeneralError = 999;
}  // namespace access

// nAccess of GetInfo.
namespace info {
inline constexpr int kBadLogin = 0;
inline constexpr int kFilled = 1;
inline constexpr int kStatsDenied = 2;
}  // namespace info

// nStatus of CheckIPStatus.
namespace ipstatus {
inline constexpr int kNotLoggedOn = 0;
inline constexpr int kLoggedOn = 1;
}  // namespace ipstatus

// nStatus of AuthLogOut.
namespace logout {
inline constexpr int kBadLogin = 0;
inline constexpr int kLoggedOut = 1;
inline constexpr int kNotLoggedOn = 2;
inline constexpr int kGeneralError = 999;
}  // namespace logout

// The room szURL has: 254 characters and the NUL.
inline constexpr size_t kUrlCapacity = 254;

// Each call returns false when the gateway cannot be reached; the status arguments are then
// whatever they were. In/out arguments carry what the caller put in.
class PortalGateway {
 public:
  virtual ~PortalGateway() = default;
  virtual bool AuthCheckUser(const std::string& szLogin, const std::string& szPwd,
                             std::string& szURL, int& nAccess, const std::string& szIpAddr) = 0;
  virtual bool GetInfo(const std::string& szLogin, const std::string& szPwd, UserInfo& info,
                       int& nAccess) = 0;
  virtual bool CheckIPStatus(const std::string& szIpAddr, int& nStatus) = 0;
  virtual bool AuthLogOut(const std::string& szLogin, const std::string& szPwd,
                          const std::string& szIpAddr, int& nStatus) = 0;
};

}  // namespace qm::portal
