// Requests through a real listener on loopback, against a scripted gateway.
#include <sys/stat.h>

#include "portal_fixture.h"
#include "qm/portal/pages.h"
#include "qm/portal/request.h"

namespace qm::portal::test {
namespace {

// Drives the portal end to end. Each test starts a RunningPortal on a fresh copy of the web
// folder, sends raw HTTP over loopback, and checks both the bytes that come back and the calls the
// scripted gateway logged. GET requests cover the main, logout and static-file paths. POSTed forms
// cover the auth, UserInfo and logout actions against each gateway code, and further cases check
// which requests get no answer at all. The last three tests call the request-line, form-line and
// value-decoding functions directly, without a listener.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CopyWebFolder(dir.Path());
    // default.htm is written over the copied folder so /web/ serves a known body; the portal
    // starts only after the folder is complete.
    WriteFile(dir.Path() / "web" / "default.htm", "<html>web default</html>");
    portal = std::make_unique<RunningPortal>(PortalSettings{}, dir.Path());
    ASSERT_TRUE(portal->Started());
  }

  // The answer to a request, split into head and body; ok is false when nothing came.
  Answer Ask(std::string_view request) {
    const Reply r = Exchange(portal->Port(), request);
    // Every answer is expected to end with the server closing; a connection still open after
    // Exchange's 20-second default is reported here.
    EXPECT_TRUE(r.closed) << "the connection stayed open";
    return Split(r.bytes);
  }
  // The body of an answer, checked against its head.
  std::string Page(std::string_view request) {
    const Answer a = Ask(request);
    EXPECT_TRUE(a.ok) << request;
    // rfind at position 0 checks that the head starts with exactly this status line followed by
    // the Server and Date headers.
    EXPECT_EQ(a.head.rfind("HTTP/1.0 200 OK\r\nServer: Quellmark\r\nDate: ", 0), 0u) << a.head;
    // The declared length must equal the body bytes actually received.
    EXPECT_EQ(Header(a.head, "Content-Length"), std::to_string(a.body.size()));
    EXPECT_EQ(Header(a.head, "Content-Type"), "text/html");
    EXPECT_EQ(Header(a.head, "Pragma"), "no-cache");
    EXPECT_EQ(Header(a.head, "Accept-Ranges"), "bytes");
    return a.body;
  }
  // Asserts that the request gets no byte back and the connection is closed.
  void Nothing(std::string_view request) {
    const Reply r = Exchange(portal->Port(), request);
    // The check passes only when the server closes without sending a byte; a timeout fails the
    // closed check.
    EXPECT_TRUE(r.closed) << request;
    EXPECT_EQ(r.bytes, "") << request;
  }

  // dir is declared before portal, so portal is destroyed first and stops serving before the
  // folder is removed.
  TempDir dir;
  std::unique_ptr<RunningPortal> portal;
};

TEST_F(RequestTest, MainAsksTheGatewayAboutTheStation) {
  portal->gateway.ip_status = ipstatus::kLoggedOn;
  // Both /main and / go through CheckIPStatus with the caller's address, and the reply depends
  // only on the status code.
  const Answer a = Ask("GET /main HTTP/1.0\r\nHost: portal\r\n\r\n");
  EXPECT_EQ(a.body, PageGoLogout());
  EXPECT_EQ(Header(a.head, "Content-Length"), "95");
  // The main page carries no Last-Modified header.
  EXPECT_EQ(Header(a.head, "Last-Modified"), "");

  portal->gateway.ip_status = ipstatus::kNotLoggedOn;
  EXPECT_EQ(Page("GET / HTTP/1.0\r\n\r\n"), PageLogin());
  portal->gateway.ip_status = 7;  // anything but 1 is "not logged on"
  // A lowercase method and an uppercase path still reach the main page.
  EXPECT_EQ(Page("get /MAIN HTTP/1.1\r\nUser-Agent: x\r\n\r\n"), PageLogin());

  const auto calls = portal->gateway.Calls();
  // Each of the three requests makes one CheckIPStatus call, with the loopback address the client
  // connected from.
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.method, "CheckIPStatus");
    EXPECT_EQ(c.ip, "127.0.0.1");
  }
}

TEST_F(RequestTest, LogoutPageInAnyCaseWithoutTheGateway) {
  for (const char* path : {"/logout", "/LOGOUT", "/LogOut"})
    EXPECT_EQ(Page(std::string("GET ") + path + " HTTP/1.0\r\n\r\n"), PageLoggedOn()) << path;
  // The logout page is served without asking the gateway.
  EXPECT_TRUE(portal->gateway.Calls().empty());
}

