// qm-nft-lab: drives the enforcement table and the responder from commands on standard input,
// without the rest of the gateway. For test networks, benchmarks and diagnosis; it changes the
// ruleset of the network namespace it runs in.
//
//   lan IF | responder PORT | portal PORT | unknown hold|pass | foreign hold|pass | mac on|off
//   local A.B.C.D-E.F.G.H | exclude A.B.C.D | free LO-HI | table NAME
//   start | stop | station ADDR SET [mac=aa:bb:cc:dd:ee:ff] [ports=22,25] | remove ADDR
//   list | sleep MS | quit
//
// SET is one of passing loggedon blocked domain timeblocked quarantined logon. Each command
// answers one line: "ok T0 T1" (CLOCK_MONOTONIC nanoseconds before and after it) or "error TEXT".
// The responder reports "url ADDR URL" for addresses asked for by stations that must log on.
#include <time.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "qm/netfence/nft/enforcer.h"
#include "qm/netfence/nft/responder.h"

using namespace qm::netfence::nft;

namespace {

// Guards std::cout for Say, which both the command loop and the responder's url hook call, so that
// each answer is written as one whole line.
std::mutex out_mu;

void Say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::cout << line << std::endl;
}

long long Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Scans every set index from 0 up to kStationSets and compares its SetName; a name that matches
// none gives nullopt, which the station command answers with its usage error.
std::optional<StationSet> SetByName(const std::string& name) {
  for (int i = 0; i < kStationSets; ++i)
    if (SetName(static_cast<StationSet>(i)) == name) return static_cast<StationSet>(i);
  return std::nullopt;
}

// Each %2x takes at most two hex digits and all six fields must be read, so "aa:bb:cc:dd:ee:ff"
// gives {0xaa, …, 0xff}, while "aa:bb" gives nullopt.
std::optional<Mac> ParseMac(const std::string& text) {
  Mac m{};
  unsigned v[6];
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5]) != 6)
    return std::nullopt;
  for (int i = 0; i < 6; ++i) m[static_cast<size_t>(i)] = static_cast<uint8_t>(v[i]);
  return m;
}

// The body the responder serves to a held station; it names the station's set.
std::string Page(StationSet s) {
  return "HTTP/1.1 200 OK\r\nServer: Quellmark Block Service\r\nContent-type:text/html\r\n\r\n\r\n"
         "<html><body>held: " +
         std::string(SetName(s)) + "</body></html>";
}

}  // namespace

