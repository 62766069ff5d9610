// The portal's questions carried over the real control interface to a gateway-side AuthServer.
#include <unistd.h>

#include "portal_fixture.h"
#include "qm/control/digest.h"
#include "qm/control/server.h"
#include "qm/portal/control_gateway.h"
#include "qm/portal/pages.h"

namespace qm::portal::test {
namespace {

// The gateway side: fixed answers, and what it was asked.
class GatewayAuthServer : public control::IAuthServer {
 public:
  // Records the call and keeps the URL buffer exactly as it arrived. It answers with a fixed URL,
  // and grants access unless a digest is stored and the password does not match it.
  control::CallResult AuthCheckUser(std::string_view szLogin, std::string_view szPwd,
                                    control::UrlBuffer& szURL, int32_t& nAccess,
                                    std::string_view szIpAddr) override {
    // The tests read asked and url_in under mu as well, so each call takes the lock before
    // writing.
    std::lock_guard lk(mu);
    asked.push_back("AuthCheckUser " + std::string(szLogin) + " " + std::string(szPwd) + " " +
                    std::string(szIpAddr));
    // Read before SetField overwrites it; the first test expects 254 '0' characters here.
    url_in = std::string(control::FieldText(szURL));
    control::SetField(szURL, "http://example.org/first");
    // With a stored digest, the gateway's own check (as with logins.pwd).
    nAccess = stored_digest.empty() || control::PasswordMatches(szPwd, stored_digest)
                  ? control::access::kLoggedOn
                  : control::access::kWrongLogin;
    return control::CallResult::Ok;
  }
  // Only four info fields are set; the first test checks that an unset one, szTimeLeft, reaches
  // the client as an empty string.
  control::CallResult GetInfo(std::string_view szLogin, std::string_view, control::_USERINFO& info,
                              int32_t& nAccess) override {
    std::lock_guard lk(mu);
    asked.push_back("GetInfo " + std::string(szLogin));
    control::SetField(info.szUserName, "CORP\\alice");
    control::SetField(info.szDomain, "CORP");
    control::SetField(info.szTrafficLeft, "0.00 Mb");
    control::SetField(info.szPricePerMb, "1.50");
    nAccess = control::info::kFilled;
    return control::CallResult::Ok;
  }
  control::CallResult CheckIPStatus(std::string_view szIpAddr, int32_t& nStatus) override {
    std::lock_guard lk(mu);
    asked.push_back("CheckIPStatus " + std::string(szIpAddr));
    nStatus = control::ipstatus::kLoggedOn;
    return control::CallResult::Ok;
  }
  control::CallResult AuthLogOut(std::string_view szLogin, std::string_view szPwd,
                                 std::string_view szIpAddr, int32_t& nStatus) override {
    std::lock_guard lk(mu);
    asked.push_back("AuthLogOut [" + std::string(szLogin) + "] [" + std::string(szPwd) + "] " +
                    std::string(szIpAddr));
    // The portal maps this answer to PageNotLoggedOn, which the page test below expects for a
    // logout with empty login and password.
    nStatus = control::logout::kNotLoggedOn;
    return control::CallResult::Ok;
  }

  std::mutex mu;
  // One line per call, in call order, naming the call and the arguments it received.
  std::vector<std::string> asked;
  std::string url_in;
  // Empty means any password is accepted; the UTF-8 test stores a digest before the first call.
  std::string stored_digest;
};

class ControlGatewayTest : public ::testing::Test {
 protected:
  // Starts a real control server on a socket inside the temporary folder, with impl registered.
  // Only the test's own user id is added to the allowed set. A failed Start ends the test with the
  // server's error text.
  void SetUp() override {
    socket_path = (dir.Path() / "control.sock").string();
    control::ServerOptions options;
    options.socket_path = socket_path;
    options.allow.AddUser(::getuid());
    server = std::make_unique<control::ControlServer>(options, server_events);
    server->Register(impl);
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << error;
  }
  void TearDown() override { server->Stop(); }

