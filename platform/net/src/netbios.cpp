/*
 * Queries stations for their NetBIOS name tables and reads a user name from them. QueryNodeStatus
 * sends a request from BuildNodeStatusRequest to every valid address from one non-blocking UDP
 * socket and resends on a schedule spread over the time-out. It matches each answer to its address
 * by transaction id and source, and ParseNodeStatusResponse turns it into entries. EntryName
 * converts an entry's name from CP850 to UTF-8, and UserNameFromNameTable picks the workgroup and
 * user from the entries in table order.
 */
#include "qm/net/netbios.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <iconv.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace qm::net {
namespace {

constexpr uint16_t kTypeNbstat = 0x0021;
constexpr uint16_t kClassIn = 0x0001;
constexpr size_t kHeaderSize = 12;
constexpr size_t kEntrySize = 18;

// Returns a big-endian 16-bit value; callers check that at+1 lies inside p.
uint16_t Be16(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint16_t>((p[at] << 8) | p[at + 1]);
}

// Moves `pos` past one (possibly compressed) name; false when the name runs past the end or is
// not a name at all.
bool SkipName(std::span<const uint8_t> p, size_t& pos) {
  // Each label adds its length plus one to total, and more than 255 fails, as does label type 0x40
  // or 0x80. The encoded name of 32 letters is the byte 32, the letters and a 0, moving pos by 34;
  // a pointer moves it by 2 and is not followed.
  size_t total = 0;
  while (true) {
    if (pos >= p.size()) return false;
    const uint8_t len = p[pos];
    if (len == 0) {
      ++pos;
      return true;
    }
    if ((len & 0xC0) == 0xC0) {  // a pointer ends the name
      if (pos + 2 > p.size()) return false;
      pos += 2;
      return true;
    }
    if ((len & 0xC0) != 0) return false;
    total += len + 1u;
    if (total > 255 || pos + 1 + len > p.size()) return false;
    pos += 1 + len;
  }
}

std::string Oem850ToUtf8(std::string_view bytes) {
  // Pure ASCII is returned unchanged without opening a converter.
  bool ascii = std::all_of(bytes.begin(), bytes.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(bytes);
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP850");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // Without a CP850 converter, every byte from 0x80 up becomes '?'.
    for (char c : bytes) out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return out;
  }
  std::string in(bytes);
  char buffer[64];  // 15 bytes of CP850 give at most 45 bytes of UTF-8
  char* src = in.data();
  size_t src_left = in.size();
  char* dst = buffer;
  size_t dst_left = sizeof buffer;
  while (src_left > 0) {
    // An invalid or incomplete byte is written as '?' and skipped, and conversion resumes; any
    // other failure, such as a full buffer, stops with what was converted so far.
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
      if (errno != EILSEQ && errno != EINVAL) break;
      if (dst_left == 0) break;
      *dst++ = '?';
      --dst_left;
      ++src;
      --src_left;
    }
  }
  iconv_close(cd);
  return std::string(buffer, static_cast<size_t>(dst - buffer));
}

// Copies into a zeroed buffer so inet_pton gets NUL-terminated text; empty or over-long text fails
// there or here.
bool ParseIPv4(std::string_view text, in_addr* out) {
  if (text.size() > 15) return false;
  char buffer[16] = {};
  std::memcpy(buffer, text.data(), text.size());
  return inet_pton(AF_INET, buffer, out) == 1;
}

}  // namespace

std::array<uint8_t, kNodeStatusRequestSize> BuildNodeStatusRequest(uint16_t transaction_id) {
  std::array<uint8_t, kNodeStatusRequestSize> r{};
  // Layout: id (2 bytes), flags 0, one question, no other records, then the name from byte 12, the
  // type at 46 and the class at 48; bytes not set stay zero.
  r[0] = static_cast<uint8_t>(transaction_id >> 8);
  r[1] = static_cast<uint8_t>(transaction_id);
  // flags 0: a query, unicast
  r[5] = 1;  // one question
  // The label length: 16 name bytes encoded as 32 letters.
  r[12] = 32;
  // The name "*" padded with 15 zero bytes, each half byte as a letter from 'A'.
  uint8_t name[16] = {'*'};
  for (int i = 0; i < 16; ++i) {
    // Half-byte encoding: '*' (0x2A) gives "CK" and each zero byte gives "AA".
    r[13 + 2 * i] = static_cast<uint8_t>('A' + (name[i] >> 4));
    r[14 + 2 * i] = static_cast<uint8_t>('A' + (name[i] & 0x0F));
  }
  r[45] = 0;  // end of name
  r[46] = static_cast<uint8_t>(kTypeNbstat >> 8);
  r[47] = static_cast<uint8_t>(kTypeNbstat);
  r[48] = 0;
  r[49] = static_cast<uint8_t>(kClassIn);
  return r;
}

