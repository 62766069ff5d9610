// Frames through the packet path into the slots, then accounting passes into the database: the
// rows that traffic leaves behind, end to end in one process.
#include <array>

#include "../fixture.h"
#include "qm/gw/classify.h"
#include "qm/gw/sites.h"

namespace qm::gw::testing {
namespace {

using ::testing::ValuesIn;

constexpr uint32_t kWire = 1514;  // length of a full Ethernet frame as the driver reports it

class ReplayTest : public GatewayFixture {
 protected:
  void SetUp() override {
    GatewayFixture::SetUp();
    TableLock lk(tables_->Lock());
    tables_->AddLocalRange(0, {192, 168, 0, 0}, {255, 255, 255, 0});
  }

  // A loaded station whose address is in the index, as the configuration load leaves it.
  int Known(int32_t user, const std::string& columns = "", const std::string& values = "") {
    const int s = Station(user, columns, values);
    TableLock lk(tables_->Lock());
    tables_->SetIndexCell(Slot(s).ip_addr.view(), static_cast<uint32_t>(s));
    return s;
  }

  // An Ethernet/IPv4/TCP frame; `wire` is the length the driver reports.
  std::array<uint8_t, netfence::kFrameSize> Frame(const std::string& src, const std::string& dst,
                                                  const std::string& src_mac, uint16_t dport,
                                                  const std::string& payload, uint32_t* wire) {
    std::array<uint8_t, netfence::kFrameSize> f{};
    const Mac sm = DecodeMac(src_mac);
    std::copy(sm.begin(), sm.end(), f.begin() + 6);
    f[0] = 0x02;  // the gateway's side
    f[12] = 0x08;
    f[13] = 0x00;
    const size_t total = 40 + payload.size();
    f[14] = 0x45;
    f[16] = static_cast<uint8_t>(total >> 8);
    f[17] = static_cast<uint8_t>(total);
    f[22] = 64;
    f[23] = 6;
    const Octets a = ParseAddress(src), b = ParseAddress(dst);
    std::copy(a.begin(), a.end(), f.begin() + 26);
    std::copy(b.begin(), b.end(), f.begin() + 30);
    f[34] = 0x9c;
    f[35] = 0x40;
    f[36] = static_cast<uint8_t>(dport >> 8);
    f[37] = static_cast<uint8_t>(dport);
    f[46] = 0x50;
    f[47] = payload.empty() ? 0x10 : kPshAck;
    std::copy(payload.begin(), payload.end(), f.begin() + 54);
    if (*wire == 0) *wire = static_cast<uint32_t>(54 + payload.size());
    return f;
  }

  // `frames` full frames from the Internet to `station`; returns the bytes counted.
  uint64_t Download(const std::string& station, const std::string& mac, int frames) {
    uint64_t bytes = 0;
    for (int i = 0; i < frames; ++i) {
      uint32_t wire = kWire;
      auto f = Frame("203.0.113.10", station, "020000000001", 40000, "", &wire);
      // The frame goes to the station: its MAC is the destination.
      const Mac m = DecodeMac(mac);
      std::copy(m.begin(), m.end(), f.begin());
      if (classifier_.Classify(f.data(), wire) == FrameOutcome::CountedIn) bytes += wire;
    }
    return bytes;
  }

  // A request for a site's root page from `station`; the packet path counts it and, for a
  // monitored station, hands it to the site capture, which files it.
  void Get(const std::string& station, const std::string& mac, const std::string& host) {
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    uint32_t wire = 0;
    auto f = Frame(station, "203.0.113.10", mac, 80, request, &wire);
    if (classifier_.Classify(f.data(), wire) != FrameOutcome::CountedOut) return;
    sent_[station] += wire;
    sites_.Process(f.data(), wire);
  }