  // Takes any socket path, so a test can aim the gateway at one where nobody listens.
  ControlGateway Client(const std::string& path) {
    control::ClientOptions options;
    options.socket_path = path;
    return ControlGateway(options);
  }

  TempDir dir;
  std::string socket_path;
  MemoryEventLog server_events;
  GatewayAuthServer impl;
  std::unique_ptr<control::ControlServer> server;
};

TEST_F(ControlGatewayTest, CallsCarryTheirArgumentsAndResults) {
  ControlGateway gateway = Client(socket_path);
  // Each test's log starts empty, and calls that all succeed leave it empty.
  MemoryEventLog events("Quellmark");
  AuthClient auth(gateway, events);

  std::string url;
  EXPECT_EQ(auth.AuthCheckUser("bob", "p w", url, "192.168.1.5"), access::kLoggedOn);
  EXPECT_EQ(url, "http://example.org/first");
  EXPECT_EQ(auth.CheckIPStatus("192.168.1.5"), ipstatus::kLoggedOn);
  UserInfo info;
  EXPECT_EQ(auth.GetInfo("bob", "x", info), info::kFilled);
  EXPECT_EQ(info.szUserName, "CORP\\alice");
  EXPECT_EQ(info.szTrafficLeft, "0.00 Mb");
  EXPECT_EQ(info.szPricePerMb, "1.50");
  EXPECT_EQ(info.szTimeLeft, "");
  EXPECT_EQ(auth.AuthLogOut("", "", "192.168.1.5"), logout::kNotLoggedOn);

  // Locked so that these reads see what the server's calls wrote.
  std::lock_guard lk(impl.mu);
  EXPECT_EQ(impl.asked, (std::vector<std::string>{"AuthCheckUser bob p w 192.168.1.5",
                                                  "CheckIPStatus 192.168.1.5", "GetInfo bob",
                                                  "AuthLogOut [] [] 192.168.1.5"}));
  // The whole URL buffer travels: 254 "0" characters.
  EXPECT_EQ(impl.url_in, std::string(254, '0'));
  EXPECT_TRUE(events.Entries().empty());
}

TEST_F(ControlGatewayTest, NoGatewayListeningIsEvent0xC0000013) {
  // nobody.sock is never created, so every call fails to connect.
  ControlGateway gateway = Client((dir.Path() / "nobody.sock").string());
  MemoryEventLog events("Quellmark");
  AuthClient auth(gateway, events);
  std::string url;
  // Each failed call answers 0 and logs one gateway-unreachable event, hence the two entries
  // below.
  EXPECT_EQ(auth.AuthCheckUser("bob", "x", url, "10.0.0.1"), 0);
  EXPECT_EQ(auth.CheckIPStatus("10.0.0.1"), 0);
  const auto entries = events.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, kEventGatewayUnreachable);
  EXPECT_EQ(entries[1].id, kEventGatewayUnreachable);
}

// A station asks the portal on loopback; the portal asks the gateway over the control socket.
TEST_F(ControlGatewayTest, PortalPagesFromTheGateway) {
  ControlGateway gateway = Client(socket_path);
  MemoryEventLog events("Quellmark"), service_events("Portalsvc");
  AuthClient auth(gateway, events);
  // The constructor opens nothing for an empty path, so no file is served from disk.
  WebFolder web("");
  const PortalContext ctx{web, auth};
  PortalSettings settings;
  // Port 0 has the system choose a free port, which listener.Port() then reports.
  settings.port = 0;
  Listener listener(settings, ctx, service_events);
  ASSERT_TRUE(listener.Open());
  // StartListener serves connections until StopListener, so it runs on its own thread.
  std::thread serving([&] { listener.StartListener(); });

  // The request for /main makes the portal ask CheckIPStatus. The gateway answers logged on, so
  // the page is the script that sends the browser to /logout.
  EXPECT_EQ(Split(Exchange(listener.Port(), "GET /main HTTP/1.0\r\n\r\n").bytes).body,
            PageGoLogout());
  // The URL the gateway returned from AuthCheckUser is carried into the logged-on page.
  EXPECT_EQ(Split(Exchange(listener.Port(), Post("action=auth&login=bob&pwd=x")).bytes).body,
            LoggedOnPage("http://example.org/first"));
  const std::string stats =
      Split(Exchange(listener.Port(), Post("action=UserInfo&login=bob&pwd=x")).bytes).body;
  // GetInfo's values appear in the statistics page, and "0.00 Mb" left is shown in red.
  EXPECT_NE(stats.find("&nbsp;&nbsp;CORP\\alice</td>"), std::string::npos);
  EXPECT_NE(stats.find("<font color=\"red\">0.00 Mb</font>"), std::string::npos);
  EXPECT_EQ(Split(Exchange(listener.Port(), Post("action=logout&login=&pwd=")).bytes).body,
            PageNotLoggedOn());

  listener.StopListener();
  serving.join();
  std::lock_guard lk(impl.mu);
  // Four requests made four gateway calls. The first call carries the loopback address the station
  // connected from.
  ASSERT_EQ(impl.asked.size(), 4u);
  EXPECT_EQ(impl.asked[0], "CheckIPStatus 127.0.0.1");
  EXPECT_TRUE(events.Entries().empty());
}

// A password outside ASCII, as a browser posts it from a page in UTF-8, is checked by the gateway
// against the digest of the same UTF-8 password (what the console stores in logins.pwd); the
// same password in a legacy encoding is not.
TEST_F(ControlGatewayTest, Utf8PasswordFromTheFormMatchesItsDigest) {
  const std::string password = "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC";  // "pässwörd €"
  {
    std::lock_guard lk(impl.mu);
    // Set under mu before any client exists, so every AuthCheckUser below compares against it.
    impl.stored_digest = *control::PasswordDigest(password);
  }
  ControlGateway gateway = Client(socket_path);
  MemoryEventLog events("Quellmark"), service_events("Portalsvc");
  AuthClient auth(gateway, events);
  WebFolder web("");
  const PortalContext ctx{web, auth};
  PortalSettings settings;
  settings.port = 0;
  Listener listener(settings, ctx, service_events);
  ASSERT_TRUE(listener.Open());
  std::thread serving([&] { listener.StartListener(); });

  struct Case {
    const char* body;
    bool accepted;
  };
  // The first two bodies differ only in how the space is encoded, as '+' or as %20. The fourth
  // lacks the space and the last character, so its bytes differ from the digested ones.
  const Case cases[] = {
      {"action=auth&login=bob&pwd=p%C3%A4ssw%C3%B6rd+%E2%82%AC", true},
      {"action=auth&login=bob&pwd=p%C3%A4ssw%C3%B6rd%20%E2%82%AC", true},
      {"action=auth&login=bob&pwd=p%E4ssw%F6rd+%80", false},  // the same in windows-1252
      {"action=auth&login=bob&pwd=p%C3%A4ssw%C3%B6rd", false},
  };
  // Each body is posted as its own request, so each reaches AuthCheckUser once.
  for (const Case& c : cases) {
    const std::string page = Split(Exchange(listener.Port(), Post(c.body)).bytes).body;
    EXPECT_EQ(page, c.accepted ? LoggedOnPage("http://example.org/first") : PageBadLogin())
        << c.body;
  }
  listener.StopListener();
  serving.join();
  std::lock_guard lk(impl.mu);
  ASSERT_EQ(impl.asked.size(), 4u);
  // The form's percent-decoded bytes reached the gateway unchanged, equal to the bytes that were
  // digested.
  EXPECT_EQ(impl.asked[0], "AuthCheckUser bob " + password + " 127.0.0.1");
  // The digest is over the UTF-8 bytes, padded with "0" to 256 bytes (computed independently).
  EXPECT_EQ(*control::PasswordDigest("p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC"),
            "1b27f3972029ccfe65c6eab9fa836f31");
}

}  // namespace
}  // namespace qm::portal::test