TEST_F(RequestTest, StaticFiles) {
  // The copied picture is read so the served bytes can be compared with it one for one.
  const std::string keys = ReadFile(dir.Path() / "web" / "keys.gif");
  ASSERT_GT(keys.size(), 0u);
  struct stat st {};
  ASSERT_EQ(::stat((dir.Path() / "web" / "keys.gif").c_str(), &st), 0);
  const Answer a = Ask("GET /web/keys.gif HTTP/1.0\r\n\r\n");
  EXPECT_EQ(a.body, keys);
  EXPECT_EQ(Header(a.head, "Content-Type"), "text/html");
  EXPECT_EQ(Header(a.head, "Content-Length"), std::to_string(keys.size()));
  // Last-Modified comes from the file's modification time in seconds, formatted by HttpDate.
  EXPECT_EQ(Header(a.head, "Last-Modified"), HttpDate(st.st_mtim.tv_sec));
  // The head's last header is a date ending in GMT.
  EXPECT_TRUE(a.head.ends_with("GMT\r\n\r\n"));

  // /web/ serves the folder's default.htm.
  EXPECT_EQ(Page("GET /web/ HTTP/1.0\r\n\r\n"), "<html>web default</html>");
  // A file larger than one transfer chunk arrives whole.
  std::string big;
  // This builds 18890 bytes: 10 one-digit, 90 two-digit, 900 three-digit and 3000 four-digit
  // numbers, each followed by a comma. That is more than twice the client's 8192-byte read buffer.
  for (int i = 0; i < 4000; ++i) big += std::to_string(i) + ",";
  WriteFile(dir.Path() / "web" / "big.txt", big);
  EXPECT_EQ(Page("GET /web/big.txt HTTP/1.0\r\n\r\n"), big);
  // The style sheet and every picture the pages name are there.
  for (const char* name :
       {"styl_ie.css", "keys.gif", "user2.gif", "lock.gif", "message.gif", "error.gif", "stat.gif",
        "user.gif", "limits.gif", "money.gif", "book.gif"}) {
    SCOPED_TRACE(name);
    EXPECT_GT(Page(std::string("GET /web/") + name + " HTTP/1.0\r\n\r\n").size(), 0u);
  }
  // Static files never reach the gateway.
  EXPECT_TRUE(portal->gateway.Calls().empty());
}

TEST_F(RequestTest, RequestsThatGetNoAnswer) {
  // The file sits beside the test's folder, where the two ".." requests below try to reach it.
  WriteFile(dir.Path().parent_path() / "portal_outside.txt", "outside");
  // Each case must get a closed connection with no bytes. The cases cover a missing file, query
  // strings, paths climbing out with "/" or "\" separators, a PUT, and malformed or empty request
  // lines.
  const char* cases[] = {
      "GET /web/missing.gif HTTP/1.0\r\n\r\n",
      "GET /web/keys.gif?x=1 HTTP/1.0\r\n\r\n",
      "GET /main?x HTTP/1.0\r\n\r\n",
      "GET /../portal_outside.txt HTTP/1.0\r\n\r\n",
      "GET /web/..\\..\\portal_outside.txt HTTP/1.0\r\n\r\n",
      "PUT / HTTP/1.0\r\n\r\n",
      "GET /\r\n\r\n",  // one space only
      "GET\r\n\r\n",    // none
      "\r\n",
      // The first 99 bytes of a long request line hold no second space.
      "GET /web/keys.gif"
      "?aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa HTTP/1.0\r\n\r\n",
  };
  for (const char* request : cases) Nothing(request);
  // The file lies outside TempDir, so it is removed here.
  std::filesystem::remove(dir.Path().parent_path() / "portal_outside.txt");
}

// Cases are written positionally in field order. login and pwd default to empty for cases that
// name no call.
struct PostCase {
  const char* name;
  const char* body;
  // The gateway's answers.
  int check_user = access::kBadLogin;
  const char* url = "";
  int get_info = info::kBadLogin;
  int logout = logout::kLoggedOut;
  // What comes back: a page (nullptr: nothing at all) and the call the gateway saw.
  const std::string* page;
  const char* call;  // nullptr: no call
  const char* login = "";
  const char* pwd = "";
};

