/*
 * Tests the pcap driver from MakePcapDriver through the same receive operations any adapter uses.
 * Each test gets its own temporary folder. PcapWriter writes capture files into it, and the tests
 * open them as "file:" or paced sources. They read frames one at a time through Receive and check
 * the reported lengths, cut payloads, end of capture, pacing and refusals. The last test lists the
 * adapters and captures a UDP datagram on loopback, skipping when there is no loopback or the
 * driver cannot open it.
 */
#include "qm/netfence/pcap_capture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qm::netfence {
namespace {

namespace fs = std::filesystem;

class PcapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep parallel runs and separate tests from sharing files; TearDown
    // removes the folder.
    dir_ = fs::temp_directory_path() /
           ("qm_pcap_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Receives one frame through the driver's receive operations; 0 when none came.
  uint32_t Receive(Netfence& d, AdapterHandle h, uint8_t* buf) {
    auto p = d.PacketAllocatePacket();
    d.PacketInitPacket(p.get(), buf, kFrameSize);
    ReceiveStatus st;
    // Both steps must succeed. Any zero return gives 0, so 0 means "nothing came" as well as
    // "failed". Otherwise st.length is the frame's wire length, which can exceed the bytes stored.
    if (d.PacketReceivePacket(h, p.get(), 0, &st) == 0) return 0;
    if (d.PacketWaitForPacket(h, p.get(), &st) == 0) return 0;
    return st.length;
  }

  fs::path dir_;
};

TEST_F(PcapTest, ReplaysAFileFrameByFrameThenEnds) {
  const std::string path = (dir_ / "three.pcap").string();
  {
    // With a limit of 100, the 300-byte and 2000-byte frames keep only their first 100 bytes.
    PcapWriter w(path, 100);  // frames above 100 bytes are stored cut
    ASSERT_TRUE(w.ok());
    // Timestamps are in microseconds, so these frames are 100 µs apart.
    w.Write(std::vector<uint8_t>(60, 0x11), 1'000'000);
    w.Write(std::vector<uint8_t>(300, 0x22), 1'000'100);
    w.Write(std::vector<uint8_t>(2000, 0x33), 1'000'200);
  }
  auto d = MakePcapDriver();
  EXPECT_TRUE(d->ReplayWaitsForConsumer() == false);
  const AdapterHandle h = d->PacketOpenAdapter("file:" + path);
  ASSERT_NE(h, 0) << d->LastError();
  // ReplayWaitsForConsumer is false before any source is open and true once a file is open.
  EXPECT_TRUE(d->ReplayWaitsForConsumer());
  EXPECT_NE(d->PacketSetAdapterMode(h, kPromiscuousMode), 0);
  std::vector<uint8_t> buf(kFrameSize, 0xEE);
  EXPECT_EQ(Receive(*d, h, buf.data()), 60u);
  EXPECT_EQ(buf[59], 0x11);
  // Bytes 0–99 hold 0x22. Byte 100 must read zero, not the 0x11 left from the first frame.
  EXPECT_EQ(Receive(*d, h, buf.data()), 300u);  // the wire length
  EXPECT_EQ(buf[99], 0x22);
  EXPECT_EQ(buf[100], 0);  // not captured: zeros, not the former frame
  EXPECT_EQ(Receive(*d, h, buf.data()), 2000u);
  EXPECT_EQ(buf[99], 0x33);
  EXPECT_FALSE(d->CaptureEnded());
  // The fourth receive finds no frame. Only then does CaptureEnded turn true, with exactly the
  // three frames counted.
  EXPECT_EQ(Receive(*d, h, buf.data()), 0u);
  EXPECT_TRUE(d->CaptureEnded());
  EXPECT_EQ(d->FramesDelivered(), 3u);
  uint8_t own[4] = {9, 9, 9, 9};
  // Setting parameters on a file source still succeeds but clears the caller's address bytes.
  EXPECT_NE(d->PacketSetParameters("file", 8080, own, 0, 0), 0);
  EXPECT_EQ(own[0], 0);  // a file has no address of its own
  EXPECT_NE(d->PacketCloseAdapter(h), 0);
}

TEST_F(PcapTest, PacedReplayKeepsTheRecordedGaps) {
  const std::string path = (dir_ / "paced.pcap").string();
  {
    PcapWriter w(path);
    w.Write(std::vector<uint8_t>(60, 1), 5'000'000);
    // 5'150'000 − 5'000'000 = 150'000 µs.
    w.Write(std::vector<uint8_t>(60, 2), 5'150'000);  // 150 ms later
  }
  auto d = MakePcapDriver();
  const AdapterHandle h = d->PacketOpenAdapter(std::string(kPacedFilePrefix) + path);
  ASSERT_NE(h, 0) << d->LastError();
  std::vector<uint8_t> buf(kFrameSize);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Receive(*d, h, buf.data()), 60u);
  ASSERT_EQ(Receive(*d, h, buf.data()), 60u);
  // The 140 ms bound leaves 10 ms for timer granularity below the recorded 150 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

TEST_F(PcapTest, UnusableSourcesAreRefusedWithAReason) {
  auto d = MakePcapDriver();
  // A missing file, bytes that are not a capture, an empty path after "file:" and an unknown
  // interface name all give handle 0.
  EXPECT_EQ(d->PacketOpenAdapter("file:" + (dir_ / "missing.pcap").string()), 0);
  EXPECT_FALSE(d->LastError().empty());
  const std::string junk = (dir_ / "junk.pcap").string();
  std::ofstream(junk) << "not a capture file";
  EXPECT_EQ(d->PacketOpenAdapter("file:" + junk), 0);
  EXPECT_EQ(d->PacketOpenAdapter("file:"), 0);
  EXPECT_EQ(d->PacketOpenAdapter("qm-no-such-if0"), 0);
  EXPECT_FALSE(d->LastError().empty());
}

TEST_F(PcapTest, AdapterListAndLiveCaptureOnLoopback) {
  auto d = MakePcapDriver();
  const int n = d->PacketGetAdaptersNum();
  bool lo = false;
  for (int i = 0; i < n; ++i) {
    std::string name;
    AdapterInfo info;
    ASSERT_NE(d->PacketGetAdapterInfo(i, &name, &info), 0);
    if (name == "lo") {
      lo = true;
      EXPECT_EQ(info.address, (Octets{127, 0, 0, 1}));
    }
  }
  if (!lo) GTEST_SKIP() << "no loopback interface";
  const AdapterHandle h = d->PacketOpenAdapter("lo");
  // Skip rather than fail when the driver cannot open loopback, reporting its reason.
  if (h == 0) GTEST_SKIP() << "cannot capture here: " << d->LastError();
  ASSERT_NE(d->PacketSetAdapterMode(h, kPromiscuousMode), 0);
  uint8_t own[4] = {};
  EXPECT_NE(d->PacketSetParameters("lo", 8080, own, 0, 0), 0);
  EXPECT_EQ(own[0], 127);

  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);  // discard
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Longer than the headers a capture takes, so that what it leaves out shows.
  const std::string marker = "qm-loopback-capture-marker" + std::string(kHeaderSnapLength, '.');
  std::vector<uint8_t> buf(kFrameSize);
  bool seen = false;
  // Loopback also carries other traffic, so each send is followed by up to 20 reads that filter
  // for the marker datagram.
  for (int tries = 0; tries < 100 && !seen; ++tries) {
    sendto(sock, marker.data(), marker.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int i = 0; i < 20 && !seen; ++i) {
      const uint32_t len = Receive(*d, h, buf.data());
      // No frame waiting: send the datagram again.
      if (len == 0) break;
      // The datagram to the discard port: counted by its whole length, but only its headers
      // are taken (it can be no web request).
      if (len != 14 + 20 + 8 + marker.size() || buf[23] != 17 || buf[36] != 0 || buf[37] != 9)
        continue;
      // A match has length 14 (Ethernet) + 20 (IPv4) + 8 (UDP) + marker, byte 23 (the IPv4
      // protocol field) equal to 17 for UDP, and bytes 36–37 (the UDP destination port) equal to
      // 9.
      seen = true;
      // Every byte past kHeaderSnapLength up to the wire length must be zero.
      EXPECT_TRUE(std::all_of(buf.begin() + kHeaderSnapLength, buf.begin() + len,
                              [](uint8_t b) { return b == 0; }));
    }
  }
  close(sock);
  EXPECT_TRUE(seen);
  EXPECT_NE(d->PacketCloseAdapter(h), 0);
}

}  // namespace
}  // namespace qm::netfence
