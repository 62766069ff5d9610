/*
 * Carries PortalGateway calls to control::AuthServer. Each call opens its own AuthServer from the
 * stored options, so nothing is kept between calls. Each call copies its in/out arguments into the
 * control types and writes results back only when the call returns CallResult::Ok. A failed call
 * therefore leaves every caller argument as it was, which is what PortalGateway promises.
 */
#include "qm/portal/control_gateway.h"

#include "qm/settings.h"

namespace qm::portal {

ControlGateway ControlGateway::FromSettings(const SettingsStore& store) {
  return ControlGateway(control::ClientOptions::FromSettings(store));
}

bool ControlGateway::AuthCheckUser(const std::string& szLogin, const std::string& szPwd,
                                   std::string& szURL, int& nAccess, const std::string& szIpAddr) {
  control::AuthServer server(options_);
  control::UrlBuffer url{};
  // The caller's text seeds the buffer, since szURL is an in/out argument.
  control::SetField(url, szURL);
  // The caller's value travels in as well, through a 32-bit copy.
  int32_t access = nAccess;
  if (server.AuthCheckUser(szLogin, szPwd, url, access, szIpAddr) != control::CallResult::Ok)
    return false;
  // Written only after Ok, so on failure szURL keeps what the caller passed.
  szURL = std::string(control::FieldText(url));
  nAccess = access;
  return true;
}

bool ControlGateway::GetInfo(const std::string& szLogin, const std::string& szPwd, UserInfo& info,
                             int& nAccess) {
  control::AuthServer server(options_);
  // The reply's fields are copied one by one into 8-bit strings; the record itself is not kept.
  control::_USERINFO record = control::EmptyUserInfo();
  int32_t access = nAccess;
  if (server.GetInfo(szLogin, szPwd, record, access) != control::CallResult::Ok) return false;
  using control::FieldText;
  info.szUserName = FieldText(record.szUserName);
  info.szDomain = FieldText(record.szDomain);
  info.szIpAddr = FieldText(record.szIpAddr);
  info.szMACAddr = FieldText(record.szMACAddr);
  info.szMode = FieldText(record.szMode);
  info.szAccPeriod = FieldText(record.szAccPeriod);
  info.szTrafficLimit = FieldText(record.szTrafficLimit);
  info.szTimeLimit = FieldText(record.szTimeLimit);
  info.szAccBalance = FieldText(record.szAccBalance);
  info.szGroupTrafficLimit = FieldText(record.szGroupTrafficLimit);
  info.szTrafficLeft = FieldText(record.szTrafficLeft);
  info.szTimeLeft = FieldText(record.szTimeLeft);
  info.szTrafficUsedOverall = FieldText(record.szTrafficUsedOverall);
  info.szTrafficUsedAccPeriod = FieldText(record.szTrafficUsedAccPeriod);
  info.szTimeUsedOverall = FieldText(record.szTimeUsedOverall);
  info.szTimeUsedAccPeriod = FieldText(record.szTimeUsedAccPeriod);
  info.szPricePerMb = FieldText(record.szPricePerMb);
  // nAccess is set last, once every field of info is filled.
  nAccess = access;
  return true;
}

bool ControlGateway::CheckIPStatus(const std::string& szIpAddr, int& nStatus) {
  control::AuthServer server(options_);
  int32_t status = nStatus;
  if (server.CheckIPStatus(szIpAddr, status) != control::CallResult::Ok) return false;
  nStatus = status;
  return true;
}

bool ControlGateway::AuthLogOut(const std::string& szLogin, const std::string& szPwd,
                                const std::string& szIpAddr, int& nStatus) {
  control::AuthServer server(options_);
  int32_t status = nStatus;
  if (server.AuthLogOut(szLogin, szPwd, szIpAddr, status) != control::CallResult::Ok) return false;
  nStatus = status;
  return true;
}

}  // namespace qm::portal