uint8_t AdapterNameFlags(uint16_t wire_flags) {
  // Wire bits: 0x8000 group, 0x1000 deregistering, 0x0800 conflict, 0x0400 active. Conflict wins
  // over deregistering, which wins over active, and with none of them the name counts as
  // registering; e.g. 0x8400 gives 0x84 and 0x1C00 gives 0x06.
  uint8_t flags = (wire_flags & 0x8000) ? kNameGroup : 0;
  if (wire_flags & 0x0800)
    flags |= kNameDuplicate;  // conflict
  else if (wire_flags & 0x1000)
    flags |= kNameDeregistered;
  else if (wire_flags & 0x0400)
    flags |= kNameRegistered;  // active
  else
    flags |= kNameRegistering;
  return flags;
}

std::optional<NodeStatus> ParseNodeStatusResponse(std::span<const uint8_t> p,
                                                  uint16_t transaction_id) {
  if (p.size() < kHeaderSize) return std::nullopt;
  if (Be16(p, 0) != transaction_id) return std::nullopt;
  const uint16_t flags = Be16(p, 2);
  if (!(flags & 0x8000)) return std::nullopt;            // not an answer
  if (((flags >> 11) & 0x0F) != 0) return std::nullopt;  // not a query answer
  if ((flags & 0x000F) != 0) return std::nullopt;        // an error code
  const uint16_t questions = Be16(p, 4);
  const uint16_t answers = Be16(p, 6);
  // Only the first answer record is parsed.
  if (answers < 1) return std::nullopt;

  size_t pos = kHeaderSize;
  // Each question is a name plus 4 bytes of type and class.
  for (uint16_t q = 0; q < questions; ++q) {
    if (!SkipName(p, pos) || pos + 4 > p.size()) return std::nullopt;
    pos += 4;
  }
  // The answer is a name, then type, class, a 4-byte time to live and the 2-byte data length, 10
  // bytes in all.
  if (!SkipName(p, pos) || pos + 10 > p.size()) return std::nullopt;
  if (Be16(p, pos) != kTypeNbstat || Be16(p, pos + 2) != kClassIn) return std::nullopt;
  const size_t rdlength = Be16(p, pos + 8);
  pos += 10;
  if (rdlength < 1 || pos + rdlength > p.size()) return std::nullopt;
  const std::span<const uint8_t> rdata = p.subspan(pos, rdlength);
  const size_t count = rdata[0];
  // rdata[0] is the name count, and each entry is 16 name bytes plus 2 flag bytes: count 3 needs
  // 55 bytes, and count 0 gives an empty table.
  if (1 + count * kEntrySize > rdata.size()) return std::nullopt;

  NodeStatus status;
  status.names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 1 + i * kEntrySize;
    NameEntry e;
    std::copy_n(rdata.begin() + static_cast<std::ptrdiff_t>(at), 16, e.name.begin());
    e.number = static_cast<uint8_t>(i + 1);
    e.flags = AdapterNameFlags(Be16(rdata, at + 16));
    status.names.push_back(e);
  }
  const size_t stats = 1 + count * kEntrySize;
  // The unit id is the first 6 bytes after the entries, taken only when present: for count 3 these
  // are bytes 55 to 60, so rdlength must be at least 61.
  if (rdata.size() >= stats + 6) {
    std::array<uint8_t, 6> mac{};
    std::copy_n(rdata.begin() + static_cast<std::ptrdiff_t>(stats), 6, mac.begin());
    status.unit_id = mac;
  }
  return status;
}

std::string EntryName(const NameEntry& entry) {
  size_t len = 0;
  while (len < 15 && entry.name[len] != ' ' && entry.name[len] != 0) ++len;
  return Oem850ToUtf8(std::string_view(reinterpret_cast<const char*>(entry.name.data()), len));
}

