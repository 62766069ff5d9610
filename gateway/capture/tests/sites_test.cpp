/*
 * These tests check SiteCapture::Process, which reads a captured frame and records each root-page
 * GET from a known local station to a non-local address as a site hit on that station's slot. A
 * hit holds the destination address, the Host header, the destination port and the clock's local
 * time. Each call returns a SiteOutcome that tells why a frame was or was not recorded. The last
 * test checks the denial and redirect response texts, and how the redirect is handed to the
 * driver's response table.
 */
#include "qm/gw/sites.h"

#include <gtest/gtest.h>

#include "frames.h"
#include "qm/netfence/memory.h"

namespace qm::gw {
namespace {

using testing::BuildFrame;
using testing::FrameShape;
using testing::Get;

// The clock is set to a fixed local time, so the hit's time text can be compared exactly.
class SitesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = GatewayTables::Create();
    t_->AddLocalRange(0, {192, 168, 0, 0}, {255, 255, 255, 0});
    StationRow r;
    r.user_id = 1;
    r.ip_addr = "192.168.0.10";
    r.mac_addr = "0a0000000001";
    r.monitored = true;
    t_->LoadStation(r);
    clock_.SetLocal(2026, 3, 31, 23, 59, 7);
    sites_ = std::make_unique<SiteCapture>(*t_, clock_);
  }
  // Sends a frame with flags 0x18 (PSH and ACK) and the given payload, port and addresses, and
  // returns Process's outcome.
  SiteOutcome Send(const std::string& payload, uint16_t port = 80, std::string src = "192.168.0.10",
                   std::string dst = "93.184.216.34") {
    FrameShape s;
    s.flags = 0x18;
    s.payload = payload;
    s.dst_port = port;
    s.src = src;
    s.dst = dst;
    auto f = BuildFrame(s);
    return sites_->Process(f.data(), static_cast<uint32_t>(f.size()));
  }
  // Slot 0 is the station loaded in SetUp.
  const UserEntry& Slot0() { return t_->users[0]; }

  std::unique_ptr<GatewayTables> t_;
  ManualClock clock_;
  std::unique_ptr<SiteCapture> sites_;
};

TEST_F(SitesTest, OnlyRootPageRequestsOfLocalStationsAreRecorded) {
  const std::string proxied_root =
      "GET http://example.org/ HTTP/1.1\r\nHost: example.org\r\nProxy-Connection: "
      "keep-alive\r\n\r\n";
  const std::string proxied_path =
      "GET http://example.org/a.html HTTP/1.1\r\nHost: example.org\r\nProxy-Connection: "
      "keep-alive\r\n\r\n";
  struct Case {
    const char* name;
    std::string payload;
    uint16_t port;
    std::string src, dst;
    SiteOutcome want;
  };
  // Only the two cases whose path is exactly "/" are recorded. That covers an absolute URL sent to
  // a proxy, but not requests from outside, from an address with no slot, or to another local
  // address.
  const Case cases[] = {
      {"root page", Get("/", "example.org"), 80, "192.168.0.10", "93.184.216.34",
       SiteOutcome::Recorded},
      {"longer path", Get("/index.html", "example.org"), 80, "192.168.0.10", "93.184.216.34",
       SiteOutcome::NotRoot},
      {"proxied root", proxied_root, 3128, "192.168.0.10", "10.1.1.1", SiteOutcome::Recorded},
      {"proxied path", proxied_path, 3128, "192.168.0.10", "10.1.1.1", SiteOutcome::NotRoot},
      {"not a GET", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", 80, "192.168.0.10", "93.184.216.34",
       SiteOutcome::NoGet},
      {"from outside to a local server", Get("/", "intranet"), 80, "93.184.216.34", "192.168.0.10",
       SiteOutcome::NotStation},
      {"local address without slot", Get("/", "example.org"), 80, "192.168.0.99", "93.184.216.34",
       SiteOutcome::NotStation},
      {"between local addresses", Get("/", "example.org"), 80, "192.168.0.10", "192.168.0.99",
       SiteOutcome::NotStation},
  };
  // Hits are kept in send order: index 0 is the direct root request and index 1 the proxied one.
  for (const Case& c : cases) EXPECT_EQ(Send(c.payload, c.port, c.src, c.dst), c.want) << c.name;
  ASSERT_EQ(Slot0().site_hit_count, 2);
  const SiteHit& h = Slot0().site_hits[0];
  EXPECT_EQ(h.site_address, "93.184.216.34");
  EXPECT_EQ(h.host, "example.org");
  EXPECT_EQ(h.port, 80);
  EXPECT_EQ(h.time, "2026.03.31 23:59:07");
  EXPECT_EQ(Slot0().site_hits[1].site_address, "10.1.1.1");
  EXPECT_EQ(Slot0().site_hits[1].port, 3128);
}

TEST_F(SitesTest, PortEightyEightyAndHostForms) {
  // Any destination port is accepted here, and the hit keeps it.
  EXPECT_EQ(Send(Get("/", "a.example"), 8080), SiteOutcome::Recorded);
  EXPECT_EQ(Slot0().site_hits[0].port, 8080);
  // Lower-case header name; host cut to 49 characters; no carriage return: no host.
  EXPECT_EQ(Send("GET / HTTP/1.0\r\nhost: " + std::string(60, 'h') + "\r\n\r\n"),
            SiteOutcome::Recorded);
  EXPECT_EQ(Slot0().site_hits[1].host, std::string(49, 'h'));
  EXPECT_EQ(Send("GET / HTTP/1.0\nHost: nocr.example\n\n"), SiteOutcome::Recorded);
  EXPECT_EQ(Slot0().site_hits[2].host, "");
}

