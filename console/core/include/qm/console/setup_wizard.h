// The setup wizard (`CSetupWizardDlg1` to `CSetupWizardDlg7`) without widgets: local ranges,
// proxy and gateway addresses, monitored protocols and their ports, the identification mode, and
// Finish, which writes them in order. Nothing is written before Finish.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qm/console/context.h"
#include "qm/console/help_topics.h"
#include "qm/console/netconfig.h"

namespace qm::console {

inline constexpr std::string_view kMsgWrongRange =
    "You entered wrong IP addresses. Please enter again";
inline constexpr std::string_view kMsgWrongProxy =
    "You have entered incorrect IP address. Please enter again";
inline constexpr std::string_view kMsgSelectItem = "Please select an item to delete";
inline constexpr std::string_view kMsgEnterProtocol = "Please enter the protocol title";
inline constexpr std::string_view kMsgProtocolExists = "This protocol already exists in the list!";
inline constexpr std::string_view kMsgPortDefined = "This port is already defined";
inline constexpr std::string_view kMsgNoSuchPort = "No such port in the list";
inline constexpr std::string_view kMsgSelectProtocol = "Please select protocol";
inline constexpr std::string_view kMsgEnterPort = "Please enter port to add";
inline constexpr std::string_view kMsgWizardPortRange =
    "Please enter an integer between 1 and 65535.";

enum WizardProtocolState : int {
  kProtoUnchanged = 0,  // stored and monitored
  kProtoAdded = 1,      // added in this run
  kProtoTakenOff = 2,   // taken off the monitored list
  kProtoPortsChanged = 3,
  kProtoMonitorAgain = 4,
  kProtoNotMonitored = 5,  // stored, not monitored
};

struct WizardProtocol {
  std::string name;
  std::vector<int> ports;
  int id = 0;
  int state = kProtoUnchanged;
  // What happened before its latest state, so that Finish stores both: monitored again, then
  // its ports changed (state 3), or its ports changed, then taken off or monitored again.
  bool monitor_again = false;
  bool ports_changed = false;
};

class SetupWizardModel {
 public:
  static constexpr int kPages = 7;
  static constexpr size_t kMaxProtocols = 100;
  static constexpr size_t kMaxPorts = 100;
  static constexpr size_t kProtocolNameMax = 254;
  static constexpr size_t kPortFieldMax = 9;

  // Page captions (the window's title) and help topics, pages 1 to 7.
  static std::string_view Caption(int page);
  static int HelpTopic(int page) {
    return page >= 1 && page <= kPages ? help::kWizardPages[static_cast<size_t>(page - 1)]
                                       : help::kContents;
  }

  explicit SetupWizardModel(AppContext& ctx);

  // Opening: the protocols and their ports, then every page's stored values.
  void Load();

  // ---- Local IP Addresses ----
  const std::vector<IpRange>& Ranges() const { return ranges_; }
  // Both fields are cleared after a true.
  bool AddRange(const AddressField& net, const AddressField& mask);
  void DeleteRange(std::optional<size_t> row);
  bool RangeAddEnabled() const { return ranges_.size() < kRangePlaces; }

  // ---- Proxy and gateway ----
  bool use_proxy = false;
  const std::vector<uint32_t>& Proxies() const { return proxies_; }
  bool AddProxy(const AddressField& address);
  void DeleteProxy(std::optional<size_t> row);

  // ---- Monitored protocols ----
  int monitor_mode = 0;
  bool ProtocolControlsEnabled() const { return monitor_mode == 2 || monitor_mode == 3; }
  // The list: names of the protocols whose state is neither 2 nor 5, alphabetically.
  std::vector<std::string> MonitoredList() const;
  // "Add" with the field's text: true when the field is to be cleared.
  bool AddProtocol(std::string_view name);
  // "Delete" with the selected name, if any.
  void DeleteProtocol(std::optional<std::string> name);
  // Next from the protocols page skips "TCP/IP ports" in modes 0 and 1.
  bool SkipsPorts() const { return monitor_mode == 0 || monitor_mode == 1; }

  // ---- TCP/IP ports ----
  struct PortRow {
    size_t protocol = 0;  // index in the table
    std::string name, ports;
  };
  std::vector<PortRow> PortRows() const;
  // "Add"/"Delete" with the field's text and the selected row, if any; true when the field is
  // to be cleared.
  bool AddPort(std::string_view text, std::optional<size_t> row);
  bool DeletePort(std::string_view text, std::optional<size_t> row);

  // ---- User binds ----
  int identmode = 0;

  // Finish: the settings and the protocol rows, in order.
  void Finish();

  const std::vector<WizardProtocol>& Table() const { return table_; }
  bool ProtocolsChanged() const { return protocols_changed_; }

 private:
  std::optional<size_t> Find(std::string_view name) const;
  void Tell(std::string_view text);

  AppContext& ctx_;
  std::vector<IpRange> ranges_;
  std::vector<uint32_t> proxies_;
  std::vector<WizardProtocol> table_;
  bool protocols_changed_ = false;
};

}  // namespace qm::console
