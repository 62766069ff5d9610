// The portal's pages. Fixed pages are complete texts; PageLoggedOnRedirect and PageStatistics are
// formats whose "%s" take values and whose literal percent signs are written "%%". Pictures and
// the style sheet are named relative to the web folder ("web\...").
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "qm/portal/gateway.h"

namespace qm::portal {

const std::string& PageLogin();
const std::string& PageLoggedOn();
const std::string& PageGoLogout();
const std::string& PageLoggedOut();
const std::string& PageNotLoggedOn();
const std::string& PageLoggedOnPlain();
const std::string& PageLoggedOnRedirect();  // format: refresh target, bold text
const std::string& PageBadLogin();
const std::string& PageLogoutBadLogin();
const std::string& PageNoLogin();
const std::string& PageNotFromThisPc();
const std::string& PageFirstLoginOwnPc();
const std::string& PageDomainPc();
const std::string& PageDomainFirst();
const std::string& PageLimits();
const std::string& PageGeneralError();
const std::string& PageStatsDenied();
const std::string& PageStatistics();  // format: fourteen values

// Replaces each "%s" by the next argument (missing ones by nothing) and "%%" by "%".
std::string FillFormat(std::string_view format, std::initializer_list<std::string_view> args);

// Text made safe to stand in an HTML text or a quoted attribute.
std::string HtmlEscape(std::string_view text);

// True for an "http://" address with a host and nothing that could end a quoted attribute, a
// refresh value or a script string: the only kind of address the portal sends a browser on to.
bool IsPlainHttpUrl(std::string_view url);

// The page after a successful logon: the redirect page for a plain http:// address, else the
// plain one. The address is escaped where it is shown.
std::string LoggedOnPage(std::string_view url);

// The statistics page filled from the record, every value escaped; traffic left of exactly
// "0.00 Mb" and time left of exactly "0 min" are shown in red.
std::string StatisticsPage(const UserInfo& info);

}  // namespace qm::portal
