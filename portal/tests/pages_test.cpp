// The page texts, the formats and what the portal inserts into them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "qm/portal/pages.h"

namespace qm::portal {
namespace {

// Counts occurrences by stepping one character past each hit, so overlapping matches count too:
// Count("aaa", "aa") gives 2.
size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Pins both the exact markup and its length, so any change to the redirect script fails here.
TEST(Pages, GoLogoutIsTheBare95CharacterScript) {
  EXPECT_EQ(PageGoLogout(),
            "<html><head><script language=\"JavaScript\">window.location.href='/logout'</script>"
            "</head></html>");
  EXPECT_EQ(PageGoLogout().size(), 95u);
}

// Every framed page: its title, style sheet and banner, its own texts, and the meta elements it
// alone carries.
TEST(Pages, FramedPagesCarryTheirTexts) {
  // Shared by PageLogin, PageBadLogin and PageLogoutBadLogin; the trailing space is part of the
  // expected text.
  const std::string intro =
      "To continue surfing you must be authenticated on the server. Please provide your login "
      "name and password and then press 'Continue surfing' button.<br><br>If you would like to "
      "view your personal statistics, enter login name and password and then press 'View "
      "statistics' button. ";
  struct Case {
    const char* name;
    // The page functions return references, since their addresses are taken in the next test, so
    // binding here copies nothing.
    const std::string& page;
    std::vector<std::string> texts;
    bool no_cache;
    const char* refresh;  // content of the Refresh meta element, or nullptr
    const char* form;     // value of the hidden action field, or nullptr
  };
  const Case cases[] = {
      {"PageLogin",
       PageLogin(),
       {intro,
        "If you are already logged-on and wish to log-out, click <a href=\"/logout\">here</a>",
        "value=\"Continue surfing\""},
       true,
       nullptr,
       "auth"},
      {"PageLoggedOn",
       PageLoggedOn(),
       {"At this moment you are authenticated and logged-on. If you wish to log-out press "
        "'Log-out' button.You need to enter login and password only if you perform log-out "
        "operation from another computer.<br><br>If you would like to view your personal "
        "statistics, enter login name and password and then press 'View statistics' button. ",
        "value=\"Log-out\""},
       true,
       nullptr,
       "logout"},
      {"PageLoggedOut",
       PageLoggedOut(),
       {"web\\message.gif",
        "You successfully logged out. You will be redirected to the main "
        "authentication page in few seconds."},
       false,
       "5; URL=/main",
       nullptr},
      {"PageNotLoggedOn",
       PageNotLoggedOn(),
       {"web\\error.gif",
        "Can not log you out because you have not been logged on. You will be "
        "redircted to the main authentication page in few seconds."},
       false,
       "5; URL=/main",
       nullptr},
      {"PageLoggedOnPlain",
       PageLoggedOnPlain(),
       {"web\\message.gif",
        "You are successfully logged on. You can continue your Internet surfing<"},
       false,
       nullptr,
       nullptr},
      {"PageBadLogin",
       PageBadLogin(),
       {"Login name or password is not valid!", intro},
       false,
       nullptr,
       "auth"},
      {"PageLogoutBadLogin",
       PageLogoutBadLogin(),
       {"Login name or password is not valid!", intro, "value=\"Log-out\""},
       false,
       nullptr,
       "logout"},
      {"PageNoLogin", PageNoLogin(), {"No login name specified!"}, false, nullptr, "auth"},
      {"PageNotFromThisPc",
       PageNotFromThisPc(),
       {"You can not login from this PC!"},
       false,
       nullptr,
       "auth"},
      {"PageFirstLoginOwnPc",
       PageFirstLoginOwnPc(),
       {"Your first login should be from your PC!"},
       false,
       nullptr,
       "auth"},
      {"PageDomainPc",
       PageDomainPc(),
       {"You should access Internet from the computer that you logged the domain from!"},
       false,
       nullptr,
       "auth"},
      {"PageDomainFirst",
       PageDomainFirst(),
       {"You must logon to domain before authentication!"},
       false,
       nullptr,
       "auth"},
      {"PageLimits",
       PageLimits(),
       {"You have exceeded the traffic/time limits or out of money on account!"},
       false,
       nullptr,
       "auth"},
      {"PageGeneralError",
       PageGeneralError(),
       {"General authentication error!"},
       false,
       nullptr,
       "auth"},
      {"PageStatsDenied",
       PageStatsDenied(),
       {"You are not authorized to view statistics"},
       false,
       nullptr,
       "auth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& p = c.page;
    // The parts common to every framed page: title, style sheet, key picture and banner heading.
    EXPECT_NE(p.find("<title>Internet authentication</title>"), std::string::npos);
    EXPECT_NE(p.find("href=\"web\\styl_ie.css\""), std::string::npos);
    EXPECT_NE(p.find("<img src=\"web\\keys.gif\""), std::string::npos);
    EXPECT_NE(p.find("<h5>Authentication server</h5>"), std::string::npos);
    EXPECT_EQ(p.find("<!DOCTYPE"), std::string::npos);  // quirks mode: see the page frame
    for (const std::string& t : c.texts) EXPECT_NE(p.find(t), std::string::npos) << t;
    EXPECT_EQ(p.find("http-equiv=\"Pragma\"") != std::string::npos, c.no_cache);
    if (c.refresh) {
      EXPECT_NE(p.find(std::string("http-equiv=\"Refresh\" content=\"") + c.refresh + "\""),
                std::string::npos);
    } else {
      // A page without a refresh value must not mention Refresh anywhere.
      EXPECT_EQ(p.find("Refresh"), std::string::npos);
    }
    if (c.form) {
      // The body a browser sends is exactly action, login, pwd: three named fields in that order.
      const size_t action = p.find(std::string("name=\"action\" value=\"") + c.form + "\"");
      const size_t login = p.find("name=\"login\"");
      const size_t pwd = p.find("name=\"pwd\"");
      ASSERT_NE(action, std::string::npos);
      EXPECT_LT(action, login);
      EXPECT_LT(login, pwd);
      EXPECT_EQ(Count(p, "\" name=\""), 3u);  // named fields; the meta element aside
      // Pins the form's action attribute to a single backslash, as written in the page text.
      EXPECT_NE(p.find("action=\"\\\""), std::string::npos);
      EXPECT_NE(p.find("value=\"View statistics\""), std::string::npos);
      // The View statistics button switches the action to UserInfo, the value the gateway test
      // posts to get the statistics page.
      EXPECT_NE(p.find("value='UserInfo'"), std::string::npos);
      EXPECT_NE(p.find("web\\user2.gif"), std::string::npos);
      EXPECT_NE(p.find("web\\lock.gif"), std::string::npos);
    }
  }
}

// The head says only text/html: each page declares UTF-8 itself, early in its head, so that a
// browser shows it and posts its forms in UTF-8 (a password outside ASCII then reaches the
// gateway as the bytes its digest was made from).
TEST(Pages, EveryPageDeclaresUtf8) {
  // An empty UserInfo is enough here, since only the frame's charset and forms are checked.
  const std::string stats = StatisticsPage(UserInfo{});
  const std::string web_default = [] {
    // The shipped default.htm from the source web folder is held to the same rule. If the file is
    // missing, the string is empty and the meta check fails.
    std::ifstream in(std::filesystem::path(QM_PORTAL_WEB_SOURCE) / "default.htm");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const std::pair<const char*, const std::string*> pages[] = {
      {"PageLogin", &PageLogin()},
      {"PageLoggedOn", &PageLoggedOn()},
      {"PageLoggedOut", &PageLoggedOut()},
      {"PageNotLoggedOn", &PageNotLoggedOn()},
      {"PageLoggedOnPlain", &PageLoggedOnPlain()},
      {"PageLoggedOnRedirect", &PageLoggedOnRedirect()},
      {"PageBadLogin", &PageBadLogin()},
      {"PageLogoutBadLogin", &PageLogoutBadLogin()},
      {"PageStatsDenied", &PageStatsDenied()},
      {"statistics", &stats},
      {"web/default.htm", &web_default},
  };
  for (const auto& [name, page] : pages) {
    SCOPED_TRACE(name);
    // Matches the exact end of a charset declaration: lower-case utf-8, then the closing quote and
    // angle bracket.
    const size_t meta = page->find("charset=utf-8\">");
    ASSERT_NE(meta, std::string::npos);
    EXPECT_LT(meta, page->find("<title>"));  // before any text, well within the first 1024 bytes
    // Visits each form in the page, searching on from one past the previous hit.
    for (size_t form = page->find("<form "); form != std::string::npos;
         form = page->find("<form ", form + 1)) {
      // Takes the opening tag up to its first '>', so the attribute must be in the tag itself.
      const std::string tag = page->substr(form, page->find('>', form) - form + 1);
      EXPECT_NE(tag.find(" accept-charset=\"utf-8\""), std::string::npos) << tag;
    }
  }
}

TEST(Pages, MessagesAppearOnlyOnTheirPages) {
  // Red font marks error messages: the login and logged-on pages have none and PageLimits has
  // exactly one.
  EXPECT_EQ(PageLogin().find("<font color=\"red\">"), std::string::npos);
  EXPECT_EQ(PageLoggedOn().find("<font color=\"red\">"), std::string::npos);
  EXPECT_EQ(Count(PageLimits(), "<font color=\"red\">"), 1u);
}

TEST(FillFormat, PlaceholdersAndPercentSigns) {
  // Each %s takes the next argument in order and %% yields one percent sign: "a%sb%%c%s" with 1
  // and 2 gives "a1b%c2".
  EXPECT_EQ(FillFormat("a%sb%%c%s", {"1", "2"}), "a1b%c2");
  EXPECT_EQ(FillFormat("100%% %s", {"%s"}), "100% %s");  // an argument is not a format
  // A placeholder with no argument left becomes empty.
  EXPECT_EQ(FillFormat("%s-%s", {"x"}), "x-");
}

TEST(LoggedOnPage, PlainHttpAddressesOnly) {
  struct Case {
    const char* url;
    bool redirect;
  };
  // Accepted: the http scheme in any letter case, with a host and an optional port, query or
  // semicolon path. Rejected: other schemes, no host, and any quote, space, CR or LF, backslash or
  // byte above 0x7F.
  const Case cases[] = {
      {"http://www.example.org/", true},
      {"HTTP://Example.org/a?b=1&c=2", true},
      {"http://10.0.0.1:8080/x;y", true},
      {"", false},
      {"http://", false},
      {"https://www.example.org/", false},
      {"javascript:alert(1)", false},
      {"http:///etc", false},
      {"http://x/\"><script>alert(1)</script>", false},
      {"http://x/'+alert(1)+'", false},
      {"http://x/ a", false},
      {"http://x/\r\nSet-Cookie: a", false},
      {"http://x/\\y", false},
      {"http://x/\x80", false},
      {"ftp://x/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsPlainHttpUrl(c.url), c.redirect);
    const std::string page = LoggedOnPage(c.url);
    if (c.redirect) {
      EXPECT_NE(page.find("You will be redirected to the site you wished to go earlier - <b>"),
                std::string::npos);
      EXPECT_NE(page.find("content=\"5; URL="), std::string::npos);
    } else {
      // A rejected address gives exactly the plain logged-on page, with no redirect.
      EXPECT_EQ(page, PageLoggedOnPlain());
    }
  }
  EXPECT_FALSE(IsPlainHttpUrl("http://" + std::string(250, 'a')));  // longer than szURL holds
}

TEST(LoggedOnPage, AddressIsEscapedInBothPlaces) {
  // The & in the query must come out as &amp; in both the refresh meta element and the bold text.
  const std::string page = LoggedOnPage("http://example.org/a?b=1&c=2");
  EXPECT_NE(page.find("content=\"5; URL=http://example.org/a?b=1&amp;c=2\""), std::string::npos);
  EXPECT_NE(page.find("<b>http://example.org/a?b=1&amp;c=2</b> - in few seconds"),
            std::string::npos);
  // No placeholder or doubled percent sign may be left from the format.
  EXPECT_EQ(page.find("%s"), std::string::npos);
  EXPECT_EQ(page.find("%%"), std::string::npos);
}

// Every field gets a distinct value, so each row check finds its own. The MAC address, mode and
// group limit carry markers the page must not show.
UserInfo SampleInfo() {
  UserInfo i;
  i.szUserName = "alice";
  i.szDomain = "N/A";
  i.szIpAddr = "192.168.1.20";
  i.szMACAddr = "00AABBCCDDEE";
  i.szMode = "mode-not-shown";
  i.szAccPeriod = "Month";
  i.szTrafficLimit = "100.00 Mb";
  i.szTimeLimit = "10 Hr";
  i.szAccBalance = "N/A";
  i.szGroupTrafficLimit = "group-not-shown";
  i.szTrafficLeft = "12.50 Mb";
  i.szTimeLeft = "2 hr 5 min";
  i.szTrafficUsedOverall = "500.125 Mb";
  i.szTrafficUsedAccPeriod = "87.500 Mb";
  i.szTimeUsedOverall = "40 hr 1 min";
  i.szTimeUsedAccPeriod = "7 hr 55 min";
  i.szPricePerMb = "N/A";
  return i;
}

TEST(StatisticsPage, FourteenValuesInTheirRows) {
  // Fourteen placeholders, one per row checked below; the MAC address, mode and group traffic
  // limit have none.
  EXPECT_EQ(Count(PageStatistics(), "%s"), 14u);
  const std::string page = StatisticsPage(SampleInfo());
  EXPECT_NE(page.find("<title>Your personal statistics</title>"), std::string::npos);
  EXPECT_NE(page.find("<h5>Your personal statistics page</h5>"), std::string::npos);
  EXPECT_NE(page.find("width=\"50%\""), std::string::npos);  // "%%" came out as "%"
  EXPECT_EQ(page.find("%s"), std::string::npos);
  for (const char* picture : {"web\\stat.gif", "web\\user.gif", "web\\limits.gif", "web\\money.gif",
                              "web\\book.gif", "web\\styl_ie.css"})
    EXPECT_NE(page.find(picture), std::string::npos) << picture;
  for (const char* caption :
       {"General information", "Your limits", "Your account", "Your Internet usage"})
    EXPECT_NE(page.find(caption), std::string::npos) << caption;
  const std::pair<const char*, const char*> rows[] = {
      {"Username:", "alice"},
      {"Domain:", "N/A"},
      {"IP address:", "192.168.1.20"},
      {"Acc. period:", "Month"},
      {"Traffic limit:", "100.00 Mb"},
      {"Time limit:", "10 Hr"},
      {"Balance:", "N/A"},
      {"Traffic price:", "N/A"},
      {"Traffic left:", "12.50 Mb"},
      {"Time left:", "2 hr 5 min"},
      {"Total traffic usage:", "500.125 Mb"},
      {"Period traffic usage :", "87.500 Mb"},
      {"Total time usage:", "40 hr 1 min"},
      {"Period time usage :", "7 hr 55 min"},
  };
  // Each search starts where the previous value was found, so the rows must appear in this order.
  size_t at = 0;
  for (const auto& [label, value] : rows) {
    SCOPED_TRACE(label);
    const size_t l = page.find(std::string("<b>") + label + "</b>", at);
    ASSERT_NE(l, std::string::npos);
    // Searched from the label on, with the two non-breaking spaces that pad each value cell.
    const size_t v = page.find(std::string("&nbsp;&nbsp;") + value + "</td>", l);
    ASSERT_NE(v, std::string::npos);
    // The next </tr> after the label lies beyond the value, so label and value share a row.
    EXPECT_GT(page.find("</tr>", l), v);  // same row
    at = v;
  }
  // The three fields without placeholders must not leak into the page.
  EXPECT_EQ(page.find("00AABBCCDDEE"), std::string::npos);
  EXPECT_EQ(page.find("mode-not-shown"), std::string::npos);
  EXPECT_EQ(page.find("group-not-shown"), std::string::npos);
}

TEST(StatisticsPage, RedOnlyForTheExactTexts) {
  struct Case {
    const char* traffic_left;
    const char* time_left;
    bool traffic_red, time_red;
  };
  // Red only for exactly "0.00 Mb" or "0 min": a change of letter case, extra digits, or a leading
  // or trailing space shows the value plain.
  const Case cases[] = {
      {"0.00 Mb", "0 min", true, true},
      {"0.00 MB", "0 Min", false, false},
      {"0.001 Mb", "0 min ", false, false},
      {" 0.00 Mb", "10 min", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.traffic_left);
    UserInfo i = SampleInfo();
    i.szTrafficLeft = c.traffic_left;
    i.szTimeLeft = c.time_left;
    const std::string page = StatisticsPage(i);
    EXPECT_EQ(page.find("<font color=\"red\">0.00 Mb</font>") != std::string::npos, c.traffic_red);
    EXPECT_EQ(page.find("<font color=\"red\">0 min</font>") != std::string::npos, c.time_red);
    // A value that is not red still appears, unchanged, in its cell.
    if (!c.traffic_red) {
      EXPECT_NE(page.find(std::string("&nbsp;&nbsp;") + c.traffic_left + "</td>"),
                std::string::npos);
    }
  }
}

// Names come from the stations (NetBIOS, DNS, domain logons): none may write markup.
TEST(StatisticsPage, ValuesAreEscaped) {
  UserInfo i = SampleInfo();
  i.szUserName = "<script>alert('x')</script>";
  // Both the ampersand and the double quotes must be escaped.
  i.szDomain = "A&B \"corp\"";
  // Markup in the traffic value is escaped, and since it is not the exact text it is not made red.
  i.szTrafficLeft = "<b>0.00 Mb</b>";
  const std::string page = StatisticsPage(i);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // Single quotes come out as &#39;.
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("A&amp;B &quot;corp&quot;"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;0.00 Mb&lt;/b&gt;"), std::string::npos);
}

TEST(HtmlEscape, Characters) {
  // The five characters <, >, &, double quote and single quote are replaced; other text, including
  // %, passes unchanged.
  EXPECT_EQ(HtmlEscape("a<b>&\"'c"), "a&lt;b&gt;&amp;&quot;&#39;c");
  EXPECT_EQ(HtmlEscape("plain text 100%"), "plain text 100%");
}

}  // namespace
}  // namespace qm::portal
