#include "qm/netfence/pcap_capture.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qm::netfence {

namespace {

constexpr int kPollMs = 50;  // longest a read waits; bounds how long a stop takes

// The kernel filter of a live capture. Every frame crosses the gateway's card, and copying it
// into the capture ring happens on the forwarding path: a frame the packet path only counts is
// taken up to kHeaderSnapLength (its length stays the wire length; a pushed TCP segment, whose
// payload the filter reads, up to kPushedSnapLength), a frame that may start a web request whole,
// and a frame that is not IPv4 (nor tagged) not at all. "May start a web request" covers what the
// packet path looks at: TCP flags PSH+ACK and a payload beginning "GET", at the fixed place of a
// 20-byte IPv4 and TCP header or where the header lengths put it, behind an 802.1Q tag or not. It
// errs towards taking a frame whole.
class FilterAssembler {
 public:
  void Stmt(uint16_t code, uint32_t k) { code_.push_back(bpf_insn{code, 0, 0, k}); }
  // Jumps to `yes` / `no`; "" continues with the next instruction.
  void Jump(uint16_t code, uint32_t k, const char* yes, const char* no) {
    fixes_.push_back({code_.size(), yes, no});
    code_.push_back(bpf_insn{code, 0, 0, k});
  }
  void Label(const std::string& name) { labels_[name] = code_.size(); }
  std::vector<bpf_insn> Done() {
    for (const Fix& f : fixes_) {
      code_[f.at].jt = Offset(f.at, f.yes);
      code_[f.at].jf = Offset(f.at, f.no);
    }
    return code_;
  }

 private:
  struct Fix {
    size_t at;
    std::string yes, no;
  };
  uint8_t Offset(size_t at, const std::string& label) const {
    if (label.empty()) return 0;
    return static_cast<uint8_t>(labels_.at(label) - at - 1);
  }
  std::vector<bpf_insn> code_;
  std::map<std::string, size_t> labels_;
  std::vector<Fix> fixes_;
};

// The web-request test for an IPv4 header at `ip` (14, or 18 behind a tag). Every load is
// preceded by a length check: a load past the frame's end would drop it.
void WebRequestTest(FilterAssembler& a, uint32_t ip, const std::string& tag) {
  const std::string tcp = tag + "tcp";
  const std::string counted = tag + "counted";
  // The fixed place: flags at ip + 33, payload at ip + 40.
  a.Stmt(BPF_LD | BPF_W | BPF_LEN, 0);
  a.Jump(BPF_JMP | BPF_JGE | BPF_K, ip + 44, "", tcp.c_str());
  a.Stmt(BPF_LD | BPF_B | BPF_ABS, ip + 33);
  a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x18, "", tcp.c_str());
  a.Stmt(BPF_LD | BPF_W | BPF_ABS, ip + 40);
  a.Stmt(BPF_ALU | BPF_AND | BPF_K, 0xFFFFFF00u);
  a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x47455400u, "whole", tcp.c_str());
  // Where the header lengths put the TCP header and its payload.
  a.Label(tcp);
  a.Stmt(BPF_LD | BPF_W | BPF_LEN, 0);
  a.Jump(BPF_JMP | BPF_JGE | BPF_K, ip + 20, "", "headers");
  a.Stmt(BPF_LD | BPF_B | BPF_ABS, ip + 9);
  a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 6, "", "headers");  // TCP
  a.Stmt(BPF_LDX | BPF_B | BPF_MSH, ip);                // X = IPv4 header length
  a.Stmt(BPF_STX, 1);
  a.Stmt(BPF_MISC | BPF_TXA, 0);
  a.Stmt(BPF_ALU | BPF_ADD | BPF_K, ip + 14);
  a.Stmt(BPF_MISC | BPF_TAX, 0);
  a.Stmt(BPF_LD | BPF_W | BPF_LEN, 0);
  a.Jump(BPF_JMP | BPF_JGE | BPF_X, 0, "", "headers");  // the flags byte is there
  a.Stmt(BPF_LDX | BPF_W | BPF_MEM, 1);
  a.Stmt(BPF_LD | BPF_B | BPF_IND, ip + 13);
  a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x18, "", counted.c_str());  // PSH+ACK
  a.Stmt(BPF_LD | BPF_B | BPF_IND, ip + 12);
  a.Stmt(BPF_ALU | BPF_RSH | BPF_K, 4);
  a.Stmt(BPF_ALU | BPF_LSH | BPF_K, 2);  // TCP header length
  a.Stmt(BPF_ALU | BPF_ADD | BPF_X, 0);
  a.Stmt(BPF_MISC | BPF_TAX, 0);
  a.Stmt(BPF_STX, 2);  // payload - ip
  a.Stmt(BPF_MISC | BPF_TXA, 0);
  a.Stmt(BPF_ALU | BPF_ADD | BPF_K, ip + 3);
  a.Stmt(BPF_MISC | BPF_TAX, 0);
  a.Stmt(BPF_LD | BPF_W | BPF_LEN, 0);
  a.Jump(BPF_JMP | BPF_JGE | BPF_X, 0, "", "pushed");  // three payload bytes are there
  a.Stmt(BPF_LDX | BPF_W | BPF_MEM, 2);
  a.Stmt(BPF_LD | BPF_H | BPF_IND, ip);
  a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x4745, "", "pushed");  // "GE"
  a.Stmt(BPF_LD | BPF_B | BPF_IND, ip + 2);
  a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x54, "whole", "pushed");  // "T"
  // Not pushed: the headers up to the flags byte, which IPv4 options may put beyond the usual.
  a.Label(counted);
  a.Stmt(BPF_MISC | BPF_TXA, 0);  // X = IPv4 header length
  a.Stmt(BPF_ALU | BPF_ADD | BPF_K, ip + 14);
  a.Jump(BPF_JMP | BPF_JGT | BPF_K, kHeaderSnapLength, "", "headers");
  a.Stmt(BPF_RET | BPF_A, 0);
}

