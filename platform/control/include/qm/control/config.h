// Where the control interface listens and whom it serves: values of the settings root key, read
// by the gateway (server side) and by the console, the portal and qmctl (client side).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {
class SettingsStore;
}

namespace qm::control {

// Path of the Unix-domain socket.
inline constexpr std::string_view kSocketValue = "ControlSocket";
inline constexpr std::string_view kDefaultSocketPath = "/run/quellmark/control.sock";
// Accounts allowed to call through the socket: user names or uids, and "@group" names or gids,
// separated by commas or blanks.
inline constexpr std::string_view kAllowValue = "ControlAllow";
inline constexpr std::string_view kDefaultAllow = "root,@quellmark";
// TCP port on which UserAgent is offered to station agents; 0 or missing = not offered.
inline constexpr std::string_view kAgentPortValue = "AgentPort";
// Local IPv4 address that port is bound to; missing = every address.
inline constexpr std::string_view kAgentAddressValue = "AgentAddress";
inline constexpr std::string_view kDefaultAgentAddress = "0.0.0.0";

struct ControlSettings {
  std::string socket_path = std::string(kDefaultSocketPath);
  std::string allow = std::string(kDefaultAllow);
  uint16_t agent_port = 0;
  std::string agent_address = std::string(kDefaultAgentAddress);
  std::vector<std::string> errors;  // values that could not be used (their defaults stand)
};

// Reads the values above from the root key; missing values give the defaults.
ControlSettings ReadControlSettings(const SettingsStore& store);

// The allow-list of the socket, resolved to numbers once.
class AllowList {
 public:
  AllowList() = default;
  // Names that do not resolve (a group that is not created yet) are left out and reported in
  // *errors; they never widen the list.
  static AllowList Parse(std::string_view text, std::vector<std::string>* errors = nullptr);
  void AddUser(uid_t uid) { users_.push_back(uid); }
  void AddGroup(gid_t gid) { groups_.push_back(gid); }
  // Allowed when the uid is listed, or the primary or a supplementary group is.
  bool Allows(uid_t uid, gid_t gid, std::span<const gid_t> groups) const;
  const std::vector<uid_t>& Users() const { return users_; }
  const std::vector<gid_t>& Groups() const { return groups_; }

 private:
  std::vector<uid_t> users_;
  std::vector<gid_t> groups_;
};

}  // namespace qm::control