TEST_F(RequestTest, PostedForms) {
  // This is the page expected when the gateway returns a full http address.
  const std::string redirect = LoggedOnPage("http://example.org/start");
  // Fields are read by position: a form not starting with action gets nothing, and a pwd before
  // the login reads as no login. The action value is case sensitive. Codes with no page (2 for
  // auth, 3 for UserInfo, 5 for logout) close without a reply. An address that is not an http one
  // with a host gives the plain logged-on page. Logout goes to the gateway even with an empty
  // login.
  const PostCase cases[] = {
      {"auth without a login", "action=auth&login=&pwd=secret", 0, "", 0, 1, &PageNoLogin(),
       nullptr},
      {"auth, pwd before login", "action=auth&pwd=x&login=bob", 0, "", 0, 1, &PageNoLogin(),
       nullptr},
      {"login first", "login=bob&action=auth&pwd=x", 1, "", 0, 1, nullptr, nullptr},
      {"unknown action", "action=Auth&login=bob&pwd=x", 1, "", 0, 1, nullptr, nullptr},
      {"bad login", "action=auth&login=bob&pwd=x", access::kBadLogin, "", 0, 1, &PageBadLogin(),
       "AuthCheckUser", "bob", "x"},
      {"logged on, address", "action=auth&login=bob&pwd=x", access::kLoggedOn,
       "http://example.org/start", 0, 1, &redirect, "AuthCheckUser", "bob", "x"},
      {"logged on, bare scheme", "action=auth&login=bob&pwd=x", access::kLoggedOn, "http://", 0, 1,
       &PageLoggedOnPlain(), "AuthCheckUser", "bob", "x"},
      {"logged on, no address", "action=auth&login=bob&pwd=x", access::kLoggedOn, "", 0, 1,
       &PageLoggedOnPlain(), "AuthCheckUser", "bob", "x"},
      {"logged on, script address", "action=auth&login=bob&pwd=x", access::kLoggedOn,
       "javascript:alert(document.cookie)", 0, 1, &PageLoggedOnPlain(), "AuthCheckUser", "bob",
       "x"},
      {"not from this pc", "action=auth&login=bob&pwd=x", 3, "", 0, 1, &PageNotFromThisPc(),
       "AuthCheckUser", "bob", "x"},
      {"first login own pc", "action=auth&login=bob&pwd=x", 4, "", 0, 1, &PageFirstLoginOwnPc(),
       "AuthCheckUser", "bob", "x"},
      {"domain pc", "action=auth&login=bob&pwd=x", 5, "", 0, 1, &PageDomainPc(), "AuthCheckUser",
       "bob", "x"},
      {"domain first", "action=auth&login=bob&pwd=x", 6, "", 0, 1, &PageDomainFirst(),
       "AuthCheckUser", "bob", "x"},
      {"limits", "action=auth&login=bob&pwd=x", 7, "", 0, 1, &PageLimits(), "AuthCheckUser", "bob",
       "x"},
      {"general error", "action=auth&login=bob&pwd=x", 999, "", 0, 1, &PageGeneralError(),
       "AuthCheckUser", "bob", "x"},
      {"code 2 sends nothing", "action=auth&login=bob&pwd=x", 2, "", 0, 1, nullptr, "AuthCheckUser",
       "bob", "x"},
      {"stats without a login", "action=UserInfo&login=&pwd=x", 0, "", 1, 1, &PageNoLogin(),
       nullptr},
      {"stats bad login", "action=UserInfo&login=bob&pwd=x", 0, "", info::kBadLogin, 1,
       &PageBadLogin(), "GetInfo", "bob", "x"},
      {"stats denied", "action=UserInfo&login=bob&pwd=x", 0, "", info::kStatsDenied, 1,
       &PageStatsDenied(), "GetInfo", "bob", "x"},
      {"stats unknown code", "action=UserInfo&login=bob&pwd=x", 0, "", 3, 1, nullptr, "GetInfo",
       "bob", "x"},
      {"logout from the station", "action=logout&login=&pwd=", 0, "", 0, logout::kLoggedOut,
       &PageLoggedOut(), "AuthLogOut", "", ""},
      {"logout bad login", "action=logout&login=bob&pwd=x", 0, "", 0, logout::kBadLogin,
       &PageLogoutBadLogin(), "AuthLogOut", "bob", "x"},
      {"logout not logged on", "action=logout&login=bob&pwd=x", 0, "", 0, logout::kNotLoggedOn,
       &PageNotLoggedOn(), "AuthLogOut", "bob", "x"},
      {"logout general error", "action=logout&login=bob&pwd=x", 0, "", 0, logout::kGeneralError,
       &PageGeneralError(), "AuthLogOut", "bob", "x"},
      {"logout unknown code", "action=logout&login=bob&pwd=x", 0, "", 0, 5, nullptr, "AuthLogOut",
       "bob", "x"},
      // What a browser encodes reaches the gateway as typed.
      {"encoded login and password", "action=auth&login=a%40b.c&pwd=p%26ss+w%3Drd%25", 0, "", 0, 1,
       &PageBadLogin(), "AuthCheckUser", "a@b.c", "p&ss w=rd%"},
      {"button names are not fields", "action=auth&login=bob&pwd=x&extra=1", 0, "", 0, 1,
       &PageBadLogin(), "AuthCheckUser", "bob", "x"},
  };
  for (const PostCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh portal per case keeps the call log to that case alone. The new one is built on its
    // own port before the old one is stopped and dropped.
    portal = std::make_unique<RunningPortal>(PortalSettings{}, dir.Path());
    ASSERT_TRUE(portal->Started());
    portal->gateway.check_user = c.check_user;
    portal->gateway.url = c.url;
    portal->gateway.get_info = c.get_info;
    portal->gateway.logout = c.logout;
    if (c.page) {
      // Page also checks the head, so a case with a page must answer 200 with the usual headers.
      EXPECT_EQ(Page(Post(c.body)), *c.page);
    } else {
      Nothing(Post(c.body));
    }
    const auto calls = portal->gateway.Calls();
    if (c.call == nullptr) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, c.call);
    EXPECT_EQ(calls[0].login, c.login);
    EXPECT_EQ(calls[0].pwd, c.pwd);
    // GetInfo takes no address, so its recorded ip is empty and is not compared.
    if (calls[0].method != "GetInfo") {
      EXPECT_EQ(calls[0].ip, "127.0.0.1");
    }
  }
}

