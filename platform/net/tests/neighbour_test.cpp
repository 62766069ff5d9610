/*
 * Tests the neighbour lookup: address text parsing, MAC formatting, finding a station's link
 * address in a netlink neighbour dump and in /proc/net/arp text, and the kernel-backed table. Dump
 * builds byte buffers laid out like netlink messages through chained Entry, Done and Error calls
 * that append to `bytes`, and Find hands them to FindInNeighbourDump for kStation with a status
 * out-parameter. InNamespace forks a child with its own network and mount namespaces, runs shell
 * setup and then a body, and returns the body's text through a pipe. The kernel tests skip when
 * that text is "SKIP".
 */
#include "qm/net/neighbour.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qm::net {
namespace {

constexpr uint32_t kStation = 0xC0A8000Au;  // 192.168.0.10
// The link address every parser is expected to return; FormatMacUpper must render it as the twelve
// digits checked in AddressTexts.
constexpr MacAddress kMac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

// Netlink messages as the kernel lays them out, for the dump parser.
class Dump {
 public:
  // Writes an ndmsg padded to NLMSG_ALIGN, then NDA_DST, then NDA_LLADDR only when a MAC is given,
  // so an entry still being resolved can be built without one. Defaults make a reachable IPv4
  // entry.
  Dump& Entry(uint32_t address, std::optional<MacAddress> mac, uint16_t state = NUD_REACHABLE,
              uint8_t family = AF_INET) {
    std::vector<uint8_t> body(NLMSG_ALIGN(sizeof(ndmsg)));
    ndmsg ndm{};
    ndm.ndm_family = family;
    ndm.ndm_state = state;
    std::memcpy(body.data(), &ndm, sizeof ndm);
    // NDA_DST travels in network byte order, so kStation goes into the buffer as the bytes C0 A8
    // 00 0A.
    const uint32_t be = htonl(address);
    Attr(body, NDA_DST, &be, 4);
    if (mac) Attr(body, NDA_LLADDR, mac->data(), 6);
    return Message(RTM_NEWNEIGH, body);
  }
  // A 4-byte zero body, the size of the int that a done message carries.
  Dump& Done() { return Message(NLMSG_DONE, std::vector<uint8_t>(4, 0)); }
  // 20 bytes is the size of nlmsgerr: an int error followed by a copy of the 16-byte netlink
  // header.
  Dump& Error() { return Message(NLMSG_ERROR, std::vector<uint8_t>(20, 0)); }
  // nlmsg_len counts the header and the unpadded body, while the buffer grows by the aligned
  // length. This puts the next message on the 4-byte boundary where a netlink walk looks for it.
  // NLM_F_MULTI marks each message as part of a multi-part dump.
  Dump& Message(uint16_t type, const std::vector<uint8_t>& body) {
    nlmsghdr nh{};
    nh.nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + body.size());
    nh.nlmsg_type = type;
    nh.nlmsg_flags = NLM_F_MULTI;
    const size_t at = bytes.size();
    bytes.resize(at + NLMSG_ALIGN(nh.nlmsg_len), 0);
    std::memcpy(bytes.data() + at, &nh, sizeof nh);
    std::memcpy(bytes.data() + at + NLMSG_HDRLEN, body.data(), body.size());
    return *this;
  }
  // The whole dump, with messages back to back; the malformed-input test copies it and overwrites
  // bytes in place.
  std::vector<uint8_t> bytes;

 private:
  // rta_len holds the header plus the unpadded data, while the body grows by RTA_ALIGN. For
  // example, a 6-byte MAC gives rta_len 10 and takes 12 bytes. The data starts at RTA_LENGTH(0),
  // just after the aligned attribute header.
  static void Attr(std::vector<uint8_t>& body, uint16_t type, const void* data, size_t n) {
    rtattr a{};
    a.rta_len = static_cast<uint16_t>(RTA_LENGTH(n));
    a.rta_type = type;
    const size_t at = body.size();
    body.resize(at + RTA_ALIGN(a.rta_len), 0);
    std::memcpy(body.data() + at, &a, sizeof a);
    std::memcpy(body.data() + at + RTA_LENGTH(0), data, n);
  }
};

// Always searches for kStation. status tells whether the buffer ended the dump (Done), needs a
// later buffer (More) or held an error.
std::optional<MacAddress> Find(const std::vector<uint8_t>& bytes, DumpStatus* status) {
  return FindInNeighbourDump(std::span<const uint8_t>(bytes.data(), bytes.size()), kStation,
                             status);
}

// Only strict dotted quads parse: exactly four decimal parts, each 0–255, with nothing before or
// after. Both ends of the range are accepted.
TEST(Neighbour, AddressTexts) {
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"192.168.0.10", kStation},
      {"0.0.0.0", 0u},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"192.168.0.256", {}},
      {"192.168.0", {}},
      {"192.168.0.10.", {}},
      {"192.168.0.10x", {}},
      {" 192.168.0.1", {}},
      {"1234.1.1.1", {}},
      {"", {}},
      {"a.b.c.d", {}},
      {"1..2.3", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseIPv4(text), want) << text;
  EXPECT_EQ(FormatMacUpper(kMac), "001A2B3C4D5E");
}

