// qm-nft-bench: how soon a block holds. Runs the driver with its nftables backend in the gateway's
// network namespace, a station in another sends timestamped datagrams to an upstream host in a
// third, and each round announces the station's record with `blocked` set (what BlockUser does
// through MirrorSlot) and finds the first datagram that no longer got through.
//
//   qm-nft-bench --gw NS --sta NS --up NS --station A.B.C.D --upstream A.B.C.D [--lan IF]
//                [--rounds N] [--interval-us N] [--stations N]
//
// Prints one line per round and a summary: latency = send time of the first dropped datagram
// minus the time of the call (CLOCK_MONOTONIC, shared by the namespaces), and how long the call
// itself took. Only traffic between the namespaces named is sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qm/netfence/memory.h"
#include "qm/netfence/nft/backend.h"

using namespace qm::netfence;
using namespace qm::netfence::nft;

namespace {

long long Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SleepNs(long long ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
  nanosleep(&ts, nullptr);
}

bool Enter(const std::string& ns) {
  const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

struct Probe {
  uint64_t seq;
  int64_t sent_ns;
};

constexpr size_t kMaxProbes = 4u << 20;
constexpr uint16_t kProbePort = 9999;

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1,
                    static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  std::string gw, sta, up, station_text, upstream_text, lan = "lan0";
  int rounds = 20, interval_us = 100, stations = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--gw")
      gw = v;
    else if (k == "--sta")
      sta = v;
    else if (k == "--up")
      up = v;
    else if (k == "--station")
      station_text = v;
    else if (k == "--upstream")
      upstream_text = v;
    else if (k == "--lan")
      lan = v;
    else if (k == "--rounds")
      rounds = std::stoi(v);
    else if (k == "--interval-us")
      interval_us = std::stoi(v);
    else if (k == "--stations")
      stations = std::stoi(v);
  }
  const auto station = ParseIpv4(station_text);
  const auto upstream = ParseIpv4(upstream_text);
  if (gw.empty() || sta.empty() || up.empty() || !station || !upstream || stations < 1 ||
      stations > kSlots) {
    std::fprintf(stderr,
                 "usage: qm-nft-bench --gw NS --sta NS --up NS --station ADDR --upstream ADDR\n");
    return 2;
  }

  // The service's tables: the station in slot 0, the other slots filled with stations of the
  // same /16 so that the sets are as large as a full gateway's.
  auto index = std::make_unique<AddressIndex>();
  index->Clear();
  LocalRangeTable ranges{};
  const Octets net = ToOctets(*station & 0xFFFF0000u);
  ranges[0] = {net, {255, 255, 0, 0}};
  index->directory[*station >> 16] = 0;
  ExcludeList excludes{};
  ResponseTable responses{};
  PortMap monitored{};
  monitored.fill(1);
  PortMap blocked_ports{};
  auto users = std::make_unique<DriverUserTable>();
  for (int s = 0; s < stations; ++s) {
    const Ipv4 a = s == 0 ? *station : (*station & 0xFFFF0000u) | (0x0100u + static_cast<Ipv4>(s));
    index->Cell(0, (a >> 8) & 0xFF, a & 0xFF) = static_cast<uint32_t>(s);
    (*users)[static_cast<size_t>(s)].user_id = s + 1;
    (*users)[static_cast<size_t>(s)].monitored = 1;
    (*users)[static_cast<size_t>(s)].blocked = s % 3 == 1;
  }

  if (!Enter(gw)) {
    std::fprintf(stderr, "cannot enter %s\n", gw.c_str());
    return 1;
  }
  Netfence driver(std::make_unique<MemoryCapture>(std::vector<std::string>{lan}));
  NftEnforcementConfig cfg;
  cfg.serve_responder = false;
  auto backend = std::make_unique<NftEnforcement>(cfg);
  NftEnforcement* be = backend.get();
  driver.AddEnforcement(std::move(backend));
  uint8_t own[4];
  if (!driver.PacketStartLib(
          {&ranges, &excludes, index.get(), &responses, &monitored, users.get(), &blocked_ports}) ||
      !driver.PacketOpenAdapter(lan) || !driver.PacketSetPacketFiltering(1) ||
      !driver.PacketSetParameters(lan, 8080, own, 0, 0) || !be->Enforcing()) {
    std::fprintf(stderr, "enforcement did not start: %s\n", be->LastError().c_str());
    return 1;
  }