TEST_F(RequestTest, BodyFormsOnTheWire) {
  // Both well-formed posts below should get the page for this code.
  portal->gateway.check_user = access::kLimits;
  // A body ended by CR LF and no declared length: read as one line.
  EXPECT_EQ(Page("POST / HTTP/1.0\r\n\r\naction=auth&login=bob&pwd=x\r\n"), PageLimits());
  // Head and body in separate segments, with a declared length.
  const int fd = Connect(portal->Port());
  SendAll(fd, "POST /anything HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n");
  // The pauses make the segments likely to arrive in separate reads, so the listener must gather
  // the head and the declared 27 body bytes across them.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SendAll(fd, "Content-Length: 27\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SendAll(fd, "action=auth&login=bob&pwd=x");
  const Reply r = ReadUntilClosed(fd);
  ::close(fd);
  EXPECT_EQ(Split(r.bytes).body, PageLimits());
  // A declared length beyond any form of the portal's is refused.
  Nothing("POST / HTTP/1.0\r\nContent-Length: 99999\r\n\r\naction=auth&login=bob&pwd=x");
  // Only the two well-formed posts reached the gateway; the oversized one did not.
  EXPECT_EQ(portal->gateway.Calls().size(), 2u);
}

TEST_F(RequestTest, StatisticsPage) {
  portal->gateway.get_info = info::kFilled;
  UserInfo& i = portal->gateway.info;
  // The name holds markup and the amounts are zero, to check escaping and highlighting.
  i.szUserName = "Room <3>";
  i.szDomain = "N/A";
  i.szTrafficLeft = "0.00 Mb";
  i.szTimeLeft = "0 min";
  const Answer a = Ask(Post("action=UserInfo&login=bob&pwd=x"));
  ASSERT_TRUE(a.ok);
  // StatisticsPage builds the expected body from the same UserInfo.
  EXPECT_EQ(a.body, StatisticsPage(i));
  // The length of the filled page, not of its format.
  EXPECT_EQ(Header(a.head, "Content-Length"), std::to_string(a.body.size()));
  EXPECT_NE(std::to_string(a.body.size()), std::to_string(PageStatistics().size()));
  // A zero amount written with "Mb" is shown in red.
  EXPECT_NE(a.body.find("<font color=\"red\">0.00 Mb</font>"), std::string::npos);
  EXPECT_NE(a.body.find("<font color=\"red\">0 min</font>"), std::string::npos);
  // The user name is HTML-escaped in the page.
  EXPECT_NE(a.body.find("Room &lt;3&gt;"), std::string::npos);

  // The red marking depends on the exact unit text: "0.00 MB" is shown plain, after two
  // non-breaking spaces.
  i.szTrafficLeft = "0.00 MB";
  const std::string plain = Page(Post("action=UserInfo&login=bob&pwd=x"));
  EXPECT_EQ(plain.find("<font color=\"red\">0.00"), std::string::npos);
  EXPECT_NE(plain.find("&nbsp;&nbsp;0.00 MB</td>"), std::string::npos);
}

