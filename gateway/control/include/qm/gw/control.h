// The gateway's side of the control interface: what the console (RemoteAdmin), the portal
// (AuthServer) and station agents (UserAgent) may ask of the running gateway. Every method works
// on the shared tables and the gateway's database session, announces each changed slot and
// index cell to the packet driver, and reports its outcome through its status argument.
//
//   GatewayControl control(session, tables, config, settings, clock, neighbours, resolver);
//   auto server = StartControlServer(control, settings, events);   // listening
//   ...
//   server->Stop();                                                // before `control` goes
//
// Calls arrive on several server threads at once and while the engine threads run. A method that
// needs the database takes the session lock before the table lock; none holds the table lock
// while it waits for the database or the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qm/clock.h"
#include "qm/control/interfaces.h"
#include "qm/control/server.h"
#include "qm/db/session.h"
#include "qm/eventlog.h"
#include "qm/gw/config.h"
#include "qm/gw/tables.h"
#include "qm/net/neighbour.h"
#include "qm/settings.h"

namespace qm::gw {

namespace control_detail {
struct Station;
}

struct ControlOptions {
  // ReloadUserConf waits this long before it reads, so that the console's writes are in.
  std::chrono::milliseconds reload_settle{750};
};

class GatewayControl final : public control::IRemoteAdmin,
                             public control::IAuthServer,
                             public control::IUserAgent {
 public:
  // Everything is borrowed and must outlive the object (and the server it is registered with).
  // `settings` is the store the engine loaded; its file is read again for the price of a Mb.
  GatewayControl(db::DbSession& session, GatewayTables& tables, const GatewayConfig& config,
                 const SettingsStore& settings, const Clock& clock,
                 const net::NeighbourTable& neighbours, const control::HostResolver& resolver,
                 ControlOptions options = {});

  // IRemoteAdmin
  control::CallResult BlockUser(int32_t userid) override;
  control::CallResult UnBlockUser(int32_t userid) override;
  control::CallResult ReloadUserConf(int32_t nID) override;
  control::CallResult UpdateLogin(std::string_view szLogin) override;
  // The user's slot takes its AuthReq; a user the console has removed is forgotten (its
  // station counts as new again), so nothing more is written under its id.
  control::CallResult UpdateUserParam(int32_t nUserID) override;

  // IAuthServer
  control::CallResult AuthCheckUser(std::string_view szLogin, std::string_view szPwd,
                                    control::UrlBuffer& szURL, int32_t& nAccess,
                                    std::string_view szIpAddr) override;
  control::CallResult GetInfo(std::string_view szLogin, std::string_view szPwd,
                              control::_USERINFO& UserInfo, int32_t& nAccess) override;
  control::CallResult CheckIPStatus(std::string_view szIpAddr, int32_t& nStatus) override;
  control::CallResult AuthLogOut(std::string_view szLogin, std::string_view szPwd,
                                 std::string_view szIpAddr, int32_t& nStatus) override;

  // IUserAgent
  control::CallResult RegisterLogOn(std::string_view szUserName, std::string_view szDomain,
                                    std::string_view szWks) override;

 private:
  control_detail::Station StationOf(std::string_view ip) const;
  int32_t CheckLogon(std::string_view login, const std::optional<std::string>& digest,
                     const control_detail::Station& st, control::UrlBuffer& url);
  double PriceNow() const;
  // True only when the database answered and holds no users row of `user` (session locked).
  bool UserRemoved(int32_t user);
  void ForgetUser(int32_t user);

  db::DbSession& session_;
  GatewayTables& tables_;
  const GatewayConfig& config_;
  const SettingsStore& settings_;
  const Clock& clock_;
  const net::NeighbourTable& neighbours_;
  const control::HostResolver& resolver_;
  ControlOptions options_;
};

// The on-line time form of GetInfo: below one hour "%d min", else "%d hr %d min" (whole hours
// and whole minutes, cut).
std::string TimeForm(double hours);

// Reads the control settings (socket, allow-list, agent port), registers `control` for the three
// classes and starts listening. Settings that cannot be used are reported as warnings and their
// defaults stand. Null when the server cannot listen (the server logged it; *error says why).
std::unique_ptr<control::ControlServer> StartControlServer(
    GatewayControl& control, const SettingsStore& settings, EventLog& events,
    std::string* error = nullptr, std::shared_ptr<const control::HostResolver> resolver = nullptr);

}  // namespace qm::gw
