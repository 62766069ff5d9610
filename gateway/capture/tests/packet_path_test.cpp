/*
 * These tests cover the capture path. A capture thread reads frames from a driver adapter into a
 * frame ring. A packet thread drains that ring through a classifier into per-station byte counters
 * and new station slots, and pushes web requests onto a sites ring that a sites thread turns into
 * site hits. The tests check how the ring accounts for overwritten entries, that a live capture
 * blocks instead of losing frames, how read failures are paced and reported, and that every thread
 * stops promptly.
 */
#include "qm/gw/packet_path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "qm/netfence/memory.h"

namespace qm::gw {
namespace {

using namespace std::chrono_literals;
using testing::BuildFrame;
using testing::FrameShape;

// Polls every millisecond until the predicate holds, and gives up with false once the limit
// passes, so an ASSERT_TRUE fails instead of hanging. The predicate is checked before the clock,
// so a condition that is already true returns at once.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The reader is created before any write, so it starts at position 0. Per the expectations, the
// ring keeps the newest 1000 of the 1500 writes, and the first 500 count as lost.
TEST(FrameRingTest, ReaderSkipsWhatWasOverwritten) {
  PacketRings rings;
  RingReader reader(rings.frames);
  uint8_t frame[60] = {};
  for (uint32_t i = 0; i < 1500; ++i) {
    frame[0] = static_cast<uint8_t>(i);
    // Only 60 bytes are passed, but the recorded length cycles through 60 to 66, so each entry's
    // length tells which write it came from. For example, write 500 records 60 + 500 % 7 = 63.
    rings.frames.Write(frame, 60 + (i % 7), 60);
  }
  std::vector<uint32_t> seen;
  EXPECT_EQ(reader.Batch([&](RingEntry& e) { seen.push_back(e.length); }), 1000u);
  EXPECT_EQ(reader.Lost(), 500u);
  EXPECT_EQ(seen.front(), 60u + 500 % 7);  // the oldest still in the ring
  EXPECT_EQ(rings.frames.Taken(), 1500u);
  // The write position wraps: 1500 writes into 1000 entries leave it at 1500 - 1000 = 500.
  EXPECT_EQ(rings.frames.WritePosition(), 500u);
  // The first batch caught up with the writer, so a second batch finds nothing.
  EXPECT_EQ(reader.Batch([](RingEntry&) {}), 0u);
}

// No frame is ever written here, so Stop must not depend on one arriving to wake the packet
// thread.
TEST(FrameRingTest, StoppingNeverWaitsForAFrame) {
  PacketRings rings;
  auto tables = GatewayTables::Create();
  PacketClassifier classifier(*tables, {}, &rings.sites);
  PacketThread packets(rings.frames, classifier);
  ASSERT_TRUE(packets.Start());
  // Gives the thread time to enter its wait before Stop is timed.
  std::this_thread::sleep_for(5ms);
  const auto start = std::chrono::steady_clock::now();
  packets.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(packets.Running());
}

class PacketPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_ = GatewayTables::Create();
    tables_->AddLocalRange(0, {192, 168, 0, 0}, {255, 255, 255, 0});
    StationRow r;
    r.user_id = 1;
    r.ip_addr = "192.168.0.10";
    r.mac_addr = "0a0000000001";
    r.monitored = true;
    tables_->LoadStation(r);
    tables_->AttachDriver(&driver_);
    ASSERT_NE(driver_.PacketStartLib(tables_->DriverTablesView()), 0);
    adapter_ = driver_.PacketOpenAdapter("mem0");
    ASSERT_NE(adapter_, 0);
  }

