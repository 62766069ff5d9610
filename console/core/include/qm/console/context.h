// The console's application context: what every window of `administrator` works on. One per
// process, made by main() (or a test) and handed to each model; no window connects, disconnects
// or reads global state of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qm/clock.h"
#include "qm/control/interfaces.h"
#include "qm/db/periods.h"
#include "qm/db/session.h"
#include "qm/pacer.h"
#include "qm/prompter.h"
#include "qm/service_control.h"
#include "qm/settings.h"

namespace qm::console {

inline constexpr std::string_view kServiceName = "quellmarksvc";
inline constexpr std::string_view kCaption = "Quellmark Administrator";
inline constexpr std::string_view kShortCaption = "Quellmark";
inline constexpr std::string_view kDefaultDbUser = "system";
// Credentials file of the console's database account (qmdbcred).
inline constexpr const char* kCredentialsProgram = "administrator";

inline constexpr std::string_view kMsgRegistryError =
    "Registry error detected. Please reinstall the software";
inline constexpr std::string_view kMsgDbFailed =
    "Failed connecting to the database. Please check the database options";
inline constexpr std::string_view kMsgCouldNotCreate = "Could not create instance";
inline constexpr std::string_view kMsgCannotConnect = "Cannot connect to Quellmark server";

// The link to the running gateway: its RemoteAdmin object, made by a factory, and whether the
// console counts as connected. Stopping the service only clears the flag; the object stays, as
// the next Create replaces it.
class GatewayLink {
 public:
  // Returns the gateway's object, or null when it cannot be made (gateway not reachable).
  using Factory = std::function<std::unique_ptr<control::IRemoteAdmin>()>;
  explicit GatewayLink(Factory factory) : factory_(std::move(factory)) {}

  // The console's create operation: false (after "Could not create instance") when it fails.
  bool Create(Prompter& prompter);
  bool Connected() const { return connected_; }
  void SetConnected(bool connected) { connected_ = connected && remote_ != nullptr; }
  // Null while not connected: callers then write the database only.
  control::IRemoteAdmin* Remote() const { return connected_ ? remote_.get() : nullptr; }
  // The block helpers' way in (null while not connected).
  db::RemoteBlocker* Blocker() { return connected_ ? &blocker_ : nullptr; }

 private:
  class LinkBlocker final : public db::RemoteBlocker {
   public:
    explicit LinkBlocker(GatewayLink& link) : link_(link) {}
    void BlockUser(uint32_t user) override;
    void UnBlockUser(uint32_t user) override;

   private:
    GatewayLink& link_;
  };

  Factory factory_;
  std::unique_ptr<control::IRemoteAdmin> remote_;
  bool connected_ = false;
  LinkBlocker blocker_{*this};
};

struct DbAccount {
  std::string user{kDefaultDbUser};
  std::string password;
};

// The console's database account from its credentials file, else "system" without a password.
// A file that cannot be used is named in `error`.
DbAccount AccountFromCredentials(const std::string& dir, std::string* error = nullptr);

class AppContext {
 public:
  AppContext(SettingsStore& settings, db::DbSession& db, GatewayLink& link,
             ServiceControl& services, Prompter& prompter, Pacer& pacer, const Clock& clock)
      : settings_(settings),
        db_(db),
        link_(link),
        services_(services),
        prompter_(prompter),
        pacer_(pacer),
        clock_(clock) {}

  // Start-up step 3: data source, database session, service state, link. `data_source`, when
  // not empty, stands instead of "bill dsn" (command line, tests).
  void LoadConsoleSettings(const DbAccount& account, std::string_view data_source = {});
  // Closing the main window ends the session.
  void Close();

  SettingsStore& Settings() { return settings_; }
  db::DbSession& Db() { return db_; }
  GatewayLink& Link() { return link_; }
  ServiceControl& Services() { return services_; }
  Prompter& Prompts() { return prompter_; }
  Pacer& Pace() { return pacer_; }
  const Clock& Time() const { return clock_; }

  bool ServiceRunning() const { return service_running_; }
  void SetServiceRunning(bool running) { service_running_ = running; }
  bool Connected() const { return link_.Connected(); }
  int ConsolePort() const { return console_port_; }
  const std::string& DataSource() const { return dsn_; }

  // The block helpers bound to the gateway while connected.
  db::ConsolePeriods Periods() {
    db::ConsolePeriods p(db_, clock_);
    p.SetRemote(link_.Blocker());
    return p;
  }

 private:
  SettingsStore& settings_;
  db::DbSession& db_;
  GatewayLink& link_;
  ServiceControl& services_;
  Prompter& prompter_;
  Pacer& pacer_;
  const Clock& clock_;
  bool service_running_ = false;
  int console_port_ = 700;
  std::string dsn_;
};

// The production factory: a RemoteAdmin on the control socket of the settings, connected now.
GatewayLink::Factory SocketLinkFactory(const SettingsStore& settings);

}  // namespace qm::console
