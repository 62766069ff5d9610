/*
 * Drives a MemoryDriver through several paths. It starts from one set of service tables and
 * changes the driver's copy element by element. It keeps a redirect entry bounded. It lists,
 * opens, configures and receives from a named adapter. Tables bundles one set of the seven tables
 * the start call takes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "qm/netfence/memory.h"

namespace qm::netfence {
namespace {

struct Tables {
  LocalRangeTable ranges{};
  ExcludeList excludes{};
  std::unique_ptr<AddressIndex> index = std::make_unique<AddressIndex>();
  ResponseTable responses{};
  PortMap monitored{};
  std::unique_ptr<DriverUserTable> users = std::make_unique<DriverUserTable>();
  PortMap blocked{};
  // The index is cleared so every cell starts as kNoStation, which the untouched-copy check relies
  // on.
  Tables() { index->Clear(); }
  DriverTables View() const {
    return {&ranges, &excludes, index.get(), &responses, &monitored, users.get(), &blocked};
  }
};

TEST(Netfence, StartCopiesTablesAndAnnouncementsUpdateTheCopy) {
  Tables t;
  t.index->directory[10 * 256] = 0;
  (*t.users)[3].user_id = 9;
  MemoryDriver d;
  uint32_t cell = 3;
  EXPECT_EQ(d.PacketSetMassiveElement(kIndexCellElement, &cell, 0, 0, 7), 0);  // not started
  ASSERT_NE(d.PacketStartLib(t.View()), 0);
  EXPECT_EQ(d.PacketStartLib(t.View()), 0);  // once
  EXPECT_NE(d.PacketSetMassiveElement(kIndexCellElement, &cell, 0, 0, 7), 0);
  DriverUserRecord r;
  r.user_id = 9;
  r.blocked = 1;
  r.monitored = 1;
  EXPECT_NE(d.PacketSetMassiveElement(kUserRecordElement, &r, 3, 0, 0), 0);
  // Slot 1000 lies beyond the user table.
  EXPECT_EQ(d.PacketSetMassiveElement(kUserRecordElement, &r, 1000, 0, 0), 0);  // no such slot
  uint32_t number = 4;
  EXPECT_NE(d.PacketSetMassiveElement(kBlockedPortElement, &number, 8080, 0, 0), 0);
  number = 100;
  // 100 is above kMaxBlockedPortNumber, so the element is refused.
  EXPECT_EQ(d.PacketSetMassiveElement(kBlockedPortElement, &number, 80, 0, 0), 0);
  // 42 is not an element kind.
  EXPECT_EQ(d.PacketSetMassiveElement(42, &number, 0, 0, 0), 0);
  // The tables the service still holds were not written by the driver.
  EXPECT_EQ(t.index->Cell(0, 0, 7), kNoStation);
  EXPECT_EQ(int32_t{(*t.users)[3].blocked}, 0);  // packed: read by value
  d.WithState([](const DriverState& s) {
    EXPECT_EQ(s.index->Cell(0, 0, 7), 3u);
    EXPECT_EQ(int32_t{(*s.users)[3].blocked}, 1);
    EXPECT_EQ(s.blocked_ports[8080], 4);
  });
  d.PacketSetPacketFiltering(1);
  EXPECT_EQ(d.DecideStation(ToValue({10, 0, 0, 7})), RespondWith(kDeniedResponse));
  EXPECT_EQ(d.recorder().Announcements().size(), 3u);
}

TEST(Netfence, RedirectEntryIsKeptAndBounded) {
  Tables t;
  std::strcpy(t.responses[1].text, "page one");
  // The length, not a terminator, bounds the text: 8 is the size of "page one".
  t.responses[1].length = 8;
  MemoryDriver d;
  ASSERT_NE(d.PacketStartLib(t.View()), 0);
  ResponseEntry e;
  std::strcpy(e.text, "redirect");
  e.length = 5000;  // longer than an entry can hold
  EXPECT_NE(d.PacketSetMassiveElement(kRedirectElement, &e, 0, 0, 0), 0);
  d.WithState([](const DriverState& s) {
    EXPECT_EQ(s.ResponseText(1), "page one");
    // The stored length of 5000 was clamped, so the redirect text is kResponseText characters
    // long.
    EXPECT_EQ(s.ResponseText(kRedirectResponse).size(), kResponseText);
    // 0 is not a response number.
    EXPECT_TRUE(s.ResponseText(0).empty());
  });
}

TEST(Netfence, AdapterQueriesAndReceives) {
  MemoryDriver d({"eth0", "eth1"});
  char names[4096];
  ASSERT_NE(d.PacketGetAdaptersName(names, sizeof names), 0);
  EXPECT_STREQ(names, "eth0");
  // "eth0" and its '\0' take bytes 0 to 4, "eth1" starts at 5, and byte 10 ends the list.
  EXPECT_STREQ(names + 5, "eth1");
  EXPECT_EQ(names[10], '\0');
  EXPECT_EQ(d.PacketGetAdaptersNum(), 2);
  std::string name;
  AdapterInfo info;
  EXPECT_NE(d.PacketGetAdapterInfo(1, &name, &info), 0);
  EXPECT_EQ(name, "eth1");
  // Only indexes 0 and 1 exist for two adapters.
  EXPECT_EQ(d.PacketGetAdapterInfo(2, &name, &info), 0);

  // A name the capture does not offer is refused.
  EXPECT_EQ(d.PacketOpenAdapter("wlan9"), 0);
  const AdapterHandle h = d.PacketOpenAdapter("eth1");
  ASSERT_NE(h, 0);
  EXPECT_EQ(d.PacketOpenAdapter("eth0"), 0);  // one adapter at a time
  uint8_t own[4] = {};
  EXPECT_NE(d.PacketSetParameters("eth1", 8080, own, 1, 0), 0);
  EXPECT_EQ(own[0], 192);
  EXPECT_NE(d.PacketSetAdapterMode(h, kPromiscuousMode), 0);
  EXPECT_TRUE(d.capture().promiscuous());

  uint8_t buf[kFrameSize];
  auto p = d.PacketAllocatePacket();
  d.PacketInitPacket(p.get(), buf, sizeof buf);
  ReceiveStatus st;
  // Nothing there: the wait gives the receive up so it is posted again.
  ASSERT_NE(d.PacketReceivePacket(h, p.get(), 0, &st), 0);
  EXPECT_EQ(st.busy, 1u);
  EXPECT_EQ(d.PacketReceivePacket(h, p.get(), 0, &st), 0);  // already posted
  // With nothing captured, the wait fails and clears busy.
  EXPECT_EQ(d.PacketWaitForPacket(h, p.get(), &st), 0);
  EXPECT_EQ(st.busy, 0u);
  // A frame cut short by the capture: its length is the wire length, the rest reads as zeros.
  std::memset(buf, 0xEE, sizeof buf);
  d.capture().Inject(std::vector<uint8_t>(60, 0xAB), 100);
  ASSERT_NE(d.PacketReceivePacket(h, p.get(), 0, &st), 0);
  ASSERT_NE(d.PacketWaitForPacket(h, p.get(), &st), 0);
  EXPECT_EQ(st.length, 100u);
  EXPECT_EQ(p->captured, 60u);
  EXPECT_EQ(buf[59], 0xAB);
  EXPECT_EQ(buf[60], 0);
  EXPECT_EQ(buf[99], 0);
  // Zeroing stops at the wire length of 100, so byte 100 keeps 0xEE.
  EXPECT_EQ(buf[100], 0xEE);
  EXPECT_EQ(d.FramesDelivered(), 1u);
  EXPECT_NE(d.PacketCloseAdapter(h), 0);
  // After the close, a receive can no longer be posted.
  EXPECT_EQ(d.PacketReceivePacket(h, p.get(), 0, &st), 0);
}

}  // namespace
}  // namespace qm::netfence