// Only the last entry qualifies: an IPv4 entry for kStation that is stale but has a real MAC. The
// failed entry, the one with no NDA_LLADDR, the NOARP entry with a zero address and the IPv6 entry
// are all skipped.
TEST(Neighbour, DumpGivesTheUsableEntryOfTheAddress) {
  DumpStatus status;
  Dump d;
  d.Entry(kStation + 1, MacAddress{1, 2, 3, 4, 5, 6})  // another station
      .Entry(kStation, kMac, NUD_FAILED)               // no longer trusted
      .Entry(kStation, std::nullopt, NUD_INCOMPLETE)   // still asking
      .Entry(kStation, MacAddress{}, NUD_NOARP)        // no link address at all
      .Entry(kStation, MacAddress{9, 9, 9, 9, 9, 9}, NUD_REACHABLE, AF_INET6)
      .Entry(kStation, kMac, NUD_STALE)
      .Done();
  EXPECT_EQ(Find(d.bytes, &status), kMac);
  EXPECT_EQ(status, DumpStatus::Done);

  // Without a done message the parser reports More even though it has read the whole buffer.
  Dump none;
  none.Entry(kStation, kMac, NUD_FAILED);
  EXPECT_EQ(Find(none.bytes, &status), std::nullopt);
  EXPECT_EQ(status, DumpStatus::More);  // the end comes in a later buffer

  // A lone error message gives Error and no address.
  Dump error;
  error.Error();
  EXPECT_EQ(Find(error.bytes, &status), std::nullopt);
  EXPECT_EQ(status, DumpStatus::Error);
}

TEST(Neighbour, MalformedDumpsAreReadOnlyWithinTheirBytes) {
  Dump good;
  good.Entry(kStation, kMac).Done();
  DumpStatus status;
  // Every cut of a valid dump: never a crash or a read past the end; a cut message is an error.
  for (size_t n = 0; n < good.bytes.size(); ++n) {
    // Covers every prefix, from the empty buffer upward. The full length is left out because only
    // that buffer reaches the done message.
    std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + static_cast<long>(n));
    Find(cut, &status);
    EXPECT_NE(status, DumpStatus::Done) << n;
  }
  // A message claiming more than the buffer holds.
  std::vector<uint8_t> lying = good.bytes;
  // Overwrites the first message's nlmsg_len, which sits in host order as netlink uses it, with a
  // length far beyond the buffer.
  uint32_t len = 0xFFFF;
  std::memcpy(lying.data(), &len, 4);
  EXPECT_EQ(Find(lying, &status), std::nullopt);
  EXPECT_EQ(status, DumpStatus::Error);
  // An attribute running past its message gives no entry.
  std::vector<uint8_t> bad_attr = good.bytes;
  // This is the offset of the first attribute's rta_len: the 16-byte netlink header plus the
  // 12-byte ndmsg, which is already aligned, gives 28. 0x0FFF makes NDA_DST claim more bytes than
  // its message holds.
  const size_t attr_len_at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg));
  const uint16_t huge = 0x0FFF;
  std::memcpy(bad_attr.data() + attr_len_at, &huge, 2);
  // Only the result is checked here; the status is not pinned down.
  EXPECT_EQ(Find(bad_attr, &status), std::nullopt);
  // A header shorter than itself.
  std::vector<uint8_t> tiny = good.bytes;
  // A length smaller than the header it sits in must end the walk with Error.
  len = 4;
  std::memcpy(tiny.data(), &len, 4);
  Find(tiny, &status);
  EXPECT_EQ(status, DumpStatus::Error);
}