const std::vector<bpf_insn>& SnapFilter() {
  static const std::vector<bpf_insn> program = [] {
    FilterAssembler a;
    a.Stmt(BPF_LD | BPF_H | BPF_ABS, 12);  // EtherType
    a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x0800, "ip", "");
    a.Jump(BPF_JMP | BPF_JEQ | BPF_K, 0x8100, "tagged", "none");
    a.Label("ip");
    WebRequestTest(a, 14, "ip.");
    a.Label("tagged");
    WebRequestTest(a, 18, "tagged.");
    a.Label("headers");
    a.Stmt(BPF_RET | BPF_K, kHeaderSnapLength);
    a.Label("pushed");
    a.Stmt(BPF_RET | BPF_K, kPushedSnapLength);
    a.Label("whole");
    a.Stmt(BPF_RET | BPF_K, 262144);
    a.Label("none");
    a.Stmt(BPF_RET | BPF_K, 0);
    return a.Done();
  }();
  return program;
}

Octets FromSockaddr(const sockaddr* sa) {
  Octets o{};
  if (sa && sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    std::memcpy(o.data(), &in->sin_addr.s_addr, 4);  // network order: first octet first
  }
  return o;
}

}  // namespace

struct PcapCapture::State {
  pcap_t* pcap = nullptr;
  std::string name;  // interface name, or file path
  bool file = false;
  bool paced = false;
  bool promiscuous = false;
  int wake[2] = {-1, -1};         // self-pipe: Interrupt writes, Read polls
  std::vector<char> file_buffer;  // stdio buffer of a replayed file
  // Paced replay: first frame's time and when it was handed out.
  bool pace_started = false;
  std::chrono::microseconds first_stamp{0};
  std::chrono::steady_clock::time_point first_wall;
  std::string read_error;  // why the last Read gave Error
};

PcapCapture::PcapCapture() : s_(std::make_unique<State>()) {
  if (pipe2(s_->wake, O_NONBLOCK | O_CLOEXEC) != 0) s_->wake[0] = s_->wake[1] = -1;
}

PcapCapture::~PcapCapture() {
  Close();
  for (int fd : s_->wake)
    if (fd >= 0) close(fd);
}

std::vector<AdapterDescription> PcapCapture::Adapters() {
  std::vector<AdapterDescription> out;
  pcap_if_t* all = nullptr;
  char err[PCAP_ERRBUF_SIZE] = {};
  if (pcap_findalldevs(&all, err) != 0) return out;
  for (pcap_if_t* d = all; d; d = d->next) {
    AdapterDescription a;
    a.name = d->name;
    a.info.index = if_nametoindex(d->name);
    if (d->flags & PCAP_IF_UP) a.info.flags[0] |= 1;
    if (d->flags & PCAP_IF_LOOPBACK) a.info.flags[0] |= 2;
    for (pcap_addr_t* ad = d->addresses; ad; ad = ad->next) {
      if (!ad->addr) continue;
      if (ad->addr->sa_family == AF_INET && a.info.address == Octets{}) {
        a.info.address = FromSockaddr(ad->addr);
        a.info.netmask = FromSockaddr(ad->netmask);
      } else if (ad->addr->sa_family == AF_PACKET) {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ad->addr);
        if (ll->sll_halen == 6) std::memcpy(a.info.mac, ll->sll_addr, 6);
      }
    }
    out.push_back(std::move(a));
  }
  pcap_freealldevs(all);
  return out;
}

