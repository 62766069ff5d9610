// The Options dialog (`CAdministratorOptions`) without widgets: its eight pages' data, each
// page's buttons and checks, and the OK that validates every page and then writes the settings
// and the protocol rows in their order. It calls nothing on the gateway: the service reads the
// new values at its next start.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/console/adapters.h"
#include "qm/console/context.h"
#include "qm/console/netconfig.h"

namespace qm::console {

inline constexpr std::string_view kMsgTimerRange = "Please enter integer value between 5 and 3600";
inline constexpr std::string_view kMsgEnterInteger = "Please enter an integer.";
inline constexpr std::string_view kMsgEnterNumber = "Please enter a number.";
inline constexpr std::string_view kMsgPortRange = "Please enter an integer between 1 and 65535.";
inline constexpr std::string_view kMsgBadRange =
    "You entered incorrect IP addresses and/or subnet mask";
inline constexpr std::string_view kMsgRangeDefined =
    "You have already defined this range of IP addresses";
inline constexpr std::string_view kMsgSelectToDelete = "Select an item to delete";
inline constexpr std::string_view kMsgEnterIp = "Enter IP address please";
inline constexpr std::string_view kMsgAlreadyExcluded = "This IP address has been already excluded";
inline constexpr std::string_view kMsgOtherCard =
    "You are about to bind Quellmark service to another network card. Continue?";
inline constexpr std::string_view kMsgSelectControl =
    "Please select what you wish to control - traffic, time or both";
inline constexpr std::string_view kMsgEnterSymbol = "Enter the currency symbol please";
inline constexpr std::string_view kMsgDeleteBase = "You can not delete base currency";
inline constexpr std::string_view kMsgSelectEdit = "Select currency to edit";
inline constexpr std::string_view kMsgEditBase = "You can not edit base currency";
inline constexpr std::string_view kMsgSelectSet = "Select currency to set";
inline constexpr std::string_view kMsgProtocolListed = "This protocol is already in the list!";
inline constexpr std::string_view kMsgPortListed = "This port is already in list!";
inline constexpr std::string_view kMsgNoProtocolTicked =
    "You have not selected any protocol. Quellmark will not track any traffic with this setup. "
    "Would you like to continue?";
inline constexpr std::string_view kAdapterError = "Error!";

// "IP-Address " + address + " is already in the active database. ..."
std::string ExcludedInUseQuestion(std::string_view address);

enum OptionsPage : int {
  kPageGeneral = 0,
  kPageNetwork,
  kPageAdapter,
  kPageTariff,
  kPageProtocols,
  kPageBind,
  kPageAuth,
  kPageProfile,
  kOptionsPages
};

struct OptionsPageInfo {
  std::string_view entry;  // the list's text
  int help_topic;
};
// In the list's order.
const std::array<OptionsPageInfo, kOptionsPages>& OptionsPagesInfo();

inline constexpr size_t kMaxExcluded = 10;
// The portal's port when "AuthPort" is missing.
inline constexpr long kDefaultAuthPort = 8080;
inline constexpr size_t kMaxProtocols = 100;
inline constexpr size_t kMaxPorts = 100;
inline constexpr size_t kMaxAdapters = 20;

struct OptionsPort {
  int number = 0;
  int id = 0;  // 0 for one added in this dialog
};

struct OptionsProtocol {
  std::string name;
  int id = 0;  // 0 for one added in this dialog
  bool monitored = true;
  std::vector<OptionsPort> ports;
};

struct Currency {
  std::string name;    // at most 10 characters
  std::string symbol;  // at most 3, upper case
  double rate = 1;
};

// "Add currency" (also for "Properties..."): the three fields as typed.
struct CurrencyDialog {
  static constexpr std::string_view kTitle = "Add currency";
  static constexpr size_t kSymbolMax = 3, kTitleMax = 10;
  std::string symbol, title, rate{"1"};
  // The checks on OK; nullopt (after the message) keeps the dialog open.
  std::optional<Currency> Ok(Prompter& prompter) const;
};

class OptionsModel {
 public:
  static constexpr std::string_view kTitle = "Options";

  // `adapters` is the machine's list of network cards (ListAdapters()).
  OptionsModel(AppContext& ctx, std::vector<Adapter> adapters);

  // Opening: every page's values from the settings, the protocols from the database.
  void Load();
  AppContext& Context() { return ctx_; }

  // ---- General ----
  std::string timer;