  std::unique_ptr<GatewayTables> tables_;
  netfence::MemoryDriver driver_;
  netfence::AdapterHandle adapter_ = 0;
  std::unique_ptr<PacketRings> rings_ = std::make_unique<PacketRings>();
  ManualClock clock_{1'000'000'000};
};

// Runs all three threads end to end over 3000 outbound and 3000 inbound frames, then one GET and
// two frames from an unknown local station.
TEST_F(PacketPathTest, InjectedFramesReachCountersSlotsAndSiteHits) {
  PacketClassifier classifier(*tables_, {}, &rings_->sites);
  SiteCapture site_logic(*tables_, clock_);
  CaptureThread capture(driver_, adapter_, rings_->frames);
  PacketThread packets(rings_->frames, classifier);
  SitesThread sites(rings_->sites, site_logic);
  bool raised = false;
  ASSERT_TRUE(capture.Start([&] { raised = true; }));
  ASSERT_TRUE(packets.Start());
  ASSERT_TRUE(sites.Start());

  FrameShape out;  // station 192.168.0.10 to the Internet
  FrameShape in;
  in.src = "8.8.8.8";
  in.dst = "192.168.0.10";
  in.src_mac = "0b0000000001";
  in.dst_mac = "0a0000000001";
  FrameShape get;
  get.flags = 0x18;
  get.payload = testing::Get("/", "example.org");
  FrameShape fresh;
  fresh.src = "192.168.0.20";
  fresh.src_mac = "0a0000000020";
  const size_t kRounds = 3000;  // more than the ring holds: nothing may be lost
  for (size_t i = 0; i < kRounds; ++i) {
    driver_.capture().Inject(BuildFrame(out));
    // The second argument is the length the frame reports, and it is what gets counted. bytes_in
    // is therefore expected to be kRounds * 1514, not the built frame's size.
    driver_.capture().Inject(BuildFrame(in), 1514);
  }
  driver_.capture().Inject(BuildFrame(get));
  driver_.capture().Inject(BuildFrame(fresh));
  driver_.capture().Inject(BuildFrame(fresh));
  // 2 * 3000 + 3 = 6003 frames: the two per round, plus the GET and the two fresh frames.
  const uint64_t total = 2 * kRounds + 3;
  ASSERT_TRUE(WaitUntil([&] { return packets.reader().Handled() == total; }))
      << packets.reader().Handled();
  // Only the GET is passed on to the sites ring.
  ASSERT_TRUE(WaitUntil([&] { return sites.reader().Handled() == 1; }));
  capture.Stop();
  packets.Stop();
  sites.Stop();

  EXPECT_TRUE(raised);
  EXPECT_TRUE(driver_.capture().promiscuous());
  EXPECT_EQ(packets.reader().Lost(), 0u);
  TableLock lk(tables_->Lock());
  const UserEntry& s = tables_->users[0];
  EXPECT_EQ(s.bytes_out, kRounds * 60 + BuildFrame(get).size());
  EXPECT_EQ(s.bytes_in, kRounds * 1514);
  ASSERT_EQ(s.site_hit_count, 1);
  EXPECT_EQ(s.site_hits[0].host, "example.org");
  EXPECT_EQ(tables_->LookupSlot("192.168.0.20"), 1u);
  EXPECT_EQ(tables_->users[1].bytes_out, 0u);
}

// With a live capture, the capture thread must wait for ring space instead of overwriting entries
// the packet thread has not read.
TEST_F(PacketPathTest, ALiveCaptureWaitsForThePacketThreadRatherThanLoseFrames) {
  driver_.capture().SetLive(true);
  PacketClassifier classifier(*tables_, {}, &rings_->sites);
  CaptureThread capture(driver_, adapter_, rings_->frames);
  PacketThread packets(rings_->frames, classifier);
  const FrameShape out;  // station 192.168.0.10 to the Internet
  const uint64_t kFrames = 3 * FrameRing::kEntries;
  {
    // The packet thread is held up (it takes the table lock for every frame) while a burst of
    // three rings' worth comes in, as a block of a live capture's kernel buffer does.
    TableLock lk(tables_->Lock());
    ASSERT_TRUE(packets.Start());
    ASSERT_TRUE(capture.Start());
    for (uint64_t i = 0; i < kFrames; ++i) driver_.capture().Inject(BuildFrame(out));
    // Keeps the lock held until at least a full ring has been written, so the capture thread has
    // really run into a full ring before the packet thread is let go.
    ASSERT_TRUE(WaitUntil([&] { return rings_->frames.Written() >= FrameRing::kEntries; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return packets.reader().Handled() == kFrames; }))
      << packets.reader().Handled() << " handled, " << packets.reader().Lost() << " lost";
  capture.Stop();
  packets.Stop();
  // Zero losses across 3 * kEntries frames shows the capture side waited instead of wrapping.
  EXPECT_EQ(packets.reader().Lost(), 0u);
  TableLock lk(tables_->Lock());
  EXPECT_EQ(tables_->users[0].bytes_out, kFrames * BuildFrame(out).size());
}

TEST_F(PacketPathTest, ReadsThatKeepFailingArePacedAndToldOnce) {
  // The interface went down: every read fails at once, 40 times; then frames flow again.
  driver_.capture().FailReads(40, "The interface went down");
  // The callbacks run on the capture thread, while the test reads the vectors from its own thread.
  std::mutex mu;
  std::vector<std::string> told;
  std::vector<std::chrono::milliseconds> pauses;
  CaptureFailureHandling failures;
  failures.report = [&](const std::string& why) {
    std::lock_guard lk(mu);
    told.push_back(why);
  };
  // Records each pause instead of sleeping it, so 40 failed reads finish quickly.
  failures.pause = [&](std::chrono::milliseconds d) {
    std::lock_guard lk(mu);
    pauses.push_back(d);
  };
  CaptureThread capture(driver_, adapter_, rings_->frames, failures);
  ASSERT_TRUE(capture.Start());
  driver_.capture().Inject(BuildFrame(FrameShape{}));
  ASSERT_TRUE(WaitUntil([&] { return rings_->frames.Written() == 1; }));
  capture.Stop();

  EXPECT_EQ(driver_.capture().FailedReads(), 40);
  std::lock_guard lk(mu);
  // A pause after every failed read, none after a good one.
  EXPECT_EQ(pauses.size(), 40u);
  for (const auto d : pauses) EXPECT_EQ(d, CaptureFailureHandling::kPause);
  // Told once that the reads fail (with the adapter's reason), once that they work again.
  EXPECT_EQ(told, (std::vector<std::string>{"The interface went down", ""}));
  EXPECT_FALSE(capture.ReadsFailing());
  EXPECT_TRUE(driver_.CaptureError().empty());
}

// With no handling passed, each failed read is followed by a real sleep of kPause.
TEST_F(PacketPathTest, WithoutAPacerFailedReadsWaitTheirPause) {
  driver_.capture().FailReads(1000000, "The interface disappeared");
  CaptureThread capture(driver_, adapter_, rings_->frames);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(capture.Start());
  ASSERT_TRUE(WaitUntil([&] { return driver_.capture().FailedReads() >= 3; }));
  // Three failed reads take at least the two pauses between them.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * CaptureFailureHandling::kPause);
  EXPECT_TRUE(capture.ReadsFailing());
  capture.Stop();
  EXPECT_FALSE(capture.Running());
}

// The thread starts successfully but ends marked Failed once the adapter refuses promiscuous mode.
TEST_F(PacketPathTest, CaptureThreadEndsWhenTheAdapterRefusesPromiscuousMode) {
  driver_.capture().SetPromiscuousFails(true);
  CaptureThread capture(driver_, adapter_, rings_->frames);
  ASSERT_TRUE(capture.Start());
  ASSERT_TRUE(WaitUntil([&] { return capture.Failed(); }));
  capture.Stop();
}

// The sleep lets the capture thread block in a read with no frames pending. Stop must break that
// read within a second.
TEST_F(PacketPathTest, StopInterruptsACaptureWaitingForFrames) {
  CaptureThread capture(driver_, adapter_, rings_->frames);
  ASSERT_TRUE(capture.Start());
  std::this_thread::sleep_for(30ms);
  const auto start = std::chrono::steady_clock::now();
  capture.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace qm::gw
