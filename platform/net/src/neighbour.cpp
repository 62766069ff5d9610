/*
 * Finds the Ethernet address of an IPv4 station in the kernel's neighbour table.
 * KernelNeighbourTable::Read first asks for a netlink dump of IPv4 neighbour entries and scans
 * each received buffer with FindInNeighbourDump. It parses the proc file with FindInProcNetArp
 * only when the dump cannot be made or read to its end. Lookup adds one probe datagram, then
 * re-reads the table every 20 ms until its probe time-out ends. Both parsers check each length
 * against the bytes they are given before reading.
 */
#include "qm/net/neighbour.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace qm::net {
namespace {

// States in which the kernel holds a link address it uses.
constexpr uint16_t kUsableStates =
    NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
// Bounds of one dump: a gateway's table is a few thousand entries at most.
constexpr size_t kReceiveBuffer = 32 * 1024;
// Beyond 16 MiB of dump data the netlink path gives up and the proc file is read instead.
constexpr size_t kMaxDumpBytes = 16 * 1024 * 1024;
// The proc file is read up to 4 MiB; anything past that is not searched.
constexpr size_t kMaxProcBytes = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kProbeStep{20};

// Uses memcpy rather than a cast because netlink offsets need not suit T's alignment; callers must
// have checked that sizeof(T) bytes exist at `at`.
template <class T>
T Read(std::span<const uint8_t> p, size_t at) {
  T v;
  std::memcpy(&v, p.data() + at, sizeof v);
  return v;
}

// Rounds up to the netlink alignment: with NLMSG_ALIGNTO 4, a length of 13 becomes 16 and 16 stays
// 16.
constexpr size_t Align(size_t n) {
  return (n + NLMSG_ALIGNTO - 1) & ~static_cast<size_t>(NLMSG_ALIGNTO - 1);
}

bool AllZero(const MacAddress& m) {
  for (uint8_t b : m)
    if (b != 0) return false;
  return true;
}

// The attributes of one RTM_NEWNEIGH message (its bytes after the ndmsg).
std::optional<MacAddress> EntryFor(std::span<const uint8_t> attrs, uint32_t address) {
  // Walks the attributes and remembers the last destination of 4 bytes and the last link address
  // of 6 bytes; other types and sizes are skipped. An attribute length below the header or past
  // the end makes the whole entry unusable. The result is the link address only when the
  // destination equals `address` and the link address is not all zero.
  std::optional<uint32_t> dst;
  std::optional<MacAddress> lladdr;
  size_t pos = 0;
  while (pos + sizeof(rtattr) <= attrs.size()) {
    const auto a = Read<rtattr>(attrs, pos);
    if (a.rta_len < sizeof(rtattr) || a.rta_len > attrs.size() - pos) return std::nullopt;
    const size_t payload = a.rta_len - sizeof(rtattr);
    const size_t at = pos + RTA_ALIGN(sizeof(rtattr));
    if (a.rta_type == NDA_DST && payload == 4) {
      uint32_t be;
      std::memcpy(&be, attrs.data() + at, 4);
      dst = ntohl(be);
    } else if (a.rta_type == NDA_LLADDR && payload == 6) {
      MacAddress m;
      std::memcpy(m.data(), attrs.data() + at, 6);
      lladdr = m;
    }
    // Steps over each attribute's padding; once fewer bytes than a header remain, the loop
    // condition ends the walk.
    pos += RTA_ALIGN(a.rta_len);
  }
  if (!dst || *dst != address || !lladdr || AllZero(*lladdr)) return std::nullopt;
  return lladdr;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "aa:bb:cc:dd:ee:ff".
std::optional<MacAddress> ParseColonMac(std::string_view t) {
  // Six pairs of hex digits and five colons make 17 characters; each pair gives one byte,
  // hi*16+lo, so "1b" is 27, and digits of either case are accepted.
  if (t.size() != 17) return std::nullopt;
  MacAddress m{};
  for (size_t i = 0; i < 6; ++i) {
    const int hi = HexDigit(t[3 * i]);
    const int lo = HexDigit(t[3 * i + 1]);
    if (hi < 0 || lo < 0 || (i < 5 && t[3 * i + 2] != ':')) return std::nullopt;
    m[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return m;
}

// Skips leading spaces and tabs, returns the next run of other characters and removes everything
// up to its end from `line`; returns an empty view when no field is left.
std::string_view NextField(std::string_view& line) {
  size_t b = 0;
  while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
  size_t e = b;
  while (e < line.size() && line[e] != ' ' && line[e] != '\t') ++e;
  std::string_view f = line.substr(b, e - b);
  line.remove_prefix(e);
  return f;
}

// Closes the descriptor on leaving scope, so every early return in the look-ups releases its
// socket.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// nullopt: the dump could not be made or read (the caller falls back to the proc file);
// a value: the dump was read to its end, holding the entry or not.
std::optional<std::optional<MacAddress>> DumpLookup(uint32_t address) {
  // Opens a fresh netlink socket per call; the one-second receive time-out makes recvfrom fail
  // once the kernel stops sending, which counts as an unreadable dump.
  Fd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return std::nullopt;
  timeval tv{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return std::nullopt;

  struct {
    nlmsghdr nh;
    ndmsg ndm;
  } req{};
  // Sequence numbers are distinct across threads, so a reply can be matched to this request.
  static std::atomic<uint32_t> next_seq{1};
  const uint32_t seq = next_seq.fetch_add(1);
  req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
  req.nh.nlmsg_type = RTM_GETNEIGH;
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.nh.nlmsg_seq = seq;
  req.ndm.ndm_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd.get(), &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) < 0) {
    return std::nullopt;
  }

  std::vector<uint8_t> buf(kReceiveBuffer);
  std::optional<MacAddress> found;
  size_t total = 0;
  for (;;) {
    sockaddr_nl from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC makes recvfrom report the datagram's full length, so a message longer than the
    // buffer shows up as n > size instead of being parsed in part.
    const ssize_t n = recvfrom(fd.get(), buf.data(), buf.size(), MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (static_cast<size_t>(n) > buf.size()) return std::nullopt;  // a message was cut
    if (from.nl_pid != 0) continue;                                // not from the kernel
    total += static_cast<size_t>(n);
    if (total > kMaxDumpBytes) return std::nullopt;
    const std::span<const uint8_t> part(buf.data(), static_cast<size_t>(n));
    // Messages of another request (none are expected on a fresh socket) are not ours to read.
    if (part.size() >= sizeof(nlmsghdr) && Read<nlmsghdr>(part, 0).nlmsg_seq != seq) continue;
    DumpStatus status = DumpStatus::More;
    auto hit = FindInNeighbourDump(part, address, &status);
    // Only the first hit is kept, but reading continues to NLMSG_DONE; an error anywhere, even
    // after a hit, discards the whole dump.
    if (hit && !found) found = hit;
    if (status == DumpStatus::Error) return std::nullopt;
    if (status == DumpStatus::Done) return found;
  }
}

std::optional<MacAddress> ProcLookup(const std::string& path, uint32_t address) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(kMaxProcBytes, '\0');
  // gcount gives the number of bytes actually read, so the string is cut down to the file's text.
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(in.gcount()));
  return FindInProcNetArp(content, address);
}

// A unicast address that an ARP request can be sent for.
bool Probeable(uint32_t a) {
  const uint32_t first = a >> 24;
  return a != 0 && a != 0xFFFFFFFFu && first != 127 && first < 224;
}

// Sends a zero-length datagram on a connected UDP socket; sending needs the next hop resolved,
// which starts the ARP request. Failures are ignored, because the caller only re-reads the table.
void Probe(uint32_t address, uint16_t port) {
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
  [[maybe_unused]] ssize_t n = send(fd.get(), "", 0, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

std::optional<uint32_t> ParseIPv4(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    uint32_t part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || part > 255) return std::nullopt;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return value;
}

std::optional<MacAddress> FindInNeighbourDump(std::span<const uint8_t> messages, uint32_t address,
                                              DumpStatus* status) {
  *status = DumpStatus::More;
  std::optional<MacAddress> found;
  size_t pos = 0;
  // pos only advances while the step is smaller than what remains, so pos stays below
  // messages.size() and the subtraction cannot wrap.
  while (messages.size() - pos >= sizeof(nlmsghdr)) {
    const auto nh = Read<nlmsghdr>(messages, pos);
    // A length shorter than a header or longer than what remains ends the walk as Error, keeping
    // any entry already found.
    if (nh.nlmsg_len < sizeof(nlmsghdr) || nh.nlmsg_len > messages.size() - pos) {
      *status = DumpStatus::Error;
      return found;
    }
    const std::span<const uint8_t> msg = messages.subspan(pos, nh.nlmsg_len);
    if (nh.nlmsg_type == NLMSG_DONE) {
      *status = DumpStatus::Done;
      return found;
    }
    // Every NLMSG_ERROR message counts as Error, whatever its error code.
    if (nh.nlmsg_type == NLMSG_ERROR) {
      *status = DumpStatus::Error;
      return found;
    }
    const size_t body = NLMSG_HDRLEN;
    // After the first match, later entries are not parsed, though the walk goes on so that
    // NLMSG_DONE is still seen.
    if (nh.nlmsg_type == RTM_NEWNEIGH && msg.size() >= body + sizeof(ndmsg) && !found) {
      const auto ndm = Read<ndmsg>(msg, body);
      const size_t attrs_at = body + Align(sizeof(ndmsg));
      if (ndm.ndm_family == AF_INET && (ndm.ndm_state & kUsableStates) != 0 &&
          attrs_at <= msg.size()) {
        found = EntryFor(msg.subspan(attrs_at), address);
      }
    }
    const size_t step = Align(nh.nlmsg_len);
    // When the last message's aligned length reaches the end, the buffer ends with status More
    // unless that message was DONE or ERROR.
    if (step >= messages.size() - pos) break;
    pos += step;
  }
  return found;
}

std::optional<MacAddress> FindInProcNetArp(std::string_view content, uint32_t address) {
  bool header = true;
  while (!content.empty()) {
    // A last line without a newline is still read; remove_prefix then empties the content.
    const size_t eol = content.find('\n');
    std::string_view line = content.substr(0, eol);
    content.remove_prefix(eol == std::string_view::npos ? content.size() : eol + 1);
    if (header) {  // "IP address  HW type  Flags  HW address  Mask  Device"
      header = false;
      continue;
    }
    const std::string_view ip = NextField(line);
    NextField(line);  // HW type
    const std::string_view flags = NextField(line);
    const std::string_view hw = NextField(line);
    const auto a = ParseIPv4(ip);
    if (!a || *a != address) continue;
    // Flags must be "0x" and one to eight hex digits, so the value fits 32 bits; e.g. "0x2" gives
    // 2, a complete entry, while "0x0" is incomplete and skipped.
    if (flags.size() < 3 || flags.size() > 10 || flags.substr(0, 2) != "0x") continue;
    uint32_t f = 0;
    bool ok = true;
    for (char c : flags.substr(2)) {
      const int d = HexDigit(c);
      if (d < 0) ok = false;
      f = f * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
    }
    if (!ok || (f & 0x2u) == 0) continue;  // ATF_COM: the entry is complete
    const auto mac = ParseColonMac(hw);
    // A complete but all-zero address does not end the search; a later line of the same address
    // may still match.
    if (mac && !AllZero(*mac)) return mac;
  }
  return std::nullopt;
}

std::string FormatMacUpper(const MacAddress& mac) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s(12, '0');
  for (size_t i = 0; i < 6; ++i) {
    s[2 * i] = kHex[mac[i] >> 4];
    s[2 * i + 1] = kHex[mac[i] & 0xF];
  }
  return s;
}

std::optional<MacAddress> KernelNeighbourTable::Read(uint32_t address) const {
  // The proc file is read only when the dump failed; a dump read to its end without the entry
  // returns nullopt directly.
  if (auto dumped = DumpLookup(address)) return *dumped;
  return ProcLookup(opts_.proc_path, address);
}

std::optional<MacAddress> KernelNeighbourTable::Lookup(std::string_view ipv4) const {
  const auto address = ParseIPv4(ipv4);
  if (!address) return std::nullopt;
  if (auto mac = Read(*address)) return mac;
  // No probe when the time-out is zero or negative, or when the address cannot have an ARP entry.
  if (opts_.probe_timeout.count() <= 0 || !Probeable(*address)) return std::nullopt;
  Probe(*address, opts_.probe_port);
  const auto deadline = std::chrono::steady_clock::now() + opts_.probe_timeout;
  // Re-reads every kProbeStep, each time a full dump: a 1000 ms time-out allows about 50 reads,
  // and the last sleep may end past the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kProbeStep);
    if (auto mac = Read(*address)) return mac;
  }
  return std::nullopt;
}

}  // namespace qm::net