  // ---- Network ----
  struct RangeRow {
    size_t slot = 0;
    std::string number, net, mask;  // "N" is the 1-based row number
  };
  std::vector<RangeRow> RangeRows() const;
  // "Add IP addresses range": false (after its message) keeps the dialog open.
  bool AddRange(const AddressField& net, const AddressField& mask);
  // "Remove" with the selected row, if any.
  void RemoveRange(std::optional<size_t> row);
  bool RangeRemoveEnabled() const { return !RangeRows().empty(); }
  const std::vector<uint32_t>& Excluded() const { return excluded_; }
  // Excluded "Add...": true when the address was appended (the field is then cleared).
  bool AddExcluded(const AddressField& address);
  void RemoveExcluded(std::optional<size_t> index);
  bool ExcludedAddEnabled() const { return excluded_.size() < kMaxExcluded; }
  bool ExcludedRemoveEnabled() const { return !excluded_.empty(); }

  // ---- Adapter selection ----
  // "Current adapter:" ("Error!" for a stored text longer than 1023 characters).
  std::string CurrentAdapterText() const;
  // "Bind to IP address:": the first IPv4 address of the card whose name is the stored text.
  std::string BindAddress() const;
  const std::vector<Adapter>& Adapters() const { return adapters_; }
  std::optional<size_t> chosen_adapter;

  // ---- Tariff ----
  std::string price;  // "Current tariff"
  struct CurrencyRow {
    std::string name, symbol, rate;
  };
  std::vector<CurrencyRow> CurrencyRows() const;
  // The read-only "Currency" field.
  std::string CurrencyInUse() const;
  int CurUse() const { return curuse_; }
  bool CurrencyAddEnabled() const { return !second_; }
  void AddCurrency(const Currency& c);
  void RemoveCurrency(std::optional<size_t> row);
  // "Properties...": the dialog's fields for the selected row, or nullopt after a refusal.
  std::optional<CurrencyDialog> EditCurrency(std::optional<size_t> row);
  void ReplaceCurrency(const Currency& c);
  void SetCurrency(std::optional<size_t> row);

  // ---- Protocols ----
  const std::vector<OptionsProtocol>& Protocols() const { return protocols_; }
  std::optional<size_t> selected_protocol;
  // "Ports for " and the selected protocol's name.
  std::string PortsLabel() const;
  // "Add protocol": true when appended.
  bool AddProtocol(std::string_view name);
  void RemoveProtocol();
  // "Add port" on the selected protocol, with the field's text.
  bool AddPort(std::string_view text);
  void RemovePort(std::optional<size_t> port_index);
  int monitor_mode = 0;

  // "Monitored protocols", working on a copy until its OK.
  class MonitoredDialog {
   public:
    static constexpr std::string_view kTitle = "Monitored protocols";
    explicit MonitoredDialog(OptionsModel& options);
    struct Row {
      bool ticked = false;
      std::string protocol, ports;
    };
    std::vector<Row> rows;
    int mode = 0;
    bool ListEnabled() const { return mode == 2 || mode == 3; }
    // False keeps the dialog open (No to the question).
    bool Ok();

   private:
    OptionsModel& options_;
  };

  // ---- Bind ----
  int identmode = 0;
  bool control_mac = false;
  bool ControlMacEnabled() const { return identmode == 0; }

  // ---- Authentication ----
  std::string auth_port;
  bool auth_req_new = false, allow_not_logged = false, allow_non_host = false;

  // ---- Default user profile ----
  enum ProfileKind : int { kNoControl = 0, kCorporate = 1, kProvider = 2 };
  int profile_kind = kNoControl;
  bool traffic_control = false, time_control = false;
  int acc_period = 1;  // 1 Day, 2 Month
  std::string traffic_limit, time_limit;
  bool blocked = false;
  bool ProfileLimitsEnabled() const { return profile_kind != kNoControl; }
  bool ProfileBoxesEnabled() const { return profile_kind == kCorporate; }

  // OK: every page's checks in their order. On a refusal (its message told) the page to show is
  // returned and nothing is written; otherwise everything is saved in order and nullopt returned.
  std::optional<int> Ok();
  // Whether the save removed user rows of an excluded address (the main window then refreshes).
  bool UsersRemoved() const { return users_removed_; }

 private:
  void LoadProtocols();
  void Save();
  void SaveProtocols();
  int ProfileMode() const;

  AppContext& ctx_;
  std::vector<Adapter> adapters_;
  std::array<std::optional<IpRange>, kRangePlaces> slots_{};
  std::vector<uint32_t> excluded_;
  size_t exclude_places_ = kMaxExcluded;
  std::string nic_;
  std::optional<Currency> second_;
  int curuse_ = 0;
  std::vector<OptionsProtocol> protocols_;
  std::vector<int> deleted_protocols_, deleted_ports_;
  // Parsed by the checks of OK.
  long timer_value_ = 0, auth_port_value_ = 0;
  double price_value_ = 0;
  std::string new_nic_;
  bool users_removed_ = false;
};

}  // namespace qm::console
