// Portalsvc: the authentication portal service.
#include <memory>
#include <string>
#include <thread>

#include "qm/eventlog.h"
#include "qm/portal/auth_client.h"
#include "qm/portal/listener.h"
#include "qm/portal/request.h"
#include "qm/portal/web_folder.h"
#include "qm/servicehost.h"
#include "qm/settings.h"

#if QM_PORTAL_HAVE_CONTROL
#include "qm/portal/control_gateway.h"
#endif

namespace {

using namespace qm::portal;

#if !QM_PORTAL_HAVE_CONTROL
// A build without the control client cannot reach any gateway; every question is answered as the
// gateway being away.
class NoGateway : public PortalGateway {
 public:
  bool AuthCheckUser(const std::string&, const std::string&, std::string&, int&,
                     const std::string&) override {
    return false;
  }
  bool GetInfo(const std::string&, const std::string&, UserInfo&, int&) override { return false; }
  bool CheckIPStatus(const std::string&, int&) override { return false; }
  bool AuthLogOut(const std::string&, const std::string&, const std::string&, int&) override {
    return false;
  }
};
#endif

// Everything that lives from Start to Stop.
struct Portal {
  // Members are destroyed in reverse order, so the listener goes before the context, web folder,
  // auth client and gateway it holds references to.
  std::unique_ptr<qm::EventLog> gateway_events;  // source "Quellmark"
  std::unique_ptr<PortalGateway> gateway;
  std::unique_ptr<AuthClient> auth;
  std::unique_ptr<WebFolder> web;
  std::unique_ptr<PortalContext> ctx;
  std::unique_ptr<Listener> listener;
  std::thread thread;
};

Portal portal;

bool Start(qm::ServiceContext& host) {
  qm::SettingsStore store;
  store.Load();
  PortalSettings settings = LoadPortalSettings(store);
  // An empty folder setting falls back to the default; a port of 0 instead refuses to start.
  if (settings.web_folder.empty()) settings.web_folder = DefaultWebFolder();
  if (settings.port == 0) {
    host.Log().Error(0, "Can not listen: \"authport\" gives port 0");
    return false;
  }

  portal.gateway_events = qm::OpenEventLog("Quellmark");
#if QM_PORTAL_HAVE_CONTROL
  portal.gateway = std::make_unique<ControlGateway>(ControlGateway::FromSettings(store));
#else
  portal.gateway = std::make_unique<NoGateway>();
#endif
  // AuthClient is given the gateway and the event log by reference, so both are created before it.
  portal.auth = std::make_unique<AuthClient>(*portal.gateway, *portal.gateway_events);
  portal.web = std::make_unique<WebFolder>(settings.web_folder);
  if (!portal.web->IsOpen())
    host.Log().Report(0, qm::EventType::Warning,
                      "Can not open the web folder " + settings.web_folder +
                          "; pages are served without their pictures");
  // The listener receives the context by reference, so the context has to stay in portal as long
  // as the listener does.
  portal.ctx = std::make_unique<PortalContext>(PortalContext{*portal.web, *portal.auth});
  portal.listener = std::make_unique<Listener>(settings, *portal.ctx, host.Log());
  // A port that cannot be bound ends the start, so that the service manager sees the failure.
  if (!portal.listener->Open()) return false;
  // The listener runs on its own thread so that Start can return to the host; if it fails later,
  // it asks the host to stop with the start-failure code.
  portal.thread = std::thread([&host] {
    if (!portal.listener->StartListener()) host.RequestStop(qm::kExitStartFailed);
  });
  return true;
}

void Stop() {
  // The listener is stopped before the join so that the thread can finish; only then is the
  // listener destroyed.
  if (portal.listener) portal.listener->StopListener();
  if (portal.thread.joinable()) portal.thread.join();
  portal.listener.reset();
}

}  // namespace

// Fills in the service description and hands control to RunServiceHost with Start and Stop as its
// callbacks.
int main(int argc, char** argv) {
  qm::ServiceDescription service;
  service.name = "Portalsvc";
  service.display_name = "Quellmark Authentication Service";
  service.description =
      "Provides user authentication functionality. Requires Quellmark Service running.";
  service.event_source = "Portalsvc";
  service.started_event = qm::ServiceEvent{0, "Service started"};
  service.stopped_event = qm::ServiceEvent{0, "Service stopped"};
  service.start = Start;
  service.stop = Stop;
  return qm::RunServiceHost(service, argc, argv);
}
