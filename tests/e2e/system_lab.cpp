/*
 * Runs the built gateway and portal programs as daemons in the gateway node of a NetnsLab, with
 * their settings, SQLite database and logs kept in a fresh temporary folder. It also gives tests
 * helpers to query that database, drive the control tool, fetch and connect from stations, and
 * read nftables state. The SystemLab constructor makes the folder, builds the lab, loads the
 * schema and writes settings one by one through the registry tool, stopping at the first failure.
 * StartGateway and StartPortal spawn Daemon objects and poll readiness with WaitFor. The
 * destructor stops the services before removing the lab and then the folder. Program paths come
 * from compile-time macros.
 */
#include "system_lab.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qm::e2e {

using namespace std::chrono_literals;

#ifndef QM_E2E_GATEWAY
// When the build defines none of these, every path is empty and Unavailable reports the programs
// as not built.
#define QM_E2E_GATEWAY ""
#define QM_E2E_PORTAL ""
#define QM_E2E_QMCTL ""
#define QM_E2E_QMREG ""
#define QM_E2E_BROWSER ""
#endif

std::string Programs::Gateway() {
  return QM_E2E_GATEWAY;
}
std::string Programs::Portal() {
  return QM_E2E_PORTAL;
}
std::string Programs::Qmctl() {
  return QM_E2E_QMCTL;
}
std::string Programs::Qmreg() {
  return QM_E2E_QMREG;
}
std::string Programs::Browser() {
  return QM_E2E_BROWSER;
}

namespace {

// The same port is written as AuthPort and probed by StartPortal.
constexpr uint16_t kPortalPort = 8080;

std::string SourceDir() {
  const char* src = std::getenv("QM_SOURCE_DIR");
  return src ? src : ".";
}

// Only trailing newlines, carriage returns and spaces are removed.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// A missing or unreadable file yields an empty string, so log collection never fails.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// For example, 1500 ms becomes "1.500".
std::string Seconds(std::chrono::milliseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(d.count()) / 1000.0);
  return buf;
}

}  // namespace

