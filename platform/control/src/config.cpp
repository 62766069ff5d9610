/*
 * Turns the control settings into checked values: the socket path, the raw allow-list text, the
 * agent port and the agent IPv4 address. A malformed value produces an error message instead of
 * the value. AllowList::Parse splits the allow-list into user and group ids, resolving names
 * through the system user and group databases. Allows matches a caller's uid, primary gid and
 * supplementary groups against those ids.
 */
#include "qm/control/config.h"

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "qm/settings.h"

namespace qm::control {

namespace {

// Accepts only a whole decimal number that fits uint32_t: "1000" gives 1000, while "", "10x" and
// "-1" give nullopt.
std::optional<uint32_t> ParseId(std::string_view s) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::vector<char> NssBuffer(int name) {
  // sysconf returns -1 when the system sets no limit; 16384 is used then.
  long n = sysconf(name);
  return std::vector<char>(n > 0 ? static_cast<size_t>(n) : 16384);
}

std::optional<uid_t> LookupUser(const std::string& name) {
  std::vector<char> buf = NssBuffer(_SC_GETPW_R_SIZE_MAX);
  passwd pw{}, *res = nullptr;
  // ERANGE means the buffer was too small, so it is doubled and the lookup retried. Not found
  // leaves res null, which becomes nullopt.
  while (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (!res) return std::nullopt;
  return res->pw_uid;
}

std::optional<gid_t> LookupGroup(const std::string& name) {
  std::vector<char> buf = NssBuffer(_SC_GETGR_R_SIZE_MAX);
  group gr{}, *res = nullptr;
  while (getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &res) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (!res) return std::nullopt;
  return res->gr_gid;
}

}  // namespace

// Tokens are separated by commas, spaces or tabs, and the empty tokens left by repeated separators
// are skipped. A leading @ marks a group. A name is read as a numeric id first and looked up by
// name only when it is not one. For example, "admin, @wheel 1001" gives users {uid of admin, 1001}
// and groups {gid of wheel}. An unknown name is reported in *errors, when given, and left out.
AllowList AllowList::Parse(std::string_view text, std::vector<std::string>* errors) {
  AllowList list;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of(", \t", pos);
    const std::string_view tok = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (tok.empty()) continue;
    const bool is_group = tok.front() == '@';
    const std::string name(is_group ? tok.substr(1) : tok);
    std::optional<uint32_t> id = ParseId(name);
    // A lone "@" leaves an empty name. It is neither numeric nor looked up, so it is reported as
    // unknown group ''.
    if (!id && !name.empty()) {
      if (is_group) {
        if (auto g = LookupGroup(name)) id = *g;
      } else if (auto u = LookupUser(name)) {
        id = *u;
      }
    }
    if (!id) {
      if (errors)
        errors->push_back(std::string("unknown ") + (is_group ? "group" : "user") + " '" + name +
                          "' in the control allow-list");
      continue;
    }
    if (is_group) {
      list.groups_.push_back(static_cast<gid_t>(*id));
    } else {
      list.users_.push_back(static_cast<uid_t>(*id));
    }
  }
  return list;
}

// A caller passes when its uid is listed, or when any listed group is its primary gid or one of
// its supplementary groups. An empty list allows nobody.
bool AllowList::Allows(uid_t uid, gid_t gid, std::span<const gid_t> groups) const {
  if (std::find(users_.begin(), users_.end(), uid) != users_.end()) return true;
  for (gid_t g : groups_) {
    if (g == gid || std::find(groups.begin(), groups.end(), g) != groups.end()) return true;
  }
  return false;
}

// A missing value keeps the ControlSettings default, and an empty socket path or agent address
// counts as missing. The 108 limit is the size of a Linux sun_path, which must also hold the NUL.
ControlSettings ReadControlSettings(const SettingsStore& store) {
  ControlSettings s;
  if (auto v = store.GetText("", kSocketValue); v && !v->empty()) {
    if (v->front() == '/' && v->size() < 108) {
      s.socket_path = *v;
    } else {
      s.errors.push_back("\"" + std::string(kSocketValue) +
                         "\" must be an absolute path shorter than 108 characters");
    }
  }
  if (auto v = store.GetText("", kAllowValue)) s.allow = *v;
  // Presence is checked separately, so an explicit 0 is stored. A port of 0 turns the agent port
  // off in ServerOptions::FromSettings.
  if (store.Get("", kAgentPortValue)) {
    const uint32_t port = store.GetNumber("", kAgentPortValue);
    if (port <= 65535) {
      s.agent_port = static_cast<uint16_t>(port);
    } else {
      s.errors.push_back("\"" + std::string(kAgentPortValue) + "\" is not a port number");
    }
  }
  if (auto v = store.GetText("", kAgentAddressValue); v && !v->empty()) {
    in_addr a{};
    if (inet_pton(AF_INET, v->c_str(), &a) == 1) {
      s.agent_address = *v;
    } else {
      s.errors.push_back("\"" + std::string(kAgentAddressValue) + "\" is not an IPv4 address");
    }
  }
  return s;
}

}  // namespace qm::control