bool PcapCapture::Activate(bool promiscuous, std::string* error) {
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = pcap_create(s_->name.c_str(), err);
  if (!p) {
    if (error) *error = err;
    return false;
  }
  pcap_set_snaplen(p, static_cast<int>(kFrameSize));
  pcap_set_promisc(p, promiscuous ? 1 : 0);
  pcap_set_timeout(p, 10);
  pcap_set_buffer_size(p, 16 << 20);
  const int rc = pcap_activate(p);
  if (rc < 0) {
    if (error) *error = std::string(pcap_statustostr(rc)) + ": " + pcap_geterr(p);
    pcap_close(p);
    return false;
  }
  if (pcap_datalink(p) != DLT_EN10MB) {
    if (error) *error = "not an Ethernet adapter: " + s_->name;
    pcap_close(p);
    return false;
  }
  if (pcap_setnonblock(p, 1, err) != 0 || pcap_get_selectable_fd(p) < 0) {
    if (error) *error = err[0] ? err : "adapter cannot be polled";
    pcap_close(p);
    return false;
  }
  bpf_program filter{static_cast<u_int>(SnapFilter().size()),
                     const_cast<bpf_insn*>(SnapFilter().data())};
  if (pcap_setfilter(p, &filter) != 0) {
    if (error) *error = std::string("capture filter: ") + pcap_geterr(p);
    pcap_close(p);
    return false;
  }
  s_->pcap = p;
  s_->promiscuous = promiscuous;
  return true;
}

bool PcapCapture::Open(std::string_view name, std::string* error) {
  Close();
  s_->file = s_->paced = false;
  s_->pace_started = false;
  if (name.starts_with(kPacedFilePrefix)) {
    s_->file = s_->paced = true;
    name.remove_prefix(kPacedFilePrefix.size());
  } else if (name.starts_with(kFilePrefix)) {
    s_->file = true;
    name.remove_prefix(kFilePrefix.size());
  }
  s_->name = std::string(name);
  if (s_->name.empty()) {
    if (error) *error = "no adapter named";
    return false;
  }
  if (!s_->file) return Activate(false, error);
  char err[PCAP_ERRBUF_SIZE] = {};
  // Read the file in large blocks: with the C library's default buffer a replay spends its time
  // in read calls.
  FILE* f = std::fopen(s_->name.c_str(), "rbe");
  if (!f) {
    if (error) *error = s_->name + ": " + std::strerror(errno);
    return false;
  }
  s_->file_buffer.resize(1 << 20);
  std::setvbuf(f, s_->file_buffer.data(), _IOFBF, s_->file_buffer.size());
  pcap_t* p = pcap_fopen_offline_with_tstamp_precision(f, PCAP_TSTAMP_PRECISION_MICRO, err);
  if (!p) {
    std::fclose(f);
    if (error) *error = err;
    return false;
  }
  if (pcap_datalink(p) != DLT_EN10MB) {
    if (error) *error = "not an Ethernet capture: " + s_->name;
    pcap_close(p);
    return false;
  }
  s_->pcap = p;
  return true;
}

void PcapCapture::Close() {
  if (s_->pcap) pcap_close(s_->pcap);
  s_->pcap = nullptr;
}

bool PcapCapture::SetPromiscuous(bool on) {
  if (!s_->pcap) return false;
  if (s_->file || s_->promiscuous == on) return true;
  // libpcap sets the mode at activation: reopen the adapter in the new mode.
  pcap_close(s_->pcap);
  s_->pcap = nullptr;
  std::string error;
  return Activate(on, &error);
}

bool PcapCapture::OwnAddress(Octets* address) {
  if (!s_->pcap || s_->file) return false;
  for (const AdapterDescription& a : Adapters()) {
    if (a.name == s_->name && a.info.address != Octets{}) {
      *address = a.info.address;
      return true;
    }
  }
  return false;
}

bool PcapCapture::WaitsForConsumer() const {
  return s_->file;
}

std::string PcapCapture::ReadError() const {
  return s_->read_error;
}

