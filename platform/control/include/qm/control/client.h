// The client classes the console, the portal and station agents use to call the running gateway.
// Each object keeps its own connection, made on Connect() or on the first call and made again
// when the gateway closed it in between. A method returns CallResult::Ok when the call was
// carried out (its outcome is in the status argument); any other code says why it was not:
// IsUnreachable() codes mean the gateway could not be reached at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qm/control/config.h"
#include "qm/control/interfaces.h"
#include "qm/control/wire.h"

namespace qm {
class SettingsStore;
}

namespace qm::control {

struct ClientOptions {
  std::string socket_path = std::string(kDefaultSocketPath);
  // When set, the call goes to this host and TCP port instead (UserAgent on the agent port).
  std::string tcp_host;
  uint16_t tcp_port = 0;
  std::chrono::milliseconds connect_timeout{3000};
  // Time for one call from sending the request to the whole answer.
  std::chrono::milliseconds call_timeout{15000};

  // The socket path of the settings.
  static ClientOptions FromSettings(const SettingsStore& store);
};

// One connection to the gateway; calls on it are serialised.
class Channel {
 public:
  explicit Channel(ClientOptions options);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Connects now (the console's "create instance"); Ok or Unreachable/TimedOut.
  CallResult Connect();
  void Close();
  // Sends req and reads its answer into *ans (ans->status is Ok on success).
  CallResult Call(const Request& req, Answer* ans);
  const ClientOptions& Options() const { return opts_; }
  // errno-style text of the last transport failure, for messages.
  std::string LastError() const;

 private:
  CallResult ConnectLocked();
  bool StillOpenLocked() const;

  ClientOptions opts_;
  mutable std::mutex mu_;
  int fd_ = -1;
  std::string last_error_;
};

class RemoteAdmin final : public IRemoteAdmin {
 public:
  explicit RemoteAdmin(ClientOptions options = {}) : ch_(std::move(options)) {}
  CallResult Connect() { return ch_.Connect(); }
  Channel& channel() { return ch_; }

  CallResult BlockUser(int32_t userid) override;
  CallResult UnBlockUser(int32_t userid) override;
  CallResult ReloadUserConf(int32_t nID) override;
  CallResult UpdateLogin(std::string_view szLogin) override;
  CallResult UpdateUserParam(int32_t nUserID) override;

 private:
  Channel ch_;
};

class AuthServer final : public IAuthServer {
 public:
  explicit AuthServer(ClientOptions options = {}) : ch_(std::move(options)) {}
  CallResult Connect() { return ch_.Connect(); }
  Channel& channel() { return ch_; }

  // The in/out arguments keep their values unless the call returns Ok.
  CallResult AuthCheckUser(std::string_view szLogin, std::string_view szPwd, UrlBuffer& szURL,
                           int32_t& nAccess, std::string_view szIpAddr) override;
  CallResult GetInfo(std::string_view szLogin, std::string_view szPwd, _USERINFO& UserInfo,
                     int32_t& nAccess) override;
  CallResult CheckIPStatus(std::string_view szIpAddr, int32_t& nStatus) override;
  CallResult AuthLogOut(std::string_view szLogin, std::string_view szPwd, std::string_view szIpAddr,
                        int32_t& nStatus) override;

 private:
  Channel ch_;
};

class UserAgent final : public IUserAgent {
 public:
  explicit UserAgent(ClientOptions options = {}) : ch_(std::move(options)) {}
  CallResult Connect() { return ch_.Connect(); }
  Channel& channel() { return ch_; }

  CallResult RegisterLogOn(std::string_view szUserName, std::string_view szDomain,
                           std::string_view szWks) override;

 private:
  Channel ch_;
};

}  // namespace qm::control
