/*
 * Builds the HTML pages the portal answers with. Fixed pages are built once, on first call, into
 * function-local statics and returned by reference, so every request shares the same strings. The
 * pages that carry request data (the logged-on redirect and the statistics) are kept as formats:
 * their \x01 marks became "%s" and their own percent signs were doubled, and FillFormat later puts
 * HTML-escaped values into them in order. The login error pages are all Frame around the same
 * pieces: a red Alert, the intro text and Form. Those pieces keep the wording and the form fields
 * the same on every error page.
 */
#include "qm/portal/pages.h"

#include <cctype>

namespace qm::portal {

namespace {

// The answer head says only "text/html": without this a browser reads the page, and posts its
// forms, in a legacy encoding of its locale, and a password outside ASCII reaches the gateway as
// bytes no digest in logins.pwd was made from. The page's texts are UTF-8 (ASCII) already.
constexpr std::string_view kCharset =
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n";

// No doctype on purpose: every answer says text/html, and browsers take a same-origin style sheet
// of another type only on pages in quirks mode.
std::string Frame(std::string_view head, std::string_view content) {
  // 2048 bytes is room for the fixed markup around the content, so the appends below usually do
  // not reallocate.
  std::string page;
  page.reserve(2048 + content.size());
  page += "<html>\r\n<head>\r\n";
  page += kCharset;
  page += "<title>Internet authentication</title>\r\n";
  // Callers pass kNoCache, kRefreshMain, a refresh meta holding a format mark, or nothing; it goes
  // after the title and before the viewport meta.
  page += head;
  page +=
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"web\\styl_ie.css\">\r\n"
      "</head>\r\n"
      "<body>\r\n"
      "<center>\r\n"
      "<table width=\"40%\" class=\"banner\"><tr>"
      "<td class=\"logo\"><img src=\"web\\keys.gif\" alt=\"\"></td>"
      "<td><h5>Authentication server</h5></td></tr></table>\r\n"
      "<hr width=\"40%\" size=\"1\">\r\n"
      "<table width=\"40%\" class=\"content\"><tr><td>\r\n";
  page += content;
  page += "</td></tr></table>\r\n</center>\r\n</body>\r\n</html>\r\n";
  return page;
}

// kRefreshMain sends the browser to /main after 5 seconds, and ServeGet answers /main the same way
// as /.
constexpr std::string_view kNoCache = "<meta http-equiv=\"Pragma\" content=\"no-cache\">\r\n";
constexpr std::string_view kRefreshMain =
    "<meta http-equiv=\"Refresh\" content=\"5; URL=/main\">\r\n";

constexpr std::string_view kLoginIntro =
    "<p align=\"justify\">To continue surfing you must be authenticated on the server. Please "
    "provide your login name and password and then press 'Continue surfing' button.<br><br>"
    "If you would like to view your personal statistics, enter login name and password and then "
    "press 'View statistics' button. </p>\r\n";

constexpr std::string_view kButtonStyle =
    "style=\"font: 8pt Verdana; border: 2px outset; width: 150px\"";

// action, login, pwd: the order the request handling reads them in. The buttons have no name, so
// they add nothing to the body; each sets the action it stands for, so that a page brought back
// from the history never posts the action of the last button pressed.
std::string Form(std::string_view action, std::string_view first_button) {
  std::string f;
  // The form posts to the portal itself; ServePost reads the hidden action first, then login, then
  // pwd, and takes each only at that position.
  f += "<form method=\"post\" action=\"\\\" accept-charset=\"utf-8\">\r\n";
  f += "<input type=\"hidden\" name=\"action\" value=\"";
  f += action;
  f += "\">\r\n";
  f += "<table class=\"fields\">\r\n"
       "<tr><td class=\"label\">Login name:</td>"
       "<td><input type=\"text\" name=\"login\" size=\"20\" autocomplete=\"username\"></td>"
       "<td><img src=\"web\\user2.gif\" alt=\"\"></td></tr>\r\n"
       "<tr><td class=\"label\">Password:</td>"
       "<td><input type=\"password\" name=\"pwd\" size=\"20\" autocomplete=\"current-password\">"
       "</td><td><img src=\"web\\lock.gif\" alt=\"\"></td></tr>\r\n"
       "</table>\r\n"
       "<br><br>\r\n";
  f += "<input type=\"submit\" class=\"button primary\" value=\"";
  f += first_button;
  f += "\" ";
  f += kButtonStyle;
  // The first button writes the action this form was built for into the hidden field; the second
  // writes "UserInfo".
  f += " onclick=\"this.form.elements['action'].value='";
  f += action;
  f += "'\">&nbsp;&nbsp;&nbsp;";
  f += "<input type=\"submit\" class=\"button\" value=\"View statistics\" ";
  f += kButtonStyle;
  f += " onclick=\"this.form.elements['action'].value='UserInfo'\">\r\n";
  f += "</form>\r\n";
  return f;
}

std::string Alert(std::string_view message) {
  std::string a = "<p align=\"center\" class=\"alert\"><b><font color=\"red\">";
  a += message;
  a += "</font></b></p>\r\n";
  return a;
}

// Every error page of the login form: a red message, the intro and a form whose first button posts
// "auth".
std::string LoginFormPage(std::string_view message) {
  return Frame({}, Alert(message) + std::string(kLoginIntro) + Form("auth", "Continue surfing"));
}

std::string MessageContent(std::string_view picture, std::string_view text) {
  std::string m = "<table class=\"message\"><tr><td valign=\"top\" class=\"icon\"><img src=\"web\\";
  m += picture;
  m += "\" alt=\"\"></td><td align=\"justify\">";
  m += text;
  m += "</td></tr></table>\r\n";
  return m;
}

// A frame turned into a format: its own percent signs doubled, \x01 marking each "%s".
std::string AsFormat(std::string_view text) {
  std::string f;
  for (char c : text) {
    if (c == '%')
      f += "%%";
    else if (c == '\x01')
      f += "%s";
    else
      f += c;
  }
  return f;
}

std::string StatisticsFormat() {
  struct Row {
    std::string_view label;
    // Example: 5 after "IP address:" adds a 5-pixel empty row that separates it from the limits.
    int spacer_after;  // height of the empty row after it, 0 for none
  };
  // The order of these rows is the order of the "%s" slots, so it must match the 14 values
  // StatisticsPage passes, label for value.
  static constexpr Row kRows[] = {
      {"Username:", 0},
      {"Domain:", 0},
      {"IP address:", 5},
      {"Acc. period:", 0},
      {"Traffic limit:", 0},
      {"Time limit:", 5},
      {"Balance:", 0},
      {"Traffic price:", 0},
      {"Traffic left:", 0},
      {"Time left:", 20},
      {"Total traffic usage:", 0},
      {"Period traffic usage :", 0},
      {"Total time usage:", 0},
      {"Period time usage :", 0},
  };
  struct Group {
    std::string_view picture, caption, css;
  };
  // The group column is drawn on its own beside the value table; nothing ties a group to
  // particular rows.
  static constexpr Group kGroups[] = {
      {"user.gif", "General information", "g1"},
      {"limits.gif", "Your limits", "g2"},
      {"money.gif", "Your account", "g3"},
      {"book.gif", "Your Internet usage", "g4"},
  };

  std::string p;
  p += "<html>\r\n<head>\r\n";
  p += kCharset;
  p += "<title>Your personal statistics</title>\r\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
       "<link rel=\"stylesheet\" type=\"text/css\" href=\"web\\styl_ie.css\">\r\n"
       "</head>\r\n"
       "<body class=\"statspage\">\r\n"
       "<center>\r\n"
       "<table width=\"50%\" class=\"banner\"><tr>"
       "<td class=\"logo\"><img src=\"web\\stat.gif\" alt=\"\"></td>"
       "<td><h5>Your personal statistics page</h5></td></tr></table>\r\n"
       "<hr width=\"60%\" size=\"1\">\r\n"
       "<table width=\"100%\" class=\"statistics\"><tr>\r\n"
       "<td width=\"24%\" align=\"right\" valign=\"top\" class=\"groups\">\r\n";
  for (const Group& g : kGroups) {
    p += "<div class=\"group ";
    p += g.css;
    p += "\"><img src=\"web\\";
    p += g.picture;
    p += "\" alt=\"\"><br><b class=\"caption\">";
    p += g.caption;
    p += "</b></div>\r\n";
  }
  p += "</td>\r\n"
       "<td width=\"76%\" valign=\"top\">\r\n"
       "<table width=\"74%\" cellspacing=\"5\" class=\"values\">\r\n";
  for (const Row& r : kRows) {
    p += "<tr><td bgcolor=\"#f8f8f8\" class=\"name\"><b>";
    p += r.label;
    // One \x01 per row is its only format mark; the labels hold no percent sign or \x01, so each
    // row takes exactly one argument.
    p += "</b></td><td bgcolor=\"#f8f8f8\">&nbsp;&nbsp;\x01</td></tr>\r\n";
    if (r.spacer_after != 0) {
      p += "<tr class=\"spacer\"><td colspan=\"2\" height=\"";
      p += std::to_string(r.spacer_after);
      p += "\"></td></tr>\r\n";
    }
  }
  p += "</table>\r\n</td></tr></table>\r\n</center>\r\n</body>\r\n</html>\r\n";
  // The whole page passes through AsFormat, so its width="50%" attributes become 50%% and come out
  // unchanged after FillFormat.
  return AsFormat(p);
}

}  // namespace

// Built on the first call only (a function-local static, initialised once even with several
// threads) and then shared read-only by every request.
const std::string& PageLogin() {
  static const std::string page = Frame(
      kNoCache, std::string(kLoginIntro) + Form("auth", "Continue surfing") +
                    "<p class=\"aside\">If you are already logged-on and wish to log-out, click "
                    "<a href=\"/logout\">here</a></p>\r\n");
  return page;
}

const std::string& PageLoggedOn() {
  static const std::string page = Frame(
      kNoCache,
      "<p align=\"justify\">At this moment you are authenticated and logged-on. If you wish to "
      "log-out press 'Log-out' button.You need to enter login and password only if you perform "
      "log-out operation from another computer.<br><br>If you would like to view your personal "
      "statistics, enter login name and password and then press 'View statistics' button. "
      "</p>\r\n" +
          Form("logout", "Log-out"));
  return page;
}

// Sends the browser to /logout, which ServeGet answers with PageLoggedOn and its log-out form.
const std::string& PageGoLogout() {
  static const std::string page =
      "<html><head><script language=\"JavaScript\">window.location.href='/logout'</script>"
      "</head></html>";
  return page;
}

const std::string& PageLoggedOut() {
  static const std::string page = Frame(
      kRefreshMain, MessageContent("message.gif",
                                   "You successfully logged out. You will be redirected to the "
                                   "main authentication page in few seconds."));
  return page;
}

const std::string& PageNotLoggedOn() {
  static const std::string page =
      Frame(kRefreshMain, MessageContent("error.gif",
                                         "Can not log you out because you have not been logged "
                                         "on. You will be redircted to the main authentication "
                                         "page in few seconds."));
  return page;
}

// The page LoggedOnPage falls back to when the URL from the gateway does not pass IsPlainHttpUrl.
const std::string& PageLoggedOnPlain() {
  static const std::string page =
      Frame({}, MessageContent("message.gif",
                               "You are successfully logged on. You can continue your Internet "
                               "surfing"));
  return page;
}

// Two \x01 marks become two "%s": the refresh target and the bold text, which LoggedOnPage fills
// with the same escaped URL.
const std::string& PageLoggedOnRedirect() {
  static const std::string page = AsFormat(
      Frame("<meta http-equiv=\"Refresh\" content=\"5; URL=\x01\">\r\n",
            MessageContent("message.gif",
                           "You are successfully logged on. You can continue your Internet "
                           "surfing.You will be redirected to the site you wished to go earlier "
                           "- <b>\x01</b> - in few seconds")));
  return page;
}

const std::string& PageBadLogin() {
  static const std::string page = LoginFormPage("Login name or password is not valid!");
  return page;
}

// The same message as PageBadLogin, but its form posts "logout", so a second try stays a log-out.
const std::string& PageLogoutBadLogin() {
  static const std::string page =
      Frame({}, Alert("Login name or password is not valid!") + std::string(kLoginIntro) +
                    Form("logout", "Log-out"));
  return page;
}

const std::string& PageNoLogin() {
  static const std::string page = LoginFormPage("No login name specified!");
  return page;
}

const std::string& PageNotFromThisPc() {
  static const std::string page = LoginFormPage("You can not login from this PC!");
  return page;
}

const std::string& PageFirstLoginOwnPc() {
  static const std::string page = LoginFormPage("Your first login should be from your PC!");
  return page;
}

const std::string& PageDomainPc() {
  static const std::string page = LoginFormPage(
      "You should access Internet from the computer that you logged the domain from!");
  return page;
}

const std::string& PageDomainFirst() {
  static const std::string page = LoginFormPage("You must logon to domain before authentication!");
  return page;
}

const std::string& PageLimits() {
  static const std::string page =
      LoginFormPage("You have exceeded the traffic/time limits or out of money on account!");
  return page;
}

const std::string& PageGeneralError() {
  static const std::string page = LoginFormPage("General authentication error!");
  return page;
}

const std::string& PageStatsDenied() {
  static const std::string page = LoginFormPage("You are not authorized to view statistics");
  return page;
}

const std::string& PageStatistics() {
  static const std::string page = StatisticsFormat();
  return page;
}

// Rules: "%%" gives one "%", "%s" takes the next argument or nothing once they run out, extra
// arguments are dropped, and any other "%" is copied. Example: "a%%b%sc%s" with {"X"} gives
// "a%bXc". The 512 extra bytes are room for the arguments.
std::string FillFormat(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 512);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's') {
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

// Replaces the five characters that could end element text or a quoted attribute; every other
// byte, including non-ASCII, is copied as is.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsPlainHttpUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() <= kScheme.size() || url.size() > kUrlCapacity) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  const char first_host = url[kScheme.size()];
  if (first_host == '/' || first_host == '?' || first_host == '#') return false;
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
    switch (c) {
      case '"':
      case '\'':
      case '<':
      case '>':
      case '\\':
      case '`':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string LoggedOnPage(std::string_view url) {
  // The URL is checked before it is escaped and put into both the refresh meta and the text; the
  // result is a new string each time.
  if (!IsPlainHttpUrl(url)) return PageLoggedOnPlain();
  const std::string shown = HtmlEscape(url);
  return FillFormat(PageLoggedOnRedirect(), {shown, shown});
}

std::string StatisticsPage(const UserInfo& info) {
  const auto e = [](const std::string& v) { return HtmlEscape(v); };
  // Only the exact texts "0.00 Mb" and "0 min" are shown in red; any other spelling of zero is
  // escaped and shown plainly.
  const std::string traffic_left = info.szTrafficLeft == "0.00 Mb"
                                       ? std::string("<font color=\"red\">0.00 Mb</font>")
                                       : e(info.szTrafficLeft);
  const std::string time_left = info.szTimeLeft == "0 min"
                                    ? std::string("<font color=\"red\">0 min</font>")
                                    : e(info.szTimeLeft);
  return FillFormat(
      PageStatistics(),
      {e(info.szUserName), e(info.szDomain), e(info.szIpAddr), e(info.szAccPeriod),
       e(info.szTrafficLimit), e(info.szTimeLimit), e(info.szAccBalance), e(info.szPricePerMb),
       traffic_left, time_left, e(info.szTrafficUsedOverall), e(info.szTrafficUsedAccPeriod),
       e(info.szTimeUsedOverall), e(info.szTimeUsedAccPeriod)});
}

}  // namespace qm::portal
