// The portal's listener and pages on a loopback port, answering from an in-process gateway that
// takes no time: what wrk measures is the portal's own cost. Runs until SIGTERM or SIGINT.
//   portal_bench_server [PORT [WEBROOT [MAX_CONNECTIONS]]]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "qm/eventlog.h"
#include "qm/portal/auth_client.h"
#include "qm/portal/listener.h"
#include "qm/portal/web_folder.h"

namespace {

using namespace qm::portal;

// A station that is not logged on, a login that always succeeds and a statistics record.
class InstantGateway : public PortalGateway {
 public:
  bool AuthCheckUser(const std::string&, const std::string&, std::string& szURL, int& nAccess,
                     const std::string&) override {
    szURL = "http://127.0.0.1/welcome";  // loopback: a browser that follows it goes nowhere
    nAccess = access::kLoggedOn;
    return true;
  }
  bool GetInfo(const std::string&, const std::string&, UserInfo& info, int& nAccess) override {
    info.szUserName = "bench";
    info.szTrafficLeft = "0.00 Mb";
    nAccess = info::kFilled;
    return true;
  }
  bool CheckIPStatus(const std::string&, int& nStatus) override {
    nStatus = ipstatus::kNotLoggedOn;
    return true;
  }
  bool AuthLogOut(const std::string&, const std::string&, const std::string&,
                  int& nStatus) override {
    nStatus = logout::kLoggedOut;
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  PortalSettings settings;
  settings.port = static_cast<uint16_t>(argc > 1 ? std::atoi(argv[1]) : 18080);
  settings.web_folder = argc > 2 ? argv[2] : QM_PORTAL_BUILD_ROOT;
  if (argc > 3) settings.max_connections = static_cast<unsigned>(std::atoi(argv[3]));

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto events = qm::OpenStderrEventLog("Portalsvc");
  auto gateway_events = qm::OpenStderrEventLog("Quellmark");
  InstantGateway gateway;
  AuthClient auth(gateway, *gateway_events);
  WebFolder web(settings.web_folder);
  const PortalContext ctx{web, auth};
  Listener listener(settings, ctx, *events);
  if (!listener.Open()) return 1;
  std::thread signals([&] {
    int sig = 0;
    sigwait(&stop, &sig);
    listener.StopListener();
  });
  std::printf("listening on %u, web folder %s\n", listener.Port(), settings.web_folder.c_str());
  std::fflush(stdout);
  const bool ok = listener.StartListener();
  signals.join();
  return ok ? 0 : 1;
}
