// qmctl: calls any method of the gateway's control interface, for administrators and tests.
//
//   qmctl BlockUser 12
//   qmctl AuthCheckUser alice - 192.168.1.20     (password "-" is read from standard input)
//   qmctl --tcp gw:7010 RegisterLogOn bob OFFICE ws17
//
// Prints the in/out arguments as name=value lines. Exit status: 0 the call was carried out,
// 2 usage, 3 the gateway cannot be reached, 4 the call was refused, 5 any other failure.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>

#include "qm/control/client.h"
#include "qm/control/digest.h"
#include "qm/settings.h"

namespace {

using namespace qm::control;

// Maps a call result to the exit codes listed at the top of the file: 0, then 3 for unreachable, 4
// for refused, and 5 for anything else.
int ExitCode(CallResult r) {
  if (r == CallResult::Ok) return 0;
  if (IsUnreachable(r)) return 3;
  if (r == CallResult::Refused) return 4;
  return 5;
}

// "-" stands for one line of standard input, so a password need not be on the command line.
std::string ArgOrStdin(const std::string& v) {
  if (v != "-") return v;
  std::string line;
  std::getline(std::cin, line);
  // A trailing carriage return from CRLF input is dropped so that it does not become part of the
  // password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Prints nothing on success; otherwise writes the failure to standard error and returns ExitCode's
// value. The channel's last error is shown only when the gateway could not be reached.
int Report(CallResult r, Channel& ch) {
  if (r == CallResult::Ok) return 0;
  if (IsUnreachable(r)) {
    std::cerr << "qmctl: cannot reach the gateway (" << CallResultName(r) << "): " << ch.LastError()
              << "\n";
  } else {
    std::cerr << "qmctl: call failed: " << CallResultName(r) << "\n";
  }
  return ExitCode(r);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Calls the Quellmark gateway's control interface (RemoteAdmin, AuthServer, UserAgent)"};
  // Exactly one subcommand must be given, so later code can test each parsed() flag in turn and
  // treat the final case as the only one left.
  app.require_subcommand(1);
  std::string settings_path, socket_path, tcp;
  double timeout_s = 15;
  app.add_option("--settings", settings_path,
                 "settings file (default: $QUELLMARK_SETTINGS or "
                 "/etc/quellmark/quellmark.reg)");
  app.add_option("--socket", socket_path, "control socket (default: the ControlSocket setting)");
  app.add_option("--tcp", tcp, "HOST:PORT of the agent port (UserAgent only)");
  app.add_option("--timeout", timeout_s, "seconds to wait for an answer")
      ->check(CLI::PositiveNumber);

  // These variables are shared by every subcommand; only one subcommand is parsed, so they never
  // carry two meanings at once.
  int32_t id = 0;
  std::string s1, s2, s3, url_in;
  bool have_url = false;
  const auto add = [&](const char* name, const char* what) {
    // ignore_case lets "blockuser" select BlockUser.
    return app.add_subcommand(name, what)->ignore_case();
  };
  auto* block = add("BlockUser", "RemoteAdmin: block a user in the running gateway");
  block->add_option("userid", id)->required();
  auto* unblock = add("UnBlockUser", "RemoteAdmin: unblock a user");
  unblock->add_option("userid", id)->required();
  auto* reload = add("ReloadUserConf", "RemoteAdmin: reload a user's port and time rules");
  reload->add_option("nID", id)->required();
  auto* update_login = add("UpdateLogin", "RemoteAdmin: reload one login (all when empty)");
  update_login->add_option("szLogin", s1);
  auto* update_param = add("UpdateUserParam", "RemoteAdmin: reload a user's AuthReq");
  update_param->add_option("nUserID", id)->required();
  auto* check = add("AuthCheckUser", "AuthServer: log a station on");
  check->add_option("szLogin", s1)->required();
  check->add_option("szPwd", s2, "password, or - to read it from standard input")->required();
  check->add_option("szIpAddr", s3)->required();
  check->add_option("--url", url_in, "in value of szURL (default: 254 \"0\" characters)")
      ->each([&](const std::string&) { have_url = true; });
  auto* info = add("GetInfo", "AuthServer: a login's statistics");
  info->add_option("szLogin", s1)->required();
  info->add_option("szPwd", s2, "password, or - to read it from standard input")->required();
  auto* ipstatus = add("CheckIPStatus", "AuthServer: is the station logged on");
  ipstatus->add_option("szIpAddr", s1)->required();
  auto* logout = add("AuthLogOut", "AuthServer: log out (empty login and password: the station)");
  logout->add_option("szLogin", s1)->required();
  logout->add_option("szPwd", s2, "password, or - to read it from standard input")->required();
  logout->add_option("szIpAddr", s3)->required();
  auto* logon = add("RegisterLogOn", "UserAgent: register a domain logon");
  logon->add_option("szUserName", s1)->required();
  logon->add_option("szDomain", s2)->required();
  logon->add_option("szWks", s3)->required();
  auto* digest = add("Digest", "print the stored form of a password read from standard input");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    // app.exit prints the help or the parse error; a request for help returns 0, and every other
    // parse error maps to the usage code 2.
    return rc == 0 ? 0 : 2;
  }

  // Digest is handled before settings are read or any channel is made, so it works without a
  // gateway.
  if (digest->parsed()) {
    const auto d = PasswordDigest(ArgOrStdin("-"));
    if (!d) {
      std::cerr << "qmctl: MD5 is not available\n";
      return 5;
    }
    std::cout << *d << "\n";
    return 0;
  }

  ClientOptions opts;
  // With --socket, the settings file is not read at all and every other option keeps its default.
  if (socket_path.empty()) {
    qm::SettingsStore store(settings_path.empty() ? qm::SettingsStore::DefaultPath()
                                                  : settings_path);
    store.Load();  // a missing file leaves the defaults
    opts = ClientOptions::FromSettings(store);
  } else {
    opts.socket_path = socket_path;
  }
  if (!tcp.empty()) {
    // The port is taken after the last colon. Without a colon the port stays 0 and the input fails
    // as a usage error; stoi accepts leading digits, so "gw:80x" gives port 80.
    const size_t colon = tcp.rfind(':');
    int port = 0;
    try {
      port = colon == std::string::npos ? 0 : std::stoi(tcp.substr(colon + 1));
    } catch (const std::exception&) {
      port = 0;
    }
    // --tcp is checked against RegisterLogOn here, before any call is made.
    if (port <= 0 || port > 65535 || !logon->parsed()) {
      std::cerr << "qmctl: --tcp takes HOST:PORT and serves RegisterLogOn only\n";
      return 2;
    }
    opts.tcp_host = tcp.substr(0, colon);
    opts.tcp_port = static_cast<uint16_t>(port);
  }
  // Seconds are converted to whole milliseconds, dropping any fraction: 1.5 becomes 1500.
  opts.call_timeout = std::chrono::milliseconds(static_cast<int64_t>(timeout_s * 1000));

  if (block->parsed() || unblock->parsed() || reload->parsed() || update_login->parsed() ||
      update_param->parsed()) {
    RemoteAdmin ra(opts);
    CallResult r;
    if (block->parsed())
      r = ra.BlockUser(id);
    else if (unblock->parsed())
      r = ra.UnBlockUser(id);
    else if (reload->parsed())
      r = ra.ReloadUserConf(id);
    else if (update_login->parsed())
      r = ra.UpdateLogin(s1);
    else
      r = ra.UpdateUserParam(id);
    return Report(r, ra.channel());
  }

  if (logon->parsed()) {
    UserAgent ua(opts);
    return Report(ua.RegisterLogOn(s1, s2, s3), ua.channel());
  }

  AuthServer as(opts);
  if (check->parsed()) {
    UrlBuffer url = FilledUrlBuffer();
    // Without --url, the in-value sent is the 254-digit default from FilledUrlBuffer.
    if (have_url) SetField(url, url_in);
    int32_t access = 0;
    // The password is read from standard input here, just before the call, when it was given as
    // "-".
    const CallResult r = as.AuthCheckUser(s1, ArgOrStdin(s2), url, access, s3);
    if (r == CallResult::Ok) {
      // The out-values are printed only on Ok; a failure prints only the message from Report.
      std::cout << "nAccess=" << access << "\nszURL=" << FieldText(url) << "\n";
    }
    return Report(r, as.channel());
  }
  if (info->parsed()) {
    _USERINFO ui = EmptyUserInfo();
    int32_t access = 0;
    const CallResult r = as.GetInfo(s1, ArgOrStdin(s2), ui, access);
    if (r == CallResult::Ok) {
      std::cout << "nAccess=" << access << "\n";
      const char* base = reinterpret_cast<const char*>(&ui);
      for (const UserInfoField& f : kUserInfoFields) {
        std::cout << f.name << "="
                  << std::string_view(base + f.offset, strnlen(base + f.offset, f.capacity))
                  << "\n";
      }
    }
    return Report(r, as.channel());
  }
  if (ipstatus->parsed()) {
    int32_t status = 0;
    const CallResult r = as.CheckIPStatus(s1, status);
    if (r == CallResult::Ok) std::cout << "nStatus=" << status << "\n";
    return Report(r, as.channel());
  }
  // Every other subcommand has already returned, so only AuthLogOut can reach this point.
  int32_t status = 0;
  const CallResult r = as.AuthLogOut(s1, ArgOrStdin(s2), s3, status);
  if (r == CallResult::Ok) std::cout << "nStatus=" << status << "\n";
  return Report(r, as.channel());
}
