// quellmarksvc: the gateway service.
#include <memory>

#include "qm/eventlog.h"
#include "qm/gw/engine.h"
#include "qm/servicehost.h"
#include "qm/settings.h"

int main(int argc, char** argv) {
  auto settings = std::make_unique<qm::SettingsStore>();
  // Declared outside both callbacks so that start and stop, which capture by reference, share it;
  // it stays empty until start runs.
  std::unique_ptr<qm::gw::Engine> engine;

  qm::ServiceDescription service;
  service.name = "quellmarksvc";
  service.display_name = "Quellmark Service";
  service.description =
      "Provides main Quellmark functionality like traffic monitoring and management";
  service.event_source = "Quellmark";
  service.started_event = qm::ServiceEvent{qm::gw::kEventEngineStarted, {}};
  service.stopped_event = qm::ServiceEvent{qm::gw::kEventServiceStopped, {}};
  // Loads the settings and logs each load error before building the engine, whose driver factory
  // makes the system driver from those same settings; the engine's own start result becomes the
  // service's.
  service.start = [&](qm::ServiceContext& ctx) {
    settings->Load();
    for (const auto& e : settings->Errors()) ctx.LogText("settings: " + e);
    engine = std::make_unique<qm::gw::Engine>(
        *settings, ctx.Log(), qm::SystemClock::Instance(),
        [&](const qm::gw::GatewayConfig&, qm::gw::RequestedUrlSink requested) {
          return qm::gw::MakeSystemDriver(*settings, std::move(requested));
        });
    return engine->Start();
  };
  service.stop = [&] {
    // The engine is checked first because start may never have got as far as creating it.
    if (engine) engine->Stop();
  };
  return qm::RunServiceHost(service, argc, argv);
}
