// A capture file written here is replayed through the libpcap backend and the whole packet path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "frames.h"
#include "qm/gw/packet_path.h"
#include "qm/netfence/pcap_capture.h"

namespace qm::gw {
namespace {

using namespace std::chrono_literals;
using testing::BuildFrame;
using testing::FrameShape;

TEST(ReplayTest, CaptureFileLeavesCountersSlotsAndSiteHits) {
  const auto path =
      std::filesystem::temp_directory_path() / ("qm_replay_" + std::to_string(getpid()) + ".pcap");
  FrameShape out;  // known station 192.168.0.10 -> Internet
  FrameShape in;
  in.src = "8.8.8.8";
  in.dst = "192.168.0.10";
  in.src_mac = "0b0000000001";
  in.dst_mac = "0a0000000001";
  in.payload = std::string(1460, 'd');
  FrameShape tagged = out;
  tagged.vlan = true;
  FrameShape get;
  get.flags = 0x18;
  get.dst = "93.184.216.34";
  get.payload = testing::Get("/", "example.org");
  FrameShape deep = get;
  deep.payload = testing::Get("/deep/page.html", "example.org");
  FrameShape fresh;  // a station not seen before
  fresh.src = "192.168.0.20";
  fresh.src_mac = "0a0000000020";
  FrameShape local;  // between two local stations
  local.dst = "192.168.0.20";
  const int kRounds = 2500;
  uint64_t want_out = 0, want_in = 0;
  {
    netfence::PcapWriter w(path.string());
    ASSERT_TRUE(w.ok());
    int64_t t = 1'700'000'000'000'000;
    w.Write(BuildFrame(fresh), t++);  // takes a slot, not counted
    w.Write(BuildFrame(fresh), t++);  // known now, not monitored until registered
    for (int i = 0; i < kRounds; ++i) {
      w.Write(BuildFrame(out), t++);
      w.Write(BuildFrame(in), t++);
      w.Write(BuildFrame(tagged), t++);
      w.Write(BuildFrame(local), t++);
      want_out += BuildFrame(out).size() + BuildFrame(tagged).size();
      want_in += BuildFrame(in).size();
    }
    w.Write(BuildFrame(get), t++);
    w.Write(BuildFrame(deep), t++);
    want_out += BuildFrame(get).size() + BuildFrame(deep).size();
  }
  const uint64_t frames = 2 + 4ull * kRounds + 2;

  auto tables = GatewayTables::Create();
  tables->AddLocalRange(0, {192, 168, 0, 0}, {255, 255, 255, 0});
  StationRow r;
  r.user_id = 1;
  r.ip_addr = "192.168.0.10";
  r.mac_addr = "0a0000000001";
  r.monitored = true;
  tables->LoadStation(r);
  PrepareResponses(tables->responses);
  auto driver = netfence::MakePcapDriver();
  tables->AttachDriver(driver.get());
  ASSERT_NE(driver->PacketStartLib(tables->DriverTablesView()), 0);
  const auto adapter = driver->PacketOpenAdapter("file:" + path.string());
  ASSERT_NE(adapter, 0) << driver->LastError();

  auto rings = std::make_unique<PacketRings>();
  ManualClock clock(1'700'000'000);
  PacketClassifier classifier(*tables, {}, &rings->sites);
  SiteCapture site_logic(*tables, clock);
  CaptureThread capture(*driver, adapter, rings->frames);
  PacketThread packets(rings->frames, classifier);
  SitesThread sites(rings->sites, site_logic);
  ASSERT_TRUE(packets.Start());
  ASSERT_TRUE(sites.Start());
  ASSERT_TRUE(capture.Start());
  const auto end = std::chrono::steady_clock::now() + 20s;
  while ((packets.reader().Handled() < frames || sites.reader().Handled() < 2) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  capture.Stop();
  packets.Stop();
  sites.Stop();
  driver->PacketCloseAdapter(adapter);
  driver->PacketStopLib();
  std::filesystem::remove(path);

  EXPECT_EQ(packets.reader().Handled(), frames);
  EXPECT_EQ(packets.reader().Lost(), 0u);
  EXPECT_TRUE(driver->CaptureEnded());
  TableLock lk(tables->Lock());
  EXPECT_EQ(tables->users[0].bytes_out, want_out);
  EXPECT_EQ(tables->users[0].bytes_in, want_in);
  ASSERT_EQ(tables->users[0].site_hit_count, 1);
  EXPECT_EQ(tables->users[0].site_hits[0].host, "example.org");
  EXPECT_EQ(tables->users[0].site_hits[0].site_address, "93.184.216.34");
  EXPECT_EQ(tables->users[0].site_hits[0].port, 80);
  EXPECT_EQ(tables->LookupSlot("192.168.0.20"), 1u);
  EXPECT_EQ(tables->users[1].mac_addr, "0a0000000020");
  EXPECT_EQ(tables->users[1].user_id, 0);
  EXPECT_EQ(tables->users[1].bytes_out, 0u);
}

// ---- What a live capture takes of each frame ----

constexpr uint32_t kWhole = 262144;

// A frame with an IPv4 header of `ihl` words and protocol `protocol` (the builder makes 5 and 6).
std::vector<uint8_t> Reshape(std::vector<uint8_t> f, bool vlan, int ihl, uint8_t protocol) {
  const size_t ip = vlan ? 18 : 14;
  f[ip + 9] = protocol;
  if (ihl > 5) {
    f.insert(f.begin() + static_cast<long>(ip + 20), static_cast<size_t>(ihl - 5) * 4, 0x01);
    f[ip] = static_cast<uint8_t>(0x40 | ihl);
  }
  return f;
}

TEST(LiveCaptureFilterTest, WholeForWebRequestsHeadersForTheRestNothingForOtherProtocols) {
  struct Case {
    const char* what;
    FrameShape shape;
    int ihl;
    uint8_t protocol;
    uint32_t snap;
    size_t cut = 0;  // the frame ends here (0: where the builder ends it)
  };
  FrameShape get;
  get.flags = 0x18;
  get.payload = testing::Get("/", "example.org");
  FrameShape get_options = get;
  get_options.tcp_options = std::string(12, '\x01');  // timestamps, as Linux sends them
  FrameShape get_tagged = get_options;
  get_tagged.vlan = true;
  FrameShape post = get;
  post.payload = "POST / HTTP/1.1\r\n\r\n";
  FrameShape get_ack = get;
  get_ack.flags = 0x10;
  FrameShape data;
  data.payload = std::string(1460, 'd');
  FrameShape tagged_data = data;
  tagged_data.vlan = true;
  FrameShape lookalike = get;  // not TCP, but "GET" at the fixed place
  FrameShape bare;             // no payload at all
  bare.pad_to = 0;
  FrameShape ipv6 = get;
  ipv6.ether_type = 0x86DD;
  FrameShape arp;
  arp.ether_type = 0x0806;
  // Data that is no web request, pushed, behind the TCP timestamps every Linux station sends:
  // its payload lies beyond the first 64 bytes.
  FrameShape pushed = get_options;
  pushed.payload = std::string(1448, 'd');
  // The deepest the filter looks: a tag, and IPv4 and TCP headers of their longest.
  FrameShape deepest = pushed;
  deepest.vlan = true;
  deepest.tcp_options = std::string(40, '\x01');
  const std::vector<Case> cases = {
      {"GET", get, 5, 6, kWhole},
      {"GET behind TCP options", get_options, 5, 6, kWhole},
      {"GET behind a tag and TCP options", get_tagged, 5, 6, kWhole},
      {"GET behind IPv4 options", get_options, 7, 6, kWhole},
      {"GET in a datagram, at the fixed place", lookalike, 5, 17, kWhole},
      {"POST", post, 5, 6, netfence::kPushedSnapLength},
      {"GET without PSH", get_ack, 5, 6, netfence::kHeaderSnapLength},
      {"bulk data", data, 5, 6, netfence::kHeaderSnapLength},
      {"tagged bulk data", tagged_data, 5, 6, netfence::kHeaderSnapLength},
      {"a bare acknowledgement", bare, 5, 6, netfence::kHeaderSnapLength},
      {"GET behind IPv4 options, TCP cut off", get, 15, 6, netfence::kHeaderSnapLength,
       14 + 60 + 10},
      {"pushed data behind TCP options", pushed, 5, 6, netfence::kPushedSnapLength},
      {"bulk data behind IPv4 options", data, 15, 6, 14 + 60 + 14},
      {"pushed data behind a tag, IPv4 and TCP options", deepest, 15, 6,
       netfence::kPushedSnapLength},
      {"IPv6", ipv6, 5, 6, 0},
      {"ARP", arp, 5, 6, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = Reshape(BuildFrame(c.shape), c.shape.vlan, c.ihl, c.protocol);
    if (c.cut != 0) f.resize(c.cut);
    const uint32_t size = static_cast<uint32_t>(f.size());
    EXPECT_EQ(netfence::LiveSnapLength(f.data(), size), c.snap) << c.what;
    // Whenever a filter is set (each open of the adapter), libpcap runs it again in user space
    // over the frames the kernel ring already holds, on what was taken of them: it must keep
    // them, or they go uncounted.
    if (c.snap != 0) {
      EXPECT_EQ(netfence::LiveSnapLength(f.data(), size, std::min(c.snap, size)), c.snap)
          << c.what << ", filtered again over what was taken";
    }
  }
  // An IPv4 frame too short for any of the tests is still taken (and so counted).
  std::vector<uint8_t> tiny = BuildFrame(bare);
  tiny.resize(34);
  EXPECT_EQ(netfence::LiveSnapLength(tiny.data(), 34), netfence::kHeaderSnapLength);
}

TEST(LiveCaptureFilterTest, ThePacketPathSeesTheSameInWhatTheFilterTakes) {
  // Random frames of a known station: whatever the filter takes of a frame, the packet path
  // counts it the same as the whole frame without reading past what was taken, and every frame
  // it passes on as a web request is taken whole.
  auto tables = GatewayTables::Create();
  tables->AddLocalRange(0, {192, 168, 0, 0}, {255, 255, 255, 0});
  StationRow r;
  r.user_id = 1;
  r.ip_addr = "192.168.0.10";
  r.mac_addr = "0a0000000001";
  r.monitored = true;
  tables->LoadStation(r);
  PacketRings rings;
  PacketClassifier classifier(*tables, {}, &rings.sites);
  std::mt19937 rnd(13);
  const std::vector<std::string> payloads = {"GET / HTTP/1.1\r\nHost: a\r\n\r\n",
                                             "GEX /",
                                             "GE",
                                             "POST / HTTP/1.1",
                                             std::string(1400, 'x'),
                                             ""};
  int whole = 0, web = 0;
  for (int i = 0; i < 20000; ++i) {
    FrameShape shape;
    shape.flags = rnd() % 3 == 0 ? 0x10 : 0x18;
    shape.payload = payloads[rnd() % payloads.size()];
    shape.tcp_options = std::string(4 * (rnd() % 11), '\x01');
    shape.vlan = rnd() % 4 == 0;
    shape.pad_to = rnd() % 2 == 0 ? 60 : 0;
    if (rnd() % 2 == 0) std::swap(shape.src, shape.dst), std::swap(shape.src_mac, shape.dst_mac);
    const int ihl = 5 + static_cast<int>(rnd() % 3);
    const uint8_t protocol = rnd() % 5 == 0 ? 17 : 6;
    std::vector<uint8_t> f = Reshape(BuildFrame(shape), shape.vlan, ihl, protocol);
    if (rnd() % 8 == 0) f.resize(std::max<size_t>(14, rnd() % f.size()));
    const auto length = static_cast<uint32_t>(f.size());
    const uint32_t snap = netfence::LiveSnapLength(f.data(), length);
    ASSERT_GT(snap, 0u) << i;  // every IPv4 frame is taken
    // Filtered again over what was taken (libpcap does at each open), the frame is kept alike.
    ASSERT_EQ(netfence::LiveSnapLength(f.data(), length, std::min(snap, length)), snap) << i;
    if (snap >= length) ++whole;
    // What an earlier web request of the same shape left in the ring entry: bytes the packet
    // path must never read past what was captured.
    FrameShape earlier = shape;
    earlier.flags = 0x18;
    earlier.payload = testing::Get("/", "stale.example");
    std::vector<uint8_t> stale = Reshape(BuildFrame(earlier), shape.vlan, ihl, protocol);
    stale.resize(netfence::kFrameSize, 'G');

    auto classify = [&](uint32_t held) {
      std::vector<uint8_t> frame = stale;
      std::copy(f.begin(), f.begin() + std::min<uint32_t>(held, length), frame.begin());
      const uint64_t sites = rings.sites.Written();
      uint64_t before;
      {
        TableLock lk(tables->Lock());
        before = tables->users[0].bytes_in + tables->users[0].bytes_out;
      }
      const FrameOutcome o = classifier.Classify(frame.data(), length, held);
      TableLock lk(tables->Lock());
      return std::make_tuple(o, tables->users[0].bytes_in + tables->users[0].bytes_out - before,
                             rings.sites.Written() - sites);
    };
    const auto full = classify(length);
    if (std::get<2>(full) != 0) {
      ++web;
      EXPECT_GE(snap, length) << i << ": a web request that is not taken whole";
    }
    if (snap < length) {
      const auto taken = classify(snap);
      EXPECT_EQ(std::get<0>(taken), std::get<0>(full)) << i;
      EXPECT_EQ(std::get<1>(taken), std::get<1>(full)) << i;
      EXPECT_EQ(std::get<2>(taken), 0u) << i;
    }
  }
  // The random frames did exercise both sides.
  EXPECT_GT(web, 1000);
  EXPECT_GT(whole, web);
  EXPECT_LT(whole, 20000 - 1000);  // over a thousand taken in part
}

}  // namespace
}  // namespace qm::gw