TEST_F(RequestTest, UnreachableGatewayReadsAsStatusZero) {
  // An unreachable gateway makes every request answer as if the gateway had returned status 0.
  portal->gateway.reachable = false;
  EXPECT_EQ(Page("GET / HTTP/1.0\r\n\r\n"), PageLogin());
  EXPECT_EQ(Page(Post("action=auth&login=bob&pwd=x")), PageBadLogin());
  EXPECT_EQ(Page(Post("action=UserInfo&login=bob&pwd=x")), PageBadLogin());
  EXPECT_EQ(Page(Post("action=logout&login=&pwd=")), PageLogoutBadLogin());
  const auto entries = portal->quellmark_events.Entries();
  // Each of the four requests logs one gateway-unreachable error with empty text to the Quellmark
  // log and nothing to the service log.
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.id, kEventGatewayUnreachable);
    EXPECT_EQ(e.type, EventType::Error);
    EXPECT_EQ(e.source, "Quellmark");
    EXPECT_EQ(e.text, "");
  }
  EXPECT_TRUE(portal->service_events.Entries().empty());
}

TEST(ParseRequestLine, MethodAndPath) {
  RequestLine r;
  ASSERT_TRUE(ParseRequestLine("GET /web/a.gif HTTP/1.0\r\n", r));
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/web/a.gif");
  // With two spaces in a row, the path between them is empty but the line still parses.
  ASSERT_TRUE(ParseRequestLine("POST  x\r\n", r));  // an empty path is still a path
  EXPECT_EQ(r.path, "");
  // A line with fewer than two spaces is refused.
  EXPECT_FALSE(ParseRequestLine("GET /\r\n", r));
  EXPECT_FALSE(ParseRequestLine("GET\r\n", r));
}

TEST(ParseFormLine, PairsAsWritten) {
  auto pairs = ParseFormLine("action=auth&login=a%40b+c&pwd=\r\n");
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].name, "action");
  EXPECT_EQ(pairs[0].value, "auth");
  // Values are kept as written, so "+" and "%40" stay encoded.
  EXPECT_EQ(pairs[1].value, "a%40b+c");  // kept as written; decoding is the caller's
  EXPECT_EQ(pairs[2].name, "pwd");
  EXPECT_EQ(pairs[2].value, "");

  // 21 pairs: the first 20 are kept.
  std::string body;
  // This builds "k0=v&k1=v&…&k20=v", of which only the first 20 pairs are kept.
  for (int i = 0; i < 21; ++i) body += (i ? "&" : "") + std::string("k") + std::to_string(i) + "=v";
  pairs = ParseFormLine(body + "\r\n");
  ASSERT_EQ(pairs.size(), 20u);
  EXPECT_EQ(pairs[19].name, "k19");

  pairs = ParseFormLine("a=1&b=2");  // no line end: the last value is whole
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].value, "2");
  // With a bare LF ending, the trailing "b" without "=" yields no second pair.
  pairs = ParseFormLine("a=1&b\n");
  ASSERT_EQ(pairs.size(), 1u);
  pairs = ParseFormLine("novalue\r\n");  // no "=": one pair with an empty name
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].name, "");
  pairs = ParseFormLine("a=" + std::string(300, 'x'));
  // A 300-character value is cut to 254 characters.
  EXPECT_EQ(pairs[0].value.size(), 254u);
}

TEST(DecodeFormValue, BrowserEncoding) {
  // Both hex cases decode and "+" becomes a space. A lone "%", a short escape and non-hex digits
  // are kept literally, "%00" is left as written, and high escapes decode to single bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"a%40b", "a@b"},   {"a+b", "a b"}, {"%7e%7E", "~~"}, {"100%", "100%"},
      {"%4", "%4"},       {"%zz", "%zz"}, {"%00x", "%00x"}, {"%e9t%e9", "\xe9t\xe9"},
      {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(DecodeFormValue(in), out) << in;
}

}  // namespace
}  // namespace qm::portal::test
