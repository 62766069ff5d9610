/*
 * Tests NetBIOS node-status support: building the request, parsing answers, deriving a user name
 * from the name table, and querying stations over UDP. Answer assembles a reply byte by byte and
 * reuses the encoded "*" name from BuildNodeStatusRequest. The parser tests then mutate, truncate
 * or randomly damage that reply and expect rejection or bounded output. UserOf chains building,
 * parsing and user extraction. FakeStation binds UDP sockets on loopback addresses and answers
 * from a background thread through its Reply callback until it is destroyed, so the query tests
 * run over real sockets.
 */
#include "qm/net/netbios.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

namespace qm::net {
namespace {

// Flags as they sit in the two-byte field after each name. The parser keeps the high byte, so
// kGroup | kActive reads back as 0x84.
constexpr uint16_t kActive = 0x0400;  // wire flags: active name
constexpr uint16_t kGroup = 0x8000;

// One name-table entry as it goes on the wire: 15 name bytes, the suffix byte and two flag bytes,
// 18 bytes in all.
struct WireName {
  std::string name;  // up to 15 bytes, space padded
  uint8_t suffix;
  uint16_t flags;
};

// Appends big-endian, the byte order of every multi-byte field in these packets.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

// A node-status answer as a Windows station sends it: the "*" name in full, then the names and
// 46 bytes of statistics starting with the MAC.
std::vector<uint8_t> Answer(uint16_t id, const std::vector<WireName>& names) {
  std::vector<uint8_t> v;
  // Header: transaction id, flags, then counts of zero questions, one answer, and zero authority
  // and additional records.
  Put16(v, id);
  Put16(v, 0x8400);  // answer, authoritative
  Put16(v, 0);
  Put16(v, 1);
  Put16(v, 0);
  Put16(v, 0);
  const auto request = BuildNodeStatusRequest(id);
  // Request bytes 12 to 45 are the encoded "*" name: the length byte 32, 32 encoded characters and
  // the terminating zero, 34 bytes in all.
  v.insert(v.end(), request.begin() + 12, request.begin() + 46);  // encoded "*" and its end
  // Record type NBSTAT and class IN, followed by the 4-byte TTL written as two zero halves.
  Put16(v, 0x0021);
  Put16(v, 0x0001);
  Put16(v, 0);
  Put16(v, 0);  // TTL
  // One count byte, 18 bytes per name and 46 bytes of statistics. For kOfficeJohn's 7 names this
  // is 1 + 126 + 46 = 173.
  const size_t rdlength = 1 + names.size() * 18 + 46;
  Put16(v, static_cast<uint16_t>(rdlength));
  v.push_back(static_cast<uint8_t>(names.size()));
  for (const WireName& n : names) {
    std::string padded = n.name;
    padded.resize(15, ' ');
    v.insert(v.end(), padded.begin(), padded.end());
    v.push_back(n.suffix);
    Put16(v, n.flags);
  }
  // The first six statistics bytes are the MAC and the other 40 are zero.
  const uint8_t mac[6] = {0x00, 0x1b, 0x21, 0x3a, 0x4c, 0x5d};
  v.insert(v.end(), mac, mac + 6);
  v.resize(v.size() + 40, 0);
  return v;
}

// The station of the example: computer WKS1 in workgroup OFFICE, user JOHN logged on, and an
// administrative name with "$" in between.
const std::vector<WireName> kOfficeJohn = {
    {"WKS1", 0x00, kActive},           {"OFFICE", 0x00, kGroup | kActive}, {"WKS1", 0x20, kActive},
    {"WKS1", 0x03, kActive},           {"ADMIN$X", 0x03, kActive},         {"JOHN", 0x03, kActive},
    {"OFFICE", 0x1E, kGroup | kActive}};

// "(rejected)" tells a parse failure apart from nullopt, which means the table holds no user.
std::optional<std::string> UserOf(const std::vector<WireName>& names) {
  auto packet = Answer(7, names);
  auto parsed = ParseNodeStatusResponse(packet, 7);
  if (!parsed) return "(rejected)";
  return UserNameFromNameTable(parsed->names);
}

TEST(NodeStatusRequest, AsksForEveryNameOfTheStation) {
  const auto r = BuildNodeStatusRequest(0xBEEF);
  EXPECT_EQ(r[0], 0xBE);
  EXPECT_EQ(r[1], 0xEF);
  EXPECT_EQ(r[2], 0);  // a query
  EXPECT_EQ(r[5], 1);  // one question
  // Length 32 because first-level encoding turns each of the 16 name bytes into two letters.
  EXPECT_EQ(r[12], 32);
  EXPECT_EQ(std::string(r.begin() + 13, r.begin() + 45),
            "CK" + std::string(30, 'A'));  // "*" and 15 zero bytes
  EXPECT_EQ(r[45], 0);
  EXPECT_EQ(r[47], 0x21);  // NBSTAT
  EXPECT_EQ(r[49], 0x01);  // IN
}

// number is the entry's position counted from 1, so the sixth entry has number 6. unit_id holds
// the MAC from the statistics.
TEST(NodeStatusParse, ReadsNamesFlagsAndMac) {
  auto packet = Answer(0x1234, kOfficeJohn);
  auto parsed = ParseNodeStatusResponse(packet, 0x1234);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->names.size(), kOfficeJohn.size());
  EXPECT_EQ(EntryName(parsed->names[1]), "OFFICE");
  EXPECT_EQ(parsed->names[1].flags, 0x84);
  EXPECT_EQ(parsed->names[5].flags, 0x04);
  EXPECT_EQ(parsed->names[5].suffix(), 0x03);
  EXPECT_EQ(parsed->names[5].number, 6);
  ASSERT_TRUE(parsed->unit_id);
  EXPECT_EQ((*parsed->unit_id)[5], 0x5d);
}

// The workgroup is an active group name with suffix 0x00 listed before the user, and is empty
// otherwise. The first suffix-0x03 name is never taken; in every case here it is the station's
// own. Names with "$", group names, names flagged 0x0800 and inactive names never count, and the
// first remaining match wins.
TEST(NodeStatusParse, UserNameFromTheNameTable) {
  struct Case {
    const char* what;
    std::vector<WireName> names;
    std::optional<std::string> user;
  };
  const std::vector<Case> cases = {
      {"workgroup, own name, $ name, user", kOfficeJohn, "OFFICE\\JOHN"},
      {"only the computer's messenger name",
       {{"WKS1", 0x00, kActive}, {"OFFICE", 0x00, kGroup | kActive}, {"WKS1", 0x03, kActive}},
       std::nullopt},
      {"no workgroup seen before the user",
       {{"WKS1", 0x03, kActive}, {"JOHN", 0x03, kActive}, {"OFFICE", 0x00, kGroup | kActive}},
       "\\JOHN"},
      {"a name being registered or in conflict is not a user",
       {{"WKS1", 0x03, kActive}, {"MARY", 0x03, 0}, {"PAUL", 0x03, kActive | 0x0800}},
       std::nullopt},
      {"a group name with suffix 3 is not a user",
       {{"WKS1", 0x03, kActive}, {"STAFF", 0x03, kGroup | kActive}, {"ANNA", 0x03, kActive}},
       "\\ANNA"},
      {"an inactive group name is not the workgroup",
       {{"OLD", 0x00, kGroup}, {"WKS1", 0x03, kActive}, {"ANNA", 0x03, kActive}},
       "\\ANNA"},
      {"the first user name wins",
       {{"WKS1", 0x03, kActive}, {"A", 0x03, kActive}, {"B", 0x03, kActive}},
       "\\A"},
      {"a name filling all 15 bytes",
       {{"WKS1", 0x03, kActive}, {"ABCDEFGHIJKLMNO", 0x03, kActive}},
       "\\ABCDEFGHIJKLMNO"},
      {"no names at all", {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(UserOf(c.names), c.user) << c.what;
}

// The 15 raw bytes are cut at the first space or zero byte, so " X" is dropped, and are converted
// from code page 850 to UTF-8.
TEST(NodeStatusParse, NamesAreCutAtTheFirstSpaceAndConvertedFromOem) {
  NameEntry e;
  const char raw[] = "M\x81LLER X       ";  // 0x81 is u-umlaut in code page 850
  std::copy(raw, raw + 15, e.name.begin());
  EXPECT_EQ(EntryName(e), "M\xC3\xBCLLER");
  NameEntry zero;
  const char z[] = "AB\0CD";
  std::copy(z, z + 5, zero.name.begin());
  EXPECT_EQ(EntryName(zero), "AB");
}

TEST(NodeStatusParse, MalformedAnswersAreRejected) {
  const auto good = Answer(9, kOfficeJohn);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  // Within the record, rr+1 is the low byte of the type and rr+3 the low byte of the class. rr+8
  // and rr+9 hold rdlength, and rr+10 is the name count.
  const size_t rr = 12 + 34;  // the record after the header and the full "*" name
  // The header changes in turn: alter the id, clear the response bit, set an error code, set
  // opcode bits, and zero the answer count. 0x60 sets reserved top bits in the first label length,
  // and p[5] claims five questions that are not in the packet.
  const std::vector<Case> cases = {
      {"another transaction", [](auto& p) { p[1] = 10; }},
      {"a query, not an answer", [](auto& p) { p[2] &= 0x7F; }},
      {"an error code", [](auto& p) { p[3] |= 0x03; }},
      {"another opcode", [](auto& p) { p[2] |= 0x28; }},
      {"no answer record", [](auto& p) { p[7] = 0; }},
      {"not NBSTAT", [&](auto& p) { p[rr + 1] = 0x20; }},
      {"not class IN", [&](auto& p) { p[rr + 3] = 0x03; }},
      {"record longer than the packet", [&](auto& p) { p[rr + 8] = 0x7F; }},
      {"empty record", [&](auto& p) { p[rr + 8] = 0, p[rr + 9] = 0; }},
      {"more names than the record holds", [&](auto& p) { p[rr + 10] = 200; }},
      {"a label with reserved bits", [](auto& p) { p[12] = 0x60; }},
      {"a label running past the end", [](auto& p) { p.resize(20); }},
      {"a question that runs past the end", [](auto& p) { p[5] = 5; }},
  };
  for (const Case& c : cases) {
    auto p = good;
    c.change(p);
    EXPECT_FALSE(ParseNodeStatusResponse(p, 9)) << c.what;
  }
}

// Every proper prefix, including the empty one, must fail. Cuts inside the statistics fail too,
// because rdlength then exceeds the packet.
TEST(NodeStatusParse, EveryTruncatedAnswerIsRejected) {
  const auto good = Answer(3, kOfficeJohn);
  for (size_t n = 0; n < good.size(); ++n) {
    // A heap copy of exactly n bytes: the sanitizer catches a read past it.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(ParseNodeStatusResponse(cut, 3)) << n << " bytes";
  }
}

// The record name becomes a two-byte compression pointer, so the record starts at offset 14 and
// rdlength sits at 22 and 23. The statistics are dropped and rdlength becomes 1 + 7 × 18 = 127, so
// names still parse while unit_id is absent.
TEST(NodeStatusParse, CompressedNameAndShortStatisticsAreAccepted) {
  auto p = Answer(4, kOfficeJohn);
  // Name as a pointer to offset 12 instead of the full name.
  std::vector<uint8_t> q(p.begin(), p.begin() + 12);
  q.push_back(0xC0);
  q.push_back(0x0C);
  q.insert(q.end(), p.begin() + 46, p.end() - 46);                    // statistics left out
  q[12 + 2 + 9] = static_cast<uint8_t>(1 + kOfficeJohn.size() * 18);  // rdlength, low byte
  q[12 + 2 + 8] = 0;
  auto parsed = ParseNodeStatusResponse(q, 4);
  ASSERT_TRUE(parsed);
  EXPECT_FALSE(parsed->unit_id);
  EXPECT_EQ(UserNameFromNameTable(parsed->names), "OFFICE\\JOHN");
}

// A fixed seed keeps the 20000 damaged packets the same on every run. Each round changes one to
// four bytes and truncates in about a third of rounds. An accepted packet may hold at most 255
// names, since the count is one byte.
TEST(NodeStatusParse, RandomDamageNeverReadsOutside) {
  const auto good = Answer(5, kOfficeJohn);
  std::mt19937 rng(42);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> p = good;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < changes; ++k) p[rng() % p.size()] = static_cast<uint8_t>(rng());
    if (rng() % 3 == 0) p.resize(rng() % p.size());
    auto parsed = ParseNodeStatusResponse(p, 5);
    if (parsed) {
      EXPECT_LE(parsed->names.size(), 255u);
      (void)UserNameFromNameTable(parsed->names);
    }
  }
}

// A station on a loopback address that answers node-status queries the way `reply` says.
class FakeStation {
 public:
  using Reply = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;
  // With reply_from, answers leave from a second socket on another address, so they come from an
  // address other than the one that was asked. The thread starts last, once both sockets exist.
  FakeStation(const char* address, uint16_t port, Reply reply, const char* reply_from = nullptr)
      : reply_(std::move(reply)) {
    fd_ = Bind(address, port);
    reply_fd_ = reply_from ? Bind(reply_from, 0) : fd_;
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is set and the thread joined before the sockets close, so Serve never polls a closed
  // descriptor.
  ~FakeStation() {
    stop_ = true;
    thread_.join();
    if (reply_fd_ != fd_) close(reply_fd_);
    close(fd_);
  }
  // Reads back the port the kernel chose when the station was bound to port 0.
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  int queries() const { return queries_; }

 private:
  // A failed bind is reported through EXPECT, and the descriptor is still returned.
  static int Bind(const char* address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address;
    return fd;
  }
  // The 20 ms poll makes the loop notice stop_ soon after it is set. Every received datagram
  // counts as a query, including ones answered with silence, and an empty reply means nothing is
  // sent.
  void Serve() {
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 20) <= 0) continue;
      std::vector<uint8_t> request(2048);
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, request.data(), request.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      request.resize(static_cast<size_t>(n));
      ++queries_;
      auto answer = reply_(request);
      if (answer.empty()) continue;
      sendto(reply_fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Reply reply_;
  int fd_ = -1, reply_fd_ = -1;
  // Atomic because the test thread reads these while Serve runs on its own thread.
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// The transaction id, read big-endian, so that an answer echoes it.
uint16_t IdOf(const std::vector<uint8_t>& request) {
  return static_cast<uint16_t>((request[0] << 8) | request[1]);
}

TEST(NodeStatusQuery, AsksTheStationAndReadsItsUser) {
  FakeStation station("127.0.0.1", 0,
                      [](const auto& req) { return Answer(IdOf(req), kOfficeJohn); });
  NodeStatusOptions o;
  o.port = station.port();
  o.timeout = std::chrono::seconds(5);
  EXPECT_EQ(NetbiosUserName("127.0.0.1", o), "OFFICE\\JOHN");
}

TEST(NodeStatusQuery, ManyStationsAtOnceEachWithinOneWait) {
  // .2 answers; .3 sends garbage first, then a good answer with only its own name; .4 stays
  // silent; .5's answer comes from another address and is not taken.
  FakeStation good("127.0.0.2", 0, [](const auto& req) { return Answer(IdOf(req), kOfficeJohn); });
  // All the stations share good's port, each on its own loopback address.
  const uint16_t port = good.port();
  std::atomic<int> calls{0};
  // The first reply is two bytes the parser must drop; the retry then gets a well-formed table
  // with only "X".
  FakeStation noisy("127.0.0.3", port, [&](const auto& req) {
    if (calls++ == 0) return std::vector<uint8_t>{0xde, 0xad};
    auto bad = Answer(IdOf(req), {{"X", 0x03, kActive}});
    return bad;
  });
  FakeStation silent("127.0.0.4", port, [](const auto&) { return std::vector<uint8_t>{}; });
  FakeStation spoofed(
      "127.0.0.5", port, [](const auto& req) { return Answer(IdOf(req), kOfficeJohn); },
      "127.0.0.9");
  NodeStatusOptions o;
  o.port = port;
  o.timeout = std::chrono::milliseconds(2000);
  // With two attempts the silent station is asked exactly twice.
  o.attempts = 2;
  const auto start = std::chrono::steady_clock::now();
  auto r =
      QueryNodeStatus({"127.0.0.2", "127.0.0.3", "127.0.0.4", "not an address", "127.0.0.5"}, o);
  const auto took = std::chrono::steady_clock::now() - start;
  // One result per input in input order; text that is not an address gives an empty slot.
  ASSERT_EQ(r.size(), 5u);
  ASSERT_TRUE(r[0]);
  EXPECT_EQ(UserNameFromNameTable(r[0]->names), "OFFICE\\JOHN");
  ASSERT_TRUE(r[1]);  // the second attempt brought a good answer
  EXPECT_EQ(r[1]->names.size(), 1u);
  EXPECT_FALSE(r[2]);
  EXPECT_FALSE(r[3]);
  EXPECT_FALSE(r[4]);
  EXPECT_EQ(silent.queries(), 2);            // asked again once
  EXPECT_LT(took, std::chrono::seconds(5));  // bounded by the time-out, not per station
}

}  // namespace
}  // namespace qm::net