// The program runs under `ip netns exec` in the node, reads /dev/null, and appends both output
// streams to log_path. It is its own process group leader, so one negative-pid kill reaches all of
// it.
Daemon::Daemon(const NetnsLab& lab, const std::string& node, std::vector<std::string> argv,
               std::vector<std::string> env, const std::string& log_path) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", lab.Namespace(node)});
  // The environment of the test, with the given variables in place of any of the same name.
  std::vector<std::string> envs = env;
  // An inherited entry is dropped when a given variable has the same name followed by '='. For
  // example, a given "PATH=/x" replaces the inherited PATH. Given variables come first in the
  // final list.
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& mine : env)
      replaced |= mine.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) envs.push_back(entry);
  }
  std::vector<char*> args, envp;
  // The strings in argv and envs outlive the spawn call, so these raw pointers stay valid while it
  // runs.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // This dup runs after the log is opened on descriptor 1, so standard error goes to the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // On failure pid_ becomes -1, so Running reports false and the destructor sends no kill.
  if (::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

Daemon::~Daemon() {
  // Only an unreaped child is killed and waited for, which keeps a pid already reaped by Running
  // or Stop from being signalled.
  if (pid_ > 0 && !reaped_) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// WNOHANG polls without blocking. Any result other than 0 marks the child reaped, and the exit
// code is kept only for a normal exit, otherwise -1.
bool Daemon::Running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  reaped_ = true;
  exit_code_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return false;
}

// SIGTERM goes to the leader alone. The child is polled every 20 ms, and only past `wait` is the
// whole group killed, with -1 as the result.
int Daemon::Stop(std::chrono::milliseconds wait) {
  if (!Running()) return exit_code_;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
      exit_code_ = -1;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  return exit_code_;
}

std::string SystemLab::Unavailable() {
  // The namespace checks come first, so their reason wins over missing programs or tools.
  if (std::string why = NetnsLab::Unavailable(); !why.empty()) return why;
  for (const std::string& p :
       {Programs::Gateway(), Programs::Portal(), Programs::Qmctl(), Programs::Qmreg()}) {
    // An empty path gives "program not built: " with nothing after it.
    if (p.empty() || ::access(p.c_str(), X_OK) != 0) return "program not built: " + p;
  }
  if (!Run({"sqlite3", "-version"}, 5s).ok()) return "no sqlite3";
  if (!Run({"curl", "--version"}, 5s).ok()) return "no curl";
  return {};
}

// Each failing step stores error_ and returns, leaving later steps undone. The destructor still
// cleans up whatever was made.
SystemLab::SystemLab(int timer_seconds) : timer_seconds_(timer_seconds) {
  // mkdtemp fills in the X's of tmpl in place, which is why dir_ is taken from it afterwards.
  char tmpl[] = "/tmp/qm-e2e-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    error_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  dir_ = tmpl;
  lab_ = std::make_unique<NetnsLab>();
  if (!lab_->ok()) {
    error_ = lab_->error();
    return;
  }
  const CommandResult db =
      Run({"sqlite3", "-bail", db_path(), ".read " + SourceDir() + "/schema/sqlite.sql"}, 30s);
  if (!db.ok()) {
    error_ = "database: " + db.output;
    return;
  }
  // The 10000 ms timeout lets the services wait on a locked database rather than fail at once.
  const std::string dsn = "Driver=SQLite3;Database=" + db_path() + ";Timeout=10000";
  struct Value {
    const char* subkey;
    const char* name;
    std::string value;
    bool ip = false;
  };
  // The LAN interface comes from the lab's env output, and the control socket lives in the test
  // folder. Entries with ip set are written with the registry tool's --ip flag.
  const std::vector<Value> values = {
      {"", "bill dsn", dsn},
      {"", "NIC", lab_->Get("QM_LAN_IF")},
      {"", "timer", std::to_string(timer_seconds)},
      {"", "AuthPort", std::to_string(kPortalPort)},
      {"", "identmode", "0"},
      {"", "AuthReqNew", "0"},
      {"", "ControlMac", "0"},
      {"", "monitorprotmode", "0"},
      {"", "ResponderPort", "8081"},
      {"", "ControlSocket", socket_path()},
      {"", "ControlAllow", "root"},
      {"localip", "net0", "10.199.0.0", true},
      {"localip", "mask0", "255.255.255.0", true},
      {"DefProfile", "Mode", "0"},
      {"DefProfile", "AccPeriod", "0"},
      {"DefProfile", "TrafficLimit", "0"},
      {"DefProfile", "TimeLimit", "0"},
      {"DefProfile", "Blocked", "0"},
  };
  for (const Value& v : values) {
    if (!Set(v.subkey, v.name, v.value, v.ip)) {
      error_ = std::string("cannot write setting ") + v.name;
      return;
    }
  }
}

// Stop reaps each daemon, so the daemon destructors called by reset send no second kill. Setting
// QM_E2E_KEEP leaves the folder in place, and the error_code overload keeps a failed removal from
// throwing.
SystemLab::~SystemLab() {
  // The services first (a last accounting pass, the table removed), then the lab.
  if (portal_) portal_->Stop(5s);
  if (gateway_) gateway_->Stop(10s);
  portal_.reset();
  gateway_.reset();
  lab_.reset();
  if (!dir_.empty() && std::getenv("QM_E2E_KEEP") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool SystemLab::Set(const std::string& subkey, const std::string& name, const std::string& value,
                    bool ip) {
  // An empty subkey is written as "/".
  std::vector<std::string> argv = {Programs::Qmreg(),
                                   "--file",
                                   settings_path(),
                                   "set",
                                   subkey.empty() ? "/" : subkey,
                                   name,
                                   value};
  if (ip) argv.push_back("--ip");
  return Run(argv, 10s).ok();
}

CommandResult SystemLab::Sql(const std::string& sql) {
  // The .timeout lets sqlite3 wait while a running service holds the database lock.
  return Run({"sqlite3", "-bail", "-cmd", ".timeout 10000", db_path(), sql}, 30s);
}

std::string SystemLab::SqlValue(const std::string& sql) {
  const CommandResult r = Sql(sql);
  if (!r.ok()) return {};
  // Returns the first output line, trimmed, or "" when the command failed.
  return Trim(r.output.substr(0, r.output.find('\n')));
}

double SystemLab::SqlNumber(const std::string& sql) {
  // strtod gives 0 for empty or non-numeric text, so a failed query and a real zero look the same.
  return std::strtod(SqlValue(sql).c_str(), nullptr);
}

// Any node other than sta1 gets sta2's address and MAC. The MAC loses its colons and is
// upper-cased, so "02:aa:bb:cc:dd:01" becomes "02AABBCCDD01". `extra` is pasted in as the SET
// clause. Returns the printed id, or 0 when the command fails.
int SystemLab::AddStation(const std::string& node, const std::string& extra) {
  const std::string ip = lab_->Get(node == kSta1 ? "QM_STA1" : "QM_STA2");
  std::string mac = lab_->Get(node == kSta1 ? "QM_STA1_MAC" : "QM_STA2_MAC");
  std::erase(mac, ':');
  for (char& c : mac) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string sql =
      "INSERT INTO users (ip_addr, mac_addr, stationname, username, group_id, monitored) VALUES "
      "('" +
      ip + "', '" + mac + "', '" + node + "', '" + node + " user', 80, 1);";
  // last_insert_rowid refers to the INSERT just above, because both run in the same sqlite3
  // session.
  if (!extra.empty()) sql += "UPDATE users SET " + extra + " WHERE user_id = last_insert_rowid();";
  sql += "SELECT max(user_id) FROM users;";
  const CommandResult r = Sql(sql);
  return r.ok() ? std::atoi(r.output.c_str()) : 0;
}

std::vector<std::string> SystemLab::ServiceEnv(const std::string& events) const {
  return {"QUELLMARK_SETTINGS=" + settings_path(), "QUELLMARK_ETC=" + dir_ + "/etc",
          "QUELLMARK_EVENTLOG_FILE=" + dir_ + "/" + events, "QUELLMARK_RUN_DIR=" + run_dir()};
}

bool SystemLab::StartGateway(std::string* why) {
  // Each start writes a numbered separator into the shared log, so output from restarts can be
  // told apart.
  ++gateway_starts_;
  {
    std::ofstream log(dir_ + "/gateway.log", std::ios::app);
    log << "=== start " << gateway_starts_ << "\n";
  }
  gateway_ =
      std::make_unique<Daemon>(*lab_, kGateway, std::vector<std::string>{Programs::Gateway()},
                               ServiceEnv("gateway-events.log"), dir_ + "/gateway.log");
  // Ready when the control socket answers: the control server is the engine's last step.
  const bool up = WaitFor([&] { return !gateway_->Running() || GatewayAnswers(); }, 20s, 200ms);
  if (up && gateway_->Running()) return true;
  if (why) *why = "the gateway did not start:\n" + GatewayLog();
  return false;
}

int SystemLab::StopGateway() {
  if (!gateway_) return -1;
  // gateway_ is kept after stopping, so GatewayRunning reports false instead of failing on a null
  // pointer.
  const int code = gateway_->Stop(20s);
  return code;
}

bool SystemLab::GatewayAnswers() {
  // Only the exit status matters: qmctl succeeds with a one-second timeout only if the control
  // socket answers the query.
  return Qmctl({"--timeout", "1", "CheckIPStatus", "0.0.0.0"}).ok();
}

bool SystemLab::GatewayRunning() {
  return gateway_ && gateway_->Running();
}

std::string SystemLab::GatewayLog() const {
  // A gateway started by the process control of the console writes into the run folder.
  return "--- output\n" + ReadFile(dir_ + "/gateway.log") +
         ReadFile(run_dir() + "/quellmarksvc.log") + "--- events\n" +
         ReadFile(dir_ + "/gateway-events.log");
}

bool SystemLab::StartPortal(std::string* why) {
  portal_ = std::make_unique<Daemon>(*lab_, kGateway, std::vector<std::string>{Programs::Portal()},
                                     ServiceEnv("portal-events.log"), dir_ + "/portal.log");
  const std::string probe =
      "exec 3<>/dev/tcp/" + lab_->Get("QM_GW_LAN") + "/" + std::to_string(kPortalPort);
  const bool up = WaitFor(
      [&] { return !portal_->Running() || lab_->Shell(kGateway, probe, 2s).ok(); }, 15s, 200ms);
  if (up && portal_->Running()) return true;
  if (why) {
    *why = "the portal did not start:\n" + ReadFile(dir_ + "/portal.log") +
           ReadFile(dir_ + "/portal-events.log");
  }
  return false;
}

CommandResult SystemLab::Qmctl(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {Programs::Qmctl(), "--settings", settings_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (input.empty()) return Run(argv, 30s);
  // A password goes through standard input, as an administrator would give it.
  std::vector<std::string> shell = {"bash", "-c", "printf '%s\\n' \"$0\" | \"$@\"", input};
  shell.insert(shell.end(), argv.begin(), argv.end());
  return Run(shell, 30s);
}

CommandResult SystemLab::Get(const std::string& node, const std::string& url,
                             std::vector<std::string> extra, std::chrono::milliseconds limit) {
  // The extra curl options go before the URL. The Exec limit is five seconds longer than curl's
  // own limit, so curl ends first.
  std::vector<std::string> argv = {"curl", "-s", "--noproxy", "*", "--max-time", Seconds(limit)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  return lab_->Exec(node, argv, limit + 5s);
}

bool SystemLab::Connects(const std::string& node, uint16_t port, std::chrono::milliseconds limit) {
  // The connection goes to the upstream server's address. `timeout` bounds the attempt, and
  // success means the connection opened.
  const std::string line = "exec 3<>/dev/tcp/" + lab_->Get("QM_UP") + "/" + std::to_string(port);
  return lab_->Exec(node, {"timeout", Seconds(limit), "bash", "-c", line}, limit + 5s).ok();
}

// The file is written in 64 KiB blocks of a repeating alphabet, and each block starts again at
// 'a'. For example, 100000 bytes are one full block plus 34464 bytes. Zero bytes leaves an empty
// file. Returns the URL path of the file.
std::string SystemLab::UpstreamFile(const std::string& name, uint64_t bytes) {
  const std::string path = lab_->Get("QM_UP_WWW") + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(65536, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  for (uint64_t left = bytes; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  return "/" + name;
}

// Reads eth0's received and sent byte counts inside the node. If the read fails, parsing stops and
// the fields keep their initial values.
Traffic SystemLab::Counters(const std::string& node) {
  const CommandResult r = lab_->Shell(
      node, "cat /sys/class/net/eth0/statistics/rx_bytes /sys/class/net/eth0/statistics/tx_bytes");
  Traffic t;
  std::istringstream in(r.output);
  in >> t.rx >> t.tx;
  return t;
}

// Disables IPv6 in both stations and the gateway, and pins permanent neighbour entries both ways
// between each station and the gateway's LAN side. The && chain stops at the first failing command
// and returns false.
bool SystemLab::QuietLab() {
  const std::string no_ipv6 =
      "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1";
  bool ok = lab_->Shell(kSta1, no_ipv6).ok() && lab_->Shell(kSta2, no_ipv6).ok() &&
            lab_->Shell(kGateway, no_ipv6).ok();
  const std::string lan = lab_->Get("QM_LAN_IF");
  const std::string gw_mac =
      Trim(lab_->Exec(kGateway, {"cat", "/sys/class/net/" + lan + "/address"}).output);
  for (const char* sta : {kSta1, kSta2}) {
    const std::string key = sta == std::string(kSta1) ? "QM_STA1" : "QM_STA2";
    ok = ok &&
         lab_->Exec(sta, {"ip", "neigh", "replace", lab_->Get("QM_GW_LAN"), "lladdr", gw_mac, "dev",
                          "eth0", "nud", "permanent"})
             .ok() &&
         lab_->Exec(kGateway, {"ip", "neigh", "replace", lab_->Get(key), "lladdr",
                               lab_->Get(key + "_MAC"), "dev", lan, "nud", "permanent"})
             .ok();
  }
  return ok;
}

CommandResult SystemLab::Browse(const std::string& node, const std::vector<std::string>& steps,
                                std::chrono::seconds step_limit) {
  std::vector<std::string> argv = {"/usr/bin/python3", Programs::Browser(), "--timeout",
                                   std::to_string(step_limit.count())};
  argv.insert(argv.end(), steps.begin(), steps.end());
  // The whole run gets a step limit for each step plus two more, and 30 seconds on top. For
  // example, three steps of 10 s give 10 × 5 + 30 = 80 s.
  const auto limit = step_limit * static_cast<int>(steps.size() + 2) + 30s;
  return lab_->Exec(node, argv, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
}

// An empty string covers both a missing table and a failing nft.
std::string SystemLab::NftTable() {
  const CommandResult r = lab_->Exec(kGateway, {"nft", "list", "table", "inet", "quellmark"});
  return r.ok() ? r.output : std::string();
}

std::string SystemLab::NftSet(const std::string& name) {
  const CommandResult r = lab_->Exec(kGateway, {"nft", "list", "set", "inet", "quellmark", name});
  return r.ok() ? r.output : std::string();
}

// The check always runs at least once, even with a zero limit. The last check can begin up to one
// interval before the deadline, so a call may take slightly longer than `limit`.
bool SystemLab::WaitFor(const std::function<bool()>& check, std::chrono::milliseconds limit,
                        std::chrono::milliseconds every) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace qm::e2e