  std::vector<int64_t> sent(kMaxProbes, 0);
  std::vector<std::atomic<uint8_t>> got(kMaxProbes);
  std::atomic<uint64_t> next{0};
  std::atomic<bool> stop{false};
  std::string thread_error;

  std::thread receiver([&] {
    if (!Enter(up)) return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kProbePort);
    a.sin_addr.s_addr = htonl(*upstream);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      thread_error = "cannot bind the upstream probe sink";
      return;
    }
    timeval tv{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (!stop) {
      Probe p{};
      if (::recv(fd, &p, sizeof p, 0) == sizeof p && p.seq < kMaxProbes) got[p.seq] = 1;
    }
    ::close(fd);
  });
  std::thread sender([&] {
    if (!Enter(sta)) return;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kProbePort);
    a.sin_addr.s_addr = htonl(*upstream);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    while (!stop) {
      const uint64_t seq = next.load();
      if (seq >= kMaxProbes) break;
      Probe p{seq, Now()};
      sent[seq] = p.sent_ns;
      ::send(fd, &p, sizeof p, MSG_DONTWAIT);
      next.store(seq + 1);
      SleepNs(interval_us * 1000LL);
    }
    ::close(fd);
  });

  std::vector<double> latency_ms, call_ms;
  int failures = 0;
  for (int r = 0; r < rounds && thread_error.empty(); ++r) {
    (*users)[0].blocked = 0;
    driver.PacketSetMassiveElement(kUserRecordElement, &(*users)[0], 0, 0, 0);
    SleepNs(200'000'000);
    const uint64_t before = next.load();
    const long long t0 = Now();
    (*users)[0].blocked = 1;  // what BlockUser sets before MirrorSlot
    const bool taken =
        driver.PacketSetMassiveElement(kUserRecordElement, &(*users)[0], 0, 0, 0) != 0;
    const long long t1 = Now();
    SleepNs(200'000'000);
    const uint64_t after = next.load();
    // Probes sent before the call must have passed (else the path itself was broken).
    uint64_t passed_before = 0;
    for (uint64_t s = before > 500 ? before - 500 : 0; s < before; ++s) passed_before += got[s];
    uint64_t first_dropped = after;
    for (uint64_t s = before; s < after; ++s) {
      if (sent[s] >= t0 && !got[s]) {
        first_dropped = s;
        break;
      }
    }
    uint64_t passed_after = 0;  // anything through after the first drop: the block leaked
    for (uint64_t s = first_dropped; s < after; ++s) passed_after += got[s];
    if (!taken || passed_before == 0 || first_dropped == after || passed_after > 0) {
      ++failures;
      std::printf("round %d: FAILED (taken %d, passed before %llu, leaked after %llu)\n", r, taken,
                  static_cast<unsigned long long>(passed_before),
                  static_cast<unsigned long long>(passed_after));
      continue;
    }
    const double lat = static_cast<double>(sent[first_dropped] - t0) / 1e6;
    const double call = static_cast<double>(t1 - t0) / 1e6;
    // The block took hold between the last probe through and the first one held; a wide gap
    // between the two means the prober was not scheduled, not that the block was slow.
    const double last_through = first_dropped > 0 && sent[first_dropped - 1] >= t0
                                    ? static_cast<double>(sent[first_dropped - 1] - t0) / 1e6
                                    : 0.0;
    latency_ms.push_back(lat);
    call_ms.push_back(call);
    std::printf(
        "round %d: call %.3f ms; last probe through sent %.3f ms, first dropped %.3f ms after "
        "the call\n",
        r, call, last_through, lat);
  }
  stop = true;
  sender.join();
  receiver.join();
  if (!thread_error.empty()) {
    std::fprintf(stderr, "%s\n", thread_error.c_str());
    return 1;
  }
  driver.PacketCloseAdapter(1);
  driver.PacketStopLib();
  std::printf(
      "block latency over %zu rounds (%d stations, probe every %d us): median %.3f ms, p90 %.3f "
      "ms, max %.3f ms; call median %.3f ms, max %.3f ms; failed rounds %d\n",
      latency_ms.size(), stations, interval_us, Percentile(latency_ms, 0.5),
      Percentile(latency_ms, 0.9), Percentile(latency_ms, 1.0), Percentile(call_ms, 0.5),
      Percentile(call_ms, 1.0), failures);
  return failures == 0 && !latency_ms.empty() ? 0 : 1;
}
