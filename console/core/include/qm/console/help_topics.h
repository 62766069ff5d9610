// The console's help topics: every number a window opens with F1 or its Help button. Each has
// the page resources/help/<number>.html, linked from the contents (index.html, topic 0). Windows
// take their number from here, so that this table is the whole list.
#pragma once

#include <array>
#include <string_view>

namespace qm::console::help {

inline constexpr int kContents = 0;  // Help > Online help, the toolbar's help, F1 in the window
// The connect dialog and the purge dialog share one page.
inline constexpr int kConnect = 9;
inline constexpr int kPurge = 9;
inline constexpr int kService = 10;

inline constexpr int kOptionsGeneral = 40;
inline constexpr int kOptionsNetwork = 13;
inline constexpr int kOptionsAdapter = 50;
inline constexpr int kOptionsTariff = 12;
inline constexpr int kOptionsProtocols = 23;
inline constexpr int kOptionsBind = 28;
inline constexpr int kOptionsAuthentication = 60;
inline constexpr int kOptionsProfile = 70;

inline constexpr int kUserGeneral = 20;
inline constexpr int kUserAccess = 18;
inline constexpr int kUserLimits = 25;
inline constexpr int kUserTime = 27;
inline constexpr int kUserProtocols = 26;

inline constexpr int kGroupGeneral = 17;
inline constexpr int kGroupAccess = 14;
inline constexpr int kGroupLimits = 24;

inline constexpr int kReports = 21;

// The setup wizard's pages 1 to 7.
inline constexpr std::array<int, 7> kWizardPages = {29, 30, 31, 32, 33, 34, 35};

struct Topic {
  int number;
  std::string_view title;  // the heading of its page
};

// Every topic above with the heading its page carries, in the contents' order.
inline constexpr auto kTopics = std::to_array<Topic>({
    {kContents, "Quellmark Administrator"},
    {kConnect, "Try to reconnect?"},
    {kService, "Service control"},
    {kOptionsGeneral, "Options: General"},
    {kOptionsNetwork, "Options: Network"},
    {kOptionsAdapter, "Options: Adapter selection"},
    {kOptionsTariff, "Options: Tariff"},
    {kOptionsProtocols, "Options: Protocols"},
    {kOptionsBind, "Options: Bind"},
    {kOptionsAuthentication, "Options: Authentication"},
    {kOptionsProfile, "Options: Default user profile"},
    {kUserGeneral, "User properties: General"},
    {kUserAccess, "User properties: Access"},
    {kUserLimits, "User properties: Limits"},
    {kUserTime, "User properties: Time"},
    {kUserProtocols, "User properties: Protocols"},
    {kGroupGeneral, "Group's properties: General"},
    {kGroupAccess, "Group's properties: Access"},
    {kGroupLimits, "Group's properties: Limits"},
    {kReports, "Reports"},
    {kWizardPages[0], "Setup wizard"},
    {kWizardPages[1], "Setup wizard: Local IP Addresses"},
    {kWizardPages[2], "Setup wizard: Proxy and gateway"},
    {kWizardPages[3], "Setup wizard: Monitored protocols"},
    {kWizardPages[4], "Setup wizard: TCP/IP ports"},
    {kWizardPages[5], "Setup wizard: User binds"},
    {kWizardPages[6], "Setup wizard: Finish"},
});

}  // namespace qm::console::help
