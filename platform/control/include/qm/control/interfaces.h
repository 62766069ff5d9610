// The gateway's control interface: the three classes other programs call into the running
// gateway, their methods, the fixed-size buffers they pass and the status codes they return.
//
// Every method returns a CallResult, the transport's verdict. A gateway-side implementation always
// returns CallResult::Ok and reports its outcome through its status argument (nAccess, nStatus);
// the client classes return the other codes when the call did not get through. Texts are 8-bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qm::control {

enum class CallResult : uint8_t {
  Ok = 0,
  // Answers of the server (these travel on the wire).
  Refused = 1,        // the caller is not allowed to make this call
  BadRequest = 2,     // malformed message or argument
  UnknownClass = 3,   // no such class
  UnknownMethod = 4,  // no such method in the class
  Unavailable = 5,    // the class is not offered by this server
  Busy = 6,           // too many connections
  ServerFault = 7,    // the implementation failed
  // Found by the client (never on the wire).
  Unreachable = 100,   // no gateway listening at the address
  TimedOut = 101,      // no answer within the time-out
  Disconnected = 102,  // the connection closed before the answer
  BadAnswer = 103,     // the answer was malformed
  BadArgument = 104,   // an argument cannot be sent (text too long)
};

// "Ok", "Refused", ... for messages and logs.
std::string_view CallResultName(CallResult r);
// True for the codes that mean the gateway could not be reached at all (the console's
// "not connected").
inline bool IsUnreachable(CallResult r) {
  return r == CallResult::Unreachable || r == CallResult::TimedOut || r == CallResult::Disconnected;
}

// Status codes of IAuthServer::AuthCheckUser (nAccess).
namespace access {
inline constexpr int32_t kWrongLogin = 0;    // login or password wrong
inline constexpr int32_t kLoggedOn = 1;      // logged on
inline constexpr int32_t kWrongStation = 3;  // this login may not be used from this station
inline constexpr int32_t kBindFirst = 4;  // an unbound login must first be used from a new station
inline constexpr int32_t kNotDomainHost = 5;    // not the station of the user's domain logon
inline constexpr int32_t kNeedDomainLogon = 6;  // a domain logon is needed first
inline constexpr int32_t kBlocked = 7;          // blocked (limits, credits, administrator)
inline constexpr int32_t kOther = 999;          // anything else
}  // namespace access

// Status codes of IAuthServer::GetInfo (nAccess).
namespace info {
inline constexpr int32_t kWrongLogin = 0;
inline constexpr int32_t kFilled = 1;
inline constexpr int32_t kNoStatistics = 2;  // the login has no user or may not see statistics
}  // namespace info

// Status codes of IAuthServer::CheckIPStatus (nStatus).
namespace ipstatus {
inline constexpr int32_t kNotLoggedOn = 0;
inline constexpr int32_t kLoggedOn = 1;
}  // namespace ipstatus

// Status codes of IAuthServer::AuthLogOut (nStatus).
namespace logout {
inline constexpr int32_t kWrongLogin = 0;
inline constexpr int32_t kLoggedOut = 1;
inline constexpr int32_t kNotLoggedOn = 2;
inline constexpr int32_t kNotFound = 999;  // no station or login found
}  // namespace logout

// szURL of AuthCheckUser: a 255-byte buffer holding an 8-bit text of at most 254 characters.
inline constexpr size_t kUrlBufferSize = 255;
using UrlBuffer = std::array<char, kUrlBufferSize>;

// Personal statistics of GetInfo: 17 consecutive 8-bit text fields, each ended by a NUL within
// its capacity. The layout is the one both sides share byte for byte.
struct _USERINFO {
  char szUserName[255];
  char szDomain[255];
  char szIpAddr[50];
  char szMACAddr[50];
  char szMode[255];
  char szAccPeriod[100];
  char szTrafficLimit[50];
  char szTimeLimit[50];
  char szAccBalance[50];
  char szGroupTrafficLimit[50];
  char szTrafficLeft[50];
  char szTimeLeft[50];
  char szTrafficUsedOverall[50];
  char szTrafficUsedAccPeriod[50];
  char szTimeUsedOverall[50];
  char szTimeUsedAccPeriod[50];
  char szPricePerMb[50];
};
static_assert(sizeof(_USERINFO) == 1515, "_USERINFO is 1515 bytes");
static_assert(offsetof(_USERINFO, szDomain) == 255);
static_assert(offsetof(_USERINFO, szMode) == 610);
static_assert(offsetof(_USERINFO, szAccPeriod) == 865);
static_assert(offsetof(_USERINFO, szTrafficLimit) == 965);
static_assert(offsetof(_USERINFO, szPricePerMb) == 1465);

inline constexpr size_t kUserInfoSize = sizeof(_USERINFO);
inline constexpr size_t kUserInfoFieldCount = 17;

// The fields in record order, for code that walks them (the wire check, printing).
struct UserInfoField {
  std::string_view name;
  size_t offset;
  size_t capacity;
};
extern const std::array<UserInfoField, kUserInfoFieldCount> kUserInfoFields;

// Text of a fixed field: up to its first NUL, never past its capacity.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}
inline std::string_view FieldText(const UrlBuffer& buf) {
  return std::string_view(buf.data(), strnlen(buf.data(), buf.size()));
}
// Writes text into a fixed field, cut to capacity - 1 characters, always ended by a NUL. The rest
// of the field is left as it was.
template <size_t N>
void SetField(char (&field)[N], std::string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}
inline void SetField(UrlBuffer& buf, std::string_view text) {
  const size_t n = text.size() < buf.size() - 1 ? text.size() : buf.size() - 1;
  std::memcpy(buf.data(), text.data(), n);
  buf[n] = '\0';
}
// The buffer the portal hands to AuthCheckUser: 254 "0" characters and a NUL.
UrlBuffer FilledUrlBuffer();
// An all-NUL record.
_USERINFO EmptyUserInfo();

// Class RemoteAdmin: the console tells the running gateway about changes it wrote to the database.
class IRemoteAdmin {
 public:
  virtual ~IRemoteAdmin() = default;
  virtual CallResult BlockUser(int32_t userid) = 0;
  virtual CallResult UnBlockUser(int32_t userid) = 0;
  virtual CallResult ReloadUserConf(int32_t nID) = 0;
  virtual CallResult UpdateLogin(std::string_view szLogin) = 0;
  virtual CallResult UpdateUserParam(int32_t nUserID) = 0;
};

// Class AuthServer: the portal's logon, statistics and log-out decisions.
class IAuthServer {
 public:
  virtual ~IAuthServer() = default;
  virtual CallResult AuthCheckUser(std::string_view szLogin, std::string_view szPwd,
                                   UrlBuffer& szURL, int32_t& nAccess,
                                   std::string_view szIpAddr) = 0;
  virtual CallResult GetInfo(std::string_view szLogin, std::string_view szPwd, _USERINFO& UserInfo,
                             int32_t& nAccess) = 0;
  virtual CallResult CheckIPStatus(std::string_view szIpAddr, int32_t& nStatus) = 0;
  virtual CallResult AuthLogOut(std::string_view szLogin, std::string_view szPwd,
                                std::string_view szIpAddr, int32_t& nStatus) = 0;
};

// Class UserAgent: domain logons reported by an agent on the stations.
class IUserAgent {
 public:
  virtual ~IUserAgent() = default;
  virtual CallResult RegisterLogOn(std::string_view szUserName, std::string_view szDomain,
                                   std::string_view szWks) = 0;
};

}  // namespace qm::control