// Flags must be hex written with "0x". 0x2 counts as complete and 0x6 as permanent; 0x0,
// incomplete, gives nothing. MAC case does not matter, the final newline is optional, and the
// first complete entry for the address wins.
TEST(Neighbour, ProcFileEntries) {
  const std::string header =
      "IP address       HW type     Flags       HW address            Mask     Device\n";
  struct Case {
    const char* name;
    std::string lines;
    std::optional<MacAddress> want;
  };
  const Case cases[] = {
      {"complete", "192.168.0.10     0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n",
       kMac},
      {"permanent, no final newline",
       "192.168.0.10     0x1         0x6         00:1A:2B:3C:4D:5E     *        eth0", kMac},
      {"incomplete",
       "192.168.0.10     0x1         0x0         00:00:00:00:00:00     *        eth0\n",
       std::nullopt},
      {"another address",
       "192.168.0.100    0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n",
       std::nullopt},
      {"first complete entry wins",
       "192.168.0.10     0x1         0x0         11:11:11:11:11:11     *        eth0\n"
       "192.168.0.10     0x1         0x2         00:1a:2b:3c:4d:5e     *        eth1\n",
       kMac},
      {"malformed MAC",
       "192.168.0.10     0x1         0x2         00:1a:2b:3c:4d     *        eth0\n", std::nullopt},
      {"bad flags",
       "192.168.0.10     0x1         2           00:1a:2b:3c:4d:5e     *        eth0\n",
       std::nullopt},
      {"short line", "192.168.0.10\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindInProcNetArp(header + c.lines, kStation), c.want) << c.name;
  }
  // The header line itself is never an entry.
  EXPECT_EQ(FindInProcNetArp("192.168.0.10 0x1 0x2 00:1a:2b:3c:4d:5e * eth0\n", kStation),
            std::nullopt);
}

// Runs `body` in a child with its own network and mount namespaces, where `setup` (shell) builds
// the network; the child's text result comes back. "SKIP" when namespaces cannot be made.
std::string InNamespace(const std::string& setup, std::string (*body)()) {
  // The pipe carries the child's text result to the parent.
  int p[2];
  if (pipe(p) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string out;
    // Making the mount tree private and recursive keeps the tmpfs mounted on /run inside the
    // child's mount namespace. Anything the setup writes under /run therefore stays there.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0) {
      out = "SKIP";
    } else {
      // A fixed PATH lets the shell find `ip`, and its output is discarded. With set -e, any
      // failing setup step makes the shell exit nonzero, which gives SKIP instead of a test
      // failure.
      const std::string cmd =
          "PATH=/usr/sbin:/sbin:/usr/bin:/bin; exec >/dev/null 2>&1; set -e; " + setup;
      out = std::system(cmd.c_str()) == 0 ? body() : "SKIP";
    }
    // _exit skips atexit handlers and static destructors, so the forked copy of the test process
    // does not tear down state it shares with the parent.
    [[maybe_unused]] ssize_t n = write(p[1], out.data(), out.size());
    _exit(0);
  }
  close(p[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  // Reaps the child; the exit status is not used, only the text.
  waitpid(pid, &status, 0);
  return got;
}

// "none" stands in for a missing address so that several results join into one comparable string.
std::string Text(const std::optional<MacAddress>& m) {
  return m ? FormatMacUpper(*m) : "none";
}

// The "|| true" lets setup go on where the kernel refuses a manually added incomplete entry;
// either way .3 must read as none.
TEST(Neighbour, KernelTableOfANamespace) {
  const std::string got = InNamespace(
      "ip link add v0 type veth peer name v1; ip link set v0 up; ip link set v1 up; "
      "ip addr add 10.9.9.1/24 dev v0; "
      "ip neigh add 10.9.9.2 lladdr 02:00:00:00:00:01 dev v0 nud permanent; "
      "ip neigh add 10.9.9.3 dev v0 nud incomplete || true",
      [] {
        // A zero wait means no probing, so only what the kernel table already holds is returned.
        KernelNeighbourTable table(NeighbourOptions{std::chrono::milliseconds(0)});
        return Text(table.Lookup("10.9.9.2")) + " " + Text(table.Lookup("10.9.9.3")) + " " +
               Text(table.Lookup("10.9.9.4")) + " " + Text(table.Lookup("not an address"));
      });
  if (got == "SKIP") GTEST_SKIP() << "network namespaces are not available";
  EXPECT_EQ(got, "020000000001 none none none");
}

// The peer namespace holds v1 with a fixed MAC and the address 10.9.9.2. Without probing, no entry
// exists yet; a 3-second probe must make the kernel resolve that MAC.
TEST(Neighbour, AProbeMakesTheKernelAskTheStation) {
  const std::string got = InNamespace(
      "ip netns add qmpeer; ip link add v0 type veth peer name v1; "
      "ip link set v1 netns qmpeer; ip link set v0 up; ip addr add 10.9.9.1/24 dev v0; "
      "ip -n qmpeer link set v1 address 02:00:00:00:00:22; "
      "ip -n qmpeer addr add 10.9.9.2/24 dev v1; ip -n qmpeer link set v1 up",
      [] {
        KernelNeighbourTable no_probe(NeighbourOptions{std::chrono::milliseconds(0)});
        const std::string before = Text(no_probe.Lookup("10.9.9.2"));
        KernelNeighbourTable table(NeighbourOptions{std::chrono::milliseconds(3000)});
        const std::string probed = Text(table.Lookup("10.9.9.2"));
        // Nobody answers for .9: the wait ends with nothing.
        KernelNeighbourTable short_wait(NeighbourOptions{std::chrono::milliseconds(200)});
        return before + " " + probed + " " + Text(short_wait.Lookup("10.9.9.9"));
      });
  if (got == "SKIP") GTEST_SKIP() << "network namespaces are not available";
  EXPECT_EQ(got, "none 020000000022 none");
}

}  // namespace
}  // namespace qm::net