int main() {
  Params params;
  std::unique_ptr<Enforcer> enforcer;
  std::unique_ptr<Responder> responder;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    // Blank lines and lines starting with '#' get no answer line at all, so a script must not
    // count them.
    if (cmd.empty() || cmd[0] == '#') continue;
    // Taken after the command word is read, so "ok T0 T1" brackets only the command's own work.
    const long long t0 = Now();
    std::string error;
    in >> arg;
    if (cmd == "quit") break;
    // These settings only change params; they reach the rules at the next start (construction or
    // Reconfigure) or when a station command first creates the enforcer.
    if (cmd == "lan")
      params.lan_interface = arg;
    else if (cmd == "table")
      params.table = arg;
    else if (cmd == "responder")
      params.responder_port = static_cast<uint16_t>(std::stoi(arg));
    else if (cmd == "portal")
      params.portal_port = static_cast<uint16_t>(std::stoi(arg));
    else if (cmd == "unknown")
      params.hold_unknown = arg == "hold";
    else if (cmd == "foreign")
      params.hold_foreign = arg == "hold";
    else if (cmd == "mac")
      params.hold_by_mac = arg == "on";
    else if (cmd == "exclude") {
      if (auto a = ParseIpv4(arg))
        params.excluded.push_back(*a);
      else
        error = "bad address";
    } else if (cmd == "local") {
      const size_t dash = arg.find('-');
      auto a = ParseIpv4(arg.substr(0, dash));
      auto b = dash == std::string::npos ? a : ParseIpv4(arg.substr(dash + 1));
      if (a && b)
        params.local.push_back({*a, *b});
      else
        error = "bad range";
    } else if (cmd == "free") {
      // As with local, "free 80" adds the single-port range 80-80.
      const size_t dash = arg.find('-');
      const int lo = std::stoi(arg.substr(0, dash));
      const int hi = dash == std::string::npos ? lo : std::stoi(arg.substr(dash + 1));
      params.free_ports.push_back({static_cast<uint16_t>(lo), static_cast<uint16_t>(hi)});
    } else if (cmd == "start") {
      // The first start builds the enforcer from params; a later start first reconfigures it with
      // the current params. Start is then given the stations the enforcer already holds, so
      // stations applied earlier stay in place.
      if (!enforcer) {
        auto runner = std::make_unique<LibNftRunner>();
        enforcer = std::make_unique<Enforcer>(params, std::move(runner));
      } else if (Status s = enforcer->Reconfigure(params); !s) {
        error = s.error;
      }
      if (error.empty()) {
        if (Status s = enforcer->Start(enforcer->stations()); !s) error = s.error;
      }
      // Built once only: hold_unknown and the port are fixed at creation and change only after
      // stop and another start.
      if (error.empty() && !responder) {
        Enforcer* e = enforcer.get();
        const bool hold_unknown = params.hold_unknown;
        responder = std::make_unique<Responder>(
            ResponderConfig{0, params.responder_port},
            ResponderHooks{[e, hold_unknown](Ipv4 station) {
                             // Looks the station up in a copy of the enforcer's map. An unrecorded
                             // station counts as MustLogOn when unknown stations are held, and as
                             // Passing otherwise; only held sets get a page.
                             const StationMap m = e->stations();
                             auto it = m.find(station);
                             StationSet s = it != m.end()  ? it->second.set
                                            : hold_unknown ? StationSet::MustLogOn
                                                           : StationSet::Passing;
                             return HeldAnswer{s, IsHeld(s) ? Page(s) : ""};
                           },
                           [](Ipv4 station, const std::string& url) {
                             Say("url " + FormatIpv4(station) + " " + url);
                           }});
        if (Status s = responder->Start(); !s) error = s.error;
      }
    } else if (cmd == "stop") {
      if (responder) responder->Stop();
      // Dropping the responder makes the next start build a new one from the current params.
      responder.reset();
      if (enforcer) {
        if (Status s = enforcer->Stop(); !s) error = s.error;
      }
    } else if (cmd == "station") {
      auto addr = ParseIpv4(arg);
      std::string set_name, opt;
      in >> set_name;
      auto set = SetByName(set_name);
      StationEntry entry;
      if (set) entry.set = *set;
      // Options are read to the end of the line and unknown ones are ignored. A malformed mac=
      // leaves entry.mac empty instead of failing the command.
      while (in >> opt) {
        if (opt.rfind("mac=", 0) == 0) entry.mac = ParseMac(opt.substr(4));
        if (opt.rfind("ports=", 0) == 0) {
          std::istringstream ports(opt.substr(6));
          std::string port;
          while (std::getline(ports, port, ','))
            entry.ports.push_back(static_cast<uint16_t>(std::stoi(port)));
        }
      }
      if (!addr || !set) {
        error = "usage: station ADDR SET [mac=..] [ports=..]";
      } else {
        // A station given before start creates the enforcer unstarted and applies the entry to it.
        if (!enforcer)
          enforcer = std::make_unique<Enforcer>(params, std::make_unique<LibNftRunner>());
        if (Status s = enforcer->Apply(*addr, entry); !s) error = s.error;
      }
    } else if (cmd == "remove") {
      auto addr = ParseIpv4(arg);
      if (!addr || !enforcer)
        error = "bad address or nothing started";
      else if (Status s = enforcer->Remove(std::vector<Ipv4>{*addr}); !s)
        error = s.error;
    } else if (cmd == "list") {
      // Queries through a fresh runner the table named by params.table now, which can differ from
      // the one started if table was changed since; the output goes straight to std::cout.
      LibNftRunner r;
      std::string out;
      if (!r.Query("list table inet " + params.table, out, error))
        error = "list failed: " + error;
      else
        std::cout << out;
    } else if (cmd == "sleep") {
      // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 s and 500000000 ns.
      timespec ts{std::stoi(arg) / 1000, (std::stoi(arg) % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
    } else {
      error = "unknown command " + cmd;
    }
    const long long t1 = Now();
    if (error.empty()) {
      Say("ok " + std::to_string(t0) + " " + std::to_string(t1));
    } else {
      // Replaces each newline with a space, so that an error answer stays one line.
      for (char& c : error)
        if (c == '\n') c = ' ';
      Say("error " + error);
    }
  }
  // At the end of input or on quit, the responder is stopped before the program returns.
  if (responder) responder->Stop();
  return 0;
}