void PcapCapture::Interrupt() {
  if (s_->wake[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(s_->wake[1], &c, 1);
  }
}

// True when the adapter has something to read; false on time-out or interruption.
bool PcapCapture::WaitReadable(int timeout_ms) {
  pollfd fds[2] = {{pcap_get_selectable_fd(s_->pcap), POLLIN, 0}, {s_->wake[0], POLLIN, 0}};
  const int n = poll(fds, s_->wake[0] >= 0 ? 2 : 1, timeout_ms);
  if (n > 0 && (fds[1].revents & POLLIN)) {
    char buf[64];
    while (read(s_->wake[0], buf, sizeof buf) > 0) {
    }
    return false;
  }
  return n > 0;
}

// Sleeps up to `timeout_ms`; true when Interrupt cut it short.
bool PcapCapture::Pause(int timeout_ms) {
  pollfd fd{s_->wake[0], POLLIN, 0};
  if (s_->wake[0] < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  if (poll(&fd, 1, timeout_ms) > 0) {
    char buf[64];
    while (read(s_->wake[0], buf, sizeof buf) > 0) {
    }
    return true;
  }
  return false;
}

CaptureBackend::ReadResult PcapCapture::Read(uint8_t* buffer, uint32_t capacity, uint32_t* captured,
                                             uint32_t* length) {
  if (!s_->pcap) {
    s_->read_error = "the adapter is closed";
    return ReadResult::Error;
  }
  pcap_pkthdr* hdr = nullptr;
  const u_char* data = nullptr;
  int rc = pcap_next_ex(s_->pcap, &hdr, &data);
  if (rc == 0 && !s_->file) {
    if (!WaitReadable(kPollMs)) return ReadResult::Timeout;
    rc = pcap_next_ex(s_->pcap, &hdr, &data);
    if (rc == 0) return ReadResult::Timeout;
  }
  if (rc == PCAP_ERROR_BREAK || (s_->file && rc == 0)) {
    // The replay is over: come back after a pause rather than spin.
    Pause(kPollMs);
    return ReadResult::End;
  }
  if (rc != 1) {
    s_->read_error = rc == PCAP_ERROR ? pcap_geterr(s_->pcap) : pcap_statustostr(rc);
    return ReadResult::Error;
  }
  if (s_->paced) {
    const auto stamp =
        std::chrono::seconds(hdr->ts.tv_sec) + std::chrono::microseconds(hdr->ts.tv_usec);
    if (!s_->pace_started) {
      s_->pace_started = true;
      s_->first_stamp = stamp;
      s_->first_wall = std::chrono::steady_clock::now();
    } else {
      const auto due = s_->first_wall + (stamp - s_->first_stamp);
      for (auto now = std::chrono::steady_clock::now(); now < due;
           now = std::chrono::steady_clock::now()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        if (Pause(static_cast<int>(std::clamp<long long>(ms, 1, kPollMs)))) break;
      }
    }
  }
  const uint32_t n = std::min<uint32_t>(hdr->caplen, capacity);
  std::memcpy(buffer, data, n);
  *captured = n;
  *length = std::max<uint32_t>(hdr->len, n);
  return ReadResult::Frame;
}

PcapWriter::PcapWriter(const std::string& path, int snaplen) : snaplen_(snaplen) {
  pcap_t* p =
      pcap_open_dead_with_tstamp_precision(DLT_EN10MB, snaplen, PCAP_TSTAMP_PRECISION_MICRO);
  if (!p) return;
  pcap_ = p;
  dumper_ = pcap_dump_open(p, path.c_str());
}

PcapWriter::~PcapWriter() {
  Close();
}

void PcapWriter::Write(const uint8_t* frame, uint32_t size, int64_t micros) {
  if (!dumper_) return;
  pcap_pkthdr h{};
  h.ts.tv_sec = static_cast<time_t>(micros / 1000000);
  h.ts.tv_usec = static_cast<suseconds_t>(micros % 1000000);
  h.len = size;
  h.caplen = std::min<uint32_t>(size, static_cast<uint32_t>(snaplen_));
  pcap_dump(static_cast<u_char*>(dumper_), &h, frame);
}

void PcapWriter::Close() {
  if (dumper_) pcap_dump_close(static_cast<pcap_dumper_t*>(dumper_));
  if (pcap_) pcap_close(static_cast<pcap_t*>(pcap_));
  dumper_ = pcap_ = nullptr;
}

uint32_t LiveSnapLength(const uint8_t* frame, uint32_t length, uint32_t captured) {
  return bpf_filter(SnapFilter().data(), frame, length, std::min(captured, length));
}

std::unique_ptr<Netfence> MakePcapDriver() {
  return std::make_unique<Netfence>(std::make_unique<PcapCapture>());
}

}  // namespace qm::netfence