std::optional<std::string> UserNameFromNameTable(const std::vector<NameEntry>& names) {
  std::string workgroup;
  bool own_name_seen = false;
  for (const NameEntry& e : names) {
    // Flags are compared exactly, so the group name must be registered, and the 0x03 name must be
    // registered and unique. A later workgroup entry replaces an earlier one.
    if (e.suffix() == 0x00 && e.flags == (kNameGroup | kNameRegistered)) {
      workgroup = EntryName(e);
    } else if (e.suffix() == 0x03 && e.flags == kNameRegistered) {
      // The first match is skipped even when it holds '$'.
      if (!own_name_seen) {  // the computer's own messenger name
        own_name_seen = true;
        continue;
      }
      std::string name = EntryName(e);
      if (name.find('$') != std::string::npos) continue;
      // When no workgroup entry came earlier, the result starts with the backslash, e.g. "\USER".
      return workgroup + "\\" + name;
    }
  }
  return std::nullopt;
}

std::vector<std::optional<NodeStatus>> QueryNodeStatus(const std::vector<std::string>& addresses,
                                                       const NodeStatusOptions& options) {
  std::vector<std::optional<NodeStatus>> result(addresses.size());
  struct Target {
    in_addr address{};
    uint16_t id = 0;
    bool valid = false;
    bool done = false;
  };
  std::vector<Target> targets(addresses.size());
  // Transaction ids from a random base: an answer meant for an earlier query is not taken.
  std::random_device rd;
  // Index i gets id base+i modulo 65536, and an answer's index is its id minus base with the same
  // wrap: base 0xFFFE and i 3 give id 0x0001, and 0x0001 - 0xFFFE is 3 again.
  const uint16_t base = static_cast<uint16_t>(rd());
  size_t open = 0;
  for (size_t i = 0; i < addresses.size(); ++i) {
    targets[i].valid = ParseIPv4(addresses[i], &targets[i].address);
    targets[i].id = static_cast<uint16_t>(base + i);
    if (targets[i].valid) ++open;
  }
  if (open == 0) return result;

  // Non-blocking, so the receive loop can drain all queued answers and stop when none is left.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;

  auto send_all = [&] {
    for (const Target& t : targets) {
      if (!t.valid || t.done) continue;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(options.port);
      to.sin_addr = t.address;
      const auto request = BuildNodeStatusRequest(t.id);
      // Send failures are not checked; the address then simply stays unanswered.
      sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    }
  };

  using SteadyClock = std::chrono::steady_clock;
  const auto start = SteadyClock::now();
  const auto deadline = start + options.timeout;
  const int attempts = std::max(1, options.attempts);
  int sent = 0;
  auto next_send = start;
  std::array<uint8_t, 2048> buffer{};
  while (open > 0) {
    const auto now = SteadyClock::now();
    if (now >= deadline) break;
    if (sent < attempts && now >= next_send) {
      send_all();
      ++sent;
      // Spreads the sends evenly over the time-out: 1000 ms and 2 attempts send at 0 and 500 ms,
      // and attempts below 1 count as 1.
      next_send = start + options.timeout * sent / attempts;
    }
    auto until = sent < attempts ? std::min(next_send, deadline) : deadline;
    // One millisecond more than the rounded-down remainder, so poll does not wake just before the
    // due time and spin.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    pollfd pfd{fd, POLLIN, 0};
    // A poll time-out or error goes back to the top, which checks the deadline and the next send.
    if (poll(&pfd, 1, static_cast<int>(std::max<int64_t>(wait, 1))) <= 0) continue;
    while (true) {
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) break;
      // MSG_TRUNC reports a datagram's full length, so one longer than 2048 bytes is seen and
      // dropped.
      if (static_cast<size_t>(n) > buffer.size()) continue;  // cut off: not read
      if (static_cast<size_t>(n) < 2) continue;
      const uint16_t id = static_cast<uint16_t>((buffer[0] << 8) | buffer[1]);
      const uint16_t index = static_cast<uint16_t>(id - base);
      // Ids outside this call's range are ignored.
      if (index >= targets.size()) continue;
      Target& t = targets[index];
      // An answer must come from the address asked, and its target must still be open; a repeat of
      // a taken answer is ignored.
      if (!t.valid || t.done || from.sin_addr.s_addr != t.address.s_addr) continue;
      auto parsed = ParseNodeStatusResponse(
          std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), t.id);
      if (!parsed) continue;  // a bad answer does not end the wait for a good one
      result[index] = std::move(parsed);
      t.done = true;
      --open;
    }
  }
  close(fd);
  return result;
}

std::optional<std::string> NetbiosUserName(std::string_view address,
                                           const NodeStatusOptions& options) {
  auto status = QueryNodeStatus({std::string(address)}, options);
  // Nullopt for no answer or an invalid address; otherwise the name table decides.
  if (status.empty() || !status[0]) return std::nullopt;
  return UserNameFromNameTable(status[0]->names);
}

}  // namespace qm::net