TEST_F(SitesTest, RequestsBehindTcpOptionsAreFound) {
  // Linux and most other stations send a timestamp option: the request starts at 66, not 54.
  FrameShape s;
  s.flags = 0x18;
  s.dst_port = 8080;
  s.tcp_options = std::string("\x01\x01\x08\x0a\0\0\0\1\0\0\0\2", 12);
  s.payload = Get("/", "options.example");
  auto f = BuildFrame(s);
  // The request is found only if Process takes the payload offset from the TCP header's own
  // length, not a fixed 54 bytes.
  EXPECT_EQ(sites_->Process(f.data(), static_cast<uint32_t>(f.size())), SiteOutcome::Recorded);
  ASSERT_EQ(Slot0().site_hit_count, 1);
  EXPECT_EQ(Slot0().site_hits[0].host, "options.example");
  EXPECT_EQ(Slot0().site_hits[0].port, 8080);
  s.payload = Get("/a.html", "options.example");
  f = BuildFrame(s);
  EXPECT_EQ(sites_->Process(f.data(), static_cast<uint32_t>(f.size())), SiteOutcome::NotRoot);
}

TEST_F(SitesTest, FiftyFirstHitIsNotRecorded) {
  // Each station holds at most 50 hits. The 51st returns Full and leaves the count at 50.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Send(Get("/", "example.org")), SiteOutcome::Recorded);
  EXPECT_EQ(Send(Get("/", "example.org")), SiteOutcome::Full);
  EXPECT_EQ(Slot0().site_hit_count, 50);
}

TEST_F(SitesTest, ShortAndOddFramesAreReadOnlyWithinTheirLength) {
  FrameShape s;
  s.payload = Get("/", "example.org");
  auto f = BuildFrame(s);
  // Lengths of 0, 20 and 37 bytes all end before the 54 bytes of Ethernet, IPv4 and TCP headers
  // are complete.
  for (uint32_t n : {0u, 20u, 37u}) EXPECT_EQ(sites_->Process(f.data(), n), SiteOutcome::TooShort);
  // Cut inside "GET": no request left.
  EXPECT_EQ(sites_->Process(f.data(), 56), SiteOutcome::NoGet);
  // Cut right after "GET /": the character that must be a space lies beyond the end.
  EXPECT_EQ(sites_->Process(f.data(), 59), SiteOutcome::NotRoot);
  // A zero byte ends the payload's text.
  EXPECT_EQ(Send(std::string("X\0GET / HTTP/1.1\r\nHost: a\r\n\r\n", 29)), SiteOutcome::NoGet);
  // "Host" at the very end.
  EXPECT_EQ(Send("GET / HTTP/1.1\r\nHost"), SiteOutcome::Recorded);
}

TEST(Responses, TablePagesAndRedirect) {
  netfence::ResponseTable table{};
  table[0].length = 7;
  PrepareResponses(table);
  // PrepareResponses clears entry 0, which had been given length 7.
  EXPECT_EQ(table[0].length, 0);
  const std::string head(kResponseHeader);
  // Entries 1 to 4 each hold the shared response header followed by that number's denial page, and
  // each stays under 600 bytes.
  for (int i = 1; i <= 4; ++i) {
    const std::string text(table[static_cast<size_t>(i)].text,
                           static_cast<size_t>(table[static_cast<size_t>(i)].length));
    EXPECT_EQ(text, head + DenialPage(i));
    EXPECT_LT(text.size(), 600u);
  }
  // Page 3's text is checked byte for byte.
  EXPECT_EQ(
      DenialPage(3),
      "<html><head><title>Access denied!</title><meta http-equiv=\"no-cache\"></head><div "
      "align=\"center\"><h3><b><font color=\"red\">Access denied!</b></font></h3><table "
      "width=\"300\"><tr><td><div align=\"justify\">You can not access Internet at this time. "
      "Please contact technical supportor local system administrator to get more details. "
      "</div></td></tr></table></head></html>");
  // Page numbers outside 1 to 4 give an empty page.
  EXPECT_TRUE(DenialPage(0).empty());
  EXPECT_TRUE(DenialPage(5).empty());
  EXPECT_EQ(RedirectPage({192, 168, 0, 1}, 8080),
            "<html><head><script language=\"JavaScript\">window.location.href='http://"
            "192.168.0.1:8080'</script></head></html>");

  netfence::MemoryDriver driver;
  auto tables = GatewayTables::Create();
  PrepareResponses(tables->responses);
  ASSERT_NE(driver.PacketStartLib(tables->DriverTablesView()), 0);
  // The redirect is installed in the driver's kRedirectResponse entry, and the denial entries
  // prepared earlier remain as they were.
  ASSERT_TRUE(HandOverRedirect(driver, {10, 0, 0, 1}, 8081));
  driver.WithState([&](const netfence::DriverState& s) {
    EXPECT_EQ(s.ResponseText(netfence::kRedirectResponse),
              head + RedirectPage({10, 0, 0, 1}, 8081));
    EXPECT_EQ(s.ResponseText(2), head + DenialPage(2));
  });
}

}  // namespace
}  // namespace qm::gw
