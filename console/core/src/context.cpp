/*
 * Sets up the console's shared context. It reads the database account from stored credentials and
 * the data source and port from settings. It opens the database connection and creates the control
 * link to the gateway service, which is made only when that service runs.
 */
#include "qm/console/context.h"

#include "qm/control/client.h"
#include "qm/db/credentials.h"

namespace qm::console {

// An empty factory and one that returns null both leave no remote, report an error and mark the
// link disconnected.
bool GatewayLink::Create(Prompter& prompter) {
  remote_ = factory_ ? factory_() : nullptr;
  if (!remote_) {
    prompter.Tell(kMsgCouldNotCreate, kCaption, PromptIcon::Error);
    connected_ = false;
    return false;
  }
  connected_ = true;
  return true;
}

// Does nothing while no remote exists; the id is cast to the signed type the remote takes.
void GatewayLink::LinkBlocker::BlockUser(uint32_t user) {
  if (auto* r = link_.Remote()) r->BlockUser(static_cast<int32_t>(user));
}

void GatewayLink::LinkBlocker::UnBlockUser(uint32_t user) {
  if (auto* r = link_.Remote()) r->UnBlockUser(static_cast<int32_t>(user));
}

DbAccount AccountFromCredentials(const std::string& dir, std::string* error) {
  DbAccount a;
  db::Credentials creds;
  std::string why;
  if (!db::LoadCredentials(kCredentialsProgram, creds, why, dir)) {
    if (error) *error = why;
    return a;
  }
  if (!creds.user.empty()) {
    a.user = std::move(creds.user);
    a.password = std::move(creds.password);
  }
  return a;
}

// A data source passed in wins over the stored one and is cut to 254 characters. A missing source
// is reported, but Connect is still tried. The link is marked disconnected first, so it stays that
// way while the service is not running.
void AppContext::LoadConsoleSettings(const DbAccount& account, std::string_view data_source) {
  settings_.Load();
  std::string dsn(data_source);
  if (dsn.empty()) dsn = settings_.GetText("", "bill dsn").value_or("");
  if (dsn.size() > 254) dsn.resize(254);
  if (auto port = settings_.GetText("", "port"))
    console_port_ = static_cast<int>(LeadingNumber(*port));
  if (dsn.empty()) prompter_.Tell(kMsgRegistryError, kCaption, PromptIcon::Error);
  dsn_ = dsn;
  if (!db_.Connect(dsn, account.user, account.password))
    prompter_.Tell(kMsgDbFailed, kCaption, PromptIcon::Error);

  service_running_ = services_.Query(kServiceName) == ServiceState::Running;
  link_.SetConnected(false);
  if (service_running_ && !link_.Create(prompter_))
    prompter_.Tell(kMsgCannotConnect, kCaption, PromptIcon::Error);
}

void AppContext::Close() {
  db_.Disconnect();
}

GatewayLink::Factory SocketLinkFactory(const SettingsStore& settings) {
  control::ClientOptions options = control::ClientOptions::FromSettings(settings);
  // The options are captured by value, so each call builds and connects a fresh client; a failed
  // connect returns null, which Create reports.
  return [options]() -> std::unique_ptr<control::IRemoteAdmin> {
    auto admin = std::make_unique<control::RemoteAdmin>(options);
    if (admin->Connect() != control::CallResult::Ok) return nullptr;
    return admin;
  };
}

}  // namespace qm::console
