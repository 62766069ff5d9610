// Writes every page of the portal, filled with sample values, into a folder: beside a copy of
// web/ they can be opened in a browser to judge how they look.
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "qm/portal/pages.h"

using namespace qm::portal;

// Takes exactly one argument, an existing folder, and writes one <name>.htm per entry there in
// binary mode so the page bytes reach the file unchanged.
int main(int argc, char** argv) {
  if (argc != 2) {
    // Any other argument count prints the usage line on standard error and exits with 2.
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // These sample values fill only the statistics page; each field is a ready-made display string.
  UserInfo info;
  info.szUserName = "seat-07";
  info.szDomain = "N/A";
  info.szIpAddr = "192.168.10.57";
  info.szAccPeriod = "Month";
  info.szTrafficLimit = "2048.00 Mb";
  info.szTimeLimit = "40 Hr";
  info.szAccBalance = "N/A";
  info.szPricePerMb = "N/A";
  info.szTrafficLeft = "0.00 Mb";
  info.szTimeLeft = "12 hr 5 min";
  info.szTrafficUsedOverall = "10342.117 Mb";
  info.szTrafficUsedAccPeriod = "2048.000 Mb";
  info.szTimeUsedOverall = "93 hr 12 min";
  info.szTimeUsedAccPeriod = "27 hr 55 min";

  // Each first string becomes a file name; LoggedOnPage gets a sample address so the redirecting
  // variant can be judged too.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"PageLogin", PageLogin()},
      {"PageLoggedOn", PageLoggedOn()},
      {"PageGoLogout", PageGoLogout()},
      {"PageLoggedOut", PageLoggedOut()},
      {"PageNotLoggedOn", PageNotLoggedOn()},
      {"PageLoggedOnPlain", PageLoggedOnPlain()},
      {"PageLoggedOnRedirect", LoggedOnPage("http://www.example.org/news/today.html")},
      {"PageBadLogin", PageBadLogin()},
      {"PageLogoutBadLogin", PageLogoutBadLogin()},
      {"PageNoLogin", PageNoLogin()},
      {"PageNotFromThisPc", PageNotFromThisPc()},
      {"PageFirstLoginOwnPc", PageFirstLoginOwnPc()},
      {"PageDomainPc", PageDomainPc()},
      {"PageDomainFirst", PageDomainFirst()},
      {"PageLimits", PageLimits()},
      {"PageGeneralError", PageGeneralError()},
      {"PageStatsDenied", PageStatsDenied()},
      {"PageStatistics", StatisticsPage(info)},
  };
  for (const auto& [name, text] : pages) {
    // The folder is not created: when it is missing, the first page already fails and the tool
    // exits with 1.
    std::ofstream out(std::string(argv[1]) + "/" + name + ".htm", std::ios::binary);
    out << text;
    // The stream state is checked after the write, so it catches both a failed open and a failed
    // write; pages written before the failure stay in the folder.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