  CaptureSettings capture_;
  PacketClassifier classifier_{*tables_, capture_, nullptr};
  SiteCapture sites_{*tables_, clock_};
  std::map<std::string, uint64_t> sent_;
};

TEST_P(ReplayTest, TrafficLeavesItsRowsAndAUserOverItsAllowanceIsBlockedWithinOnePeriod) {
  // User 1: 10 Mb a day. A station nobody knows yet at .50.
  const int known = Known(1, ", mode, trafperiod, traflim", ", 1, 1, 10");
  const std::string known_mac = Slot(known).mac_addr.str();
  const std::string fresh_ip = "192.168.0.50", fresh_mac = "0a1b2c3d4e5f";
  names_.hosts[fresh_ip] = "lab50.office.lan";

  uint64_t known_in = Download("192.168.0.1", known_mac, 5000);  // 7.2 Mb
  Get("192.168.0.1", known_mac, "www.example.com");
  Get(fresh_ip, fresh_mac, "news.example.org");  // takes a slot; counted once registered
  uint64_t fresh_in = Download(fresh_ip, fresh_mac, 700);

  ASSERT_TRUE(Pass().ok);
  const int fresh = static_cast<int>(tables_->LookupSlot(fresh_ip));
  ASSERT_LT(fresh, kSlots);
  const int32_t id = Slot(fresh).user_id;
  ASSERT_GT(id, 1);
  EXPECT_EQ(Scalar("SELECT stationname FROM users WHERE user_id = " + std::to_string(id)),
            "lab50.office.lan");
  EXPECT_EQ(Scalar("SELECT mac_addr FROM users WHERE user_id = " + std::to_string(id)), fresh_mac);
  auto day = [&](int32_t user, const char* column) {
    return Number(std::string("SELECT ") + column +
                  " FROM traffic_use WHERE period = 0 AND user_id = " + std::to_string(user)) *
           kMb;
  };
  EXPECT_NEAR(day(1, "data"), static_cast<double>(known_in), 1e-6);
  EXPECT_NEAR(day(id, "data"), static_cast<double>(fresh_in), 1e-6);
  EXPECT_NEAR(day(1, "senddata"), static_cast<double>(sent_["192.168.0.1"]), 1e-6);
  EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess WHERE user_id = 1"), "1");
  EXPECT_EQ(Scalar("SELECT SiteName FROM Sites WHERE site_ip = '203.0.113.10'"), "www.example.com");
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 1"), "0");

  // The next period takes user 1 over 10 Mb: blocked by the pass at its end.
  clock_.Advance(std::chrono::minutes(1));
  known_in += Download("192.168.0.1", known_mac, 2500);
  fresh_in += Download(fresh_ip, fresh_mac, 100);
  Get(fresh_ip, fresh_mac, "news.example.org");
  ASSERT_TRUE(Pass().ok);
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 1"), "1");
  EXPECT_EQ(Scalar("SELECT blockreason FROM users WHERE user_id = 1"), "2");
  EXPECT_TRUE(Slot(known).blocked);
  auto record = Announced(known);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->blocked, 1);
  EXPECT_NEAR(day(1, "data"), static_cast<double>(known_in), 1e-6);
  EXPECT_NEAR(day(id, "data"), static_cast<double>(fresh_in), 1e-6);
  EXPECT_NEAR(Number("SELECT data FROM traffic_use WHERE period = 1 AND user_id = 1") * kMb,
              static_cast<double>(known_in), 1e-6);
  EXPECT_NEAR(day(id, "senddata"), static_cast<double>(sent_[fresh_ip]), 1e-6);
  EXPECT_EQ(Scalar("SELECT count(*) FROM SiteAccess WHERE user_id = " + std::to_string(id)), "1");
  EXPECT_EQ(Scalar("SELECT count(*) FROM Sites WHERE site_ip = '203.0.113.10'"), "2");
  EXPECT_EQ(Scalar("SELECT count(*) FROM users"), "2");
}

INSTANTIATE_TEST_SUITE_P(Db, ReplayTest, ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::gw::testing
