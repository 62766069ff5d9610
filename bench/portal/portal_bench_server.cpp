// The portal's listener and pages on a loopback port, answering from a gateway that takes no time
// to decide: what wrk measures is the portal's own cost. With "control" the questions go over the
// real control interface (a control server in this process, one connection per question, as
// Portalsvc asks the gateway); without it they are plain calls. Runs until SIGTERM or SIGINT.
//   portal_bench_server [PORT [WEBROOT [MAX_CONNECTIONS [control]]]]
#include <signal.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "qm/eventlog.h"
#include "qm/portal/auth_client.h"
#include "qm/portal/listener.h"
#include "qm/portal/web_folder.h"

#if QM_PORTAL_HAVE_CONTROL
#include "qm/control/server.h"
#include "qm/portal/control_gateway.h"
#endif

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

#if QM_PORTAL_HAVE_CONTROL
// The same answers on the gateway's side of the control interface.
class InstantAuthServer : public qm::control::IAuthServer {
 public:
  qm::control::CallResult AuthCheckUser(std::string_view, std::string_view,
                                        qm::control::UrlBuffer& szURL, int32_t& nAccess,
                                        std::string_view) override {
    qm::control::SetField(szURL, "http://127.0.0.1/welcome");
    nAccess = access::kLoggedOn;
    return qm::control::CallResult::Ok;
  }
  qm::control::CallResult GetInfo(std::string_view, std::string_view, qm::control::_USERINFO& info,
                                  int32_t& nAccess) override {
    qm::control::SetField(info.szUserName, "bench");
    nAccess = info::kFilled;
    return qm::control::CallResult::Ok;
  }
  qm::control::CallResult CheckIPStatus(std::string_view, int32_t& nStatus) override {
    nStatus = ipstatus::kNotLoggedOn;
    return qm::control::CallResult::Ok;
  }
  qm::control::CallResult AuthLogOut(std::string_view, std::string_view, std::string_view,
                                     int32_t& nStatus) override {
    nStatus = logout::kLoggedOut;
    return qm::control::CallResult::Ok;
  }
};
#endif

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
  std::unique_ptr<PortalGateway> gateway = std::make_unique<InstantGateway>();
#if QM_PORTAL_HAVE_CONTROL
  InstantAuthServer auth_server;
  std::unique_ptr<qm::control::ControlServer> control;
  if (argc > 4 && std::string(argv[4]) == "control") {
    qm::control::ServerOptions options;
    options.socket_path = "/tmp/portal-bench-" + std::to_string(::getpid()) + ".sock";
    options.allow.AddUser(::getuid());
    control = std::make_unique<qm::control::ControlServer>(options, *gateway_events);
    control->Register(auth_server);
    if (!control->Start()) return 1;
    qm::control::ClientOptions client;
    client.socket_path = options.socket_path;
    gateway = std::make_unique<ControlGateway>(client);
  }
#endif
  AuthClient auth(*gateway, *gateway_events);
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
#if QM_PORTAL_HAVE_CONTROL
  if (control) control->Stop();
#endif
  return ok ? 0 : 1;
}
