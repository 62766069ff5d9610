// A capture file written here is replayed through the libpcap backend and the whole packet path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "frames.h"
#include "qm/gw/packet_path.h"
#include "qm/netfence/pcap_capture.h"

namespace qm::gw {
namespace {

using namespace std::chrono_literals;
using testing::BuildFrame;
using testing::FrameSpec;

TEST(ReplayTest, CaptureFileLeavesCountersSlotsAndSiteHits) {
  const auto path =
      std::filesystem::temp_directory_path() / ("qm_replay_" + std::to_string(getpid()) + ".pcap");
  FrameSpec out;  // known station 192.168.0.10 -> Internet
  FrameSpec in;
  in.src = "8.8.8.8";
  in.dst = "192.168.0.10";
  in.src_mac = "0b0000000001";
  in.dst_mac = "0a0000000001";
  in.payload = std::string(1460, 'd');
  FrameSpec tagged = out;
  tagged.vlan = true;
  FrameSpec get;
  get.flags = 0x18;
  get.dst = "93.184.216.34";
  get.payload = testing::Get("/", "example.org");
  FrameSpec deep = get;
  deep.payload = testing::Get("/deep/page.html", "example.org");
  FrameSpec fresh;  // a station not seen before
  fresh.src = "192.168.0.20";
  fresh.src_mac = "0a0000000020";
  FrameSpec local;  // between two local stations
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

}  // namespace
}  // namespace qm::gw
