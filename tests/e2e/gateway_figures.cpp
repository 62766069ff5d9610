// What the real gateway costs and how soon it holds, on a lab with quellmarksvc running as it
// would on a gateway (capture, accounting, the nftables table) and one station set up:
//  1. throughput of a bulk download (iperf3, upstream -> station) through the gateway while
//     quellmarksvc runs, against the same path with the service stopped (alternating; medians
//     and their ratio);
//  2. block latency: the station sends a datagram upstream every 100 us while an administrator's
//     control connection calls BlockUser; the latency of a round is the send time of the first
//     datagram that no longer arrived, counted from the call. UnBlockUser between rounds.
//
//   qm-e2e-gateway-figures [ROUNDS [SECONDS [REPEATS]]]     (root; defaults 20, 5, 3)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qm/control/client.h"
#include "system_lab.h"

namespace {

using namespace qm::e2e;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kSinkPort = 9999;
constexpr auto kInterval = 100us;

struct Probe {
  uint64_t seq;
  int64_t sent_ns;  // steady clock
};

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// bits per second received by the iperf3 client (-J output), 0 when there is none.
double ReceivedRate(const std::string& json) {
  const size_t sum = json.find("\"sum_received\"");
  if (sum == std::string::npos) return 0;
  const size_t bps = json.find("\"bits_per_second\":", sum);
  if (bps == std::string::npos) return 0;
  return std::strtod(json.c_str() + bps + 18, nullptr);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  if (std::string why = SystemLab::Unavailable(); !why.empty()) {
    std::fprintf(stderr, "cannot run here: %s\n", why.c_str());
    return 77;
  }
  SystemLab sys(60);  // no accounting pass in the way
  if (!sys.ok()) {
    std::fprintf(stderr, "%s\n", sys.error().c_str());
    return 1;
  }
  const int user = sys.AddStation(kSta1);
  std::string why;
  if (user <= 0 || !sys.StartGateway(&why)) {
    std::fprintf(stderr, "gateway: %s\n", why.c_str());
    return 1;
  }

  // 1. Throughput with and without the service.
  const std::string up = sys.lab().Get("QM_UP");
  if (!sys.lab().Exec(kUpstream, {"iperf3", "-s", "-D", "-B", up}).ok() ||
      !SystemLab::WaitFor(
          [&] { return sys.lab().Shell(kUpstream, "exec 3<>/dev/tcp/" + up + "/5201").ok(); },
          5s)) {
    std::fprintf(stderr, "iperf3 server did not start (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  const auto download = [&] {
    const CommandResult r =
        sys.lab().Exec(kSta1, {"iperf3", "-c", up, "-R", "-J", "-t", std::to_string(seconds)},
                       std::chrono::seconds(seconds + 20));
    return ReceivedRate(r.output);
  };
  std::vector<double> plain, fenced;
  for (int r = 1; r <= repeats; ++r) {
    fenced.push_back(download());
    sys.StopGateway();
    plain.push_back(download());
    if (!sys.StartGateway(&why)) {
      std::fprintf(stderr, "gateway: %s\n", why.c_str());
      return 1;
    }
    std::printf("repeat %d: plain %.2f Gbit/s, through quellmarksvc %.2f Gbit/s\n", r,
                plain.back() / 1e9, fenced.back() / 1e9);
  }
  const double ratio = Percentile(fenced, 0.5) / Percentile(plain, 0.5);
  std::printf(
      "throughput: plain forwarding %.2f Gbit/s, through quellmarksvc (capture, accounting, "
      "table) %.2f Gbit/s (median of %d x %d s): %.1f %%\n",
      Percentile(plain, 0.5) / 1e9, Percentile(fenced, 0.5) / 1e9, repeats, seconds, 100.0 * ratio);
  std::fflush(stdout);

  // 2. Block latency.

  // The sink upstream and the prober in the station, each with its socket in its node.
  int sink = -1, prober = -1;
  {
    InsideNode in(sys.lab(), kUpstream);
    sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kSinkPort);
    if (::bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
  }
  {
    InsideNode in(sys.lab(), kSta1);
    prober = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSinkPort);
    ::inet_pton(AF_INET, sys.lab().Get("QM_UP").c_str(), &to.sin_addr);
    if (::connect(prober, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;
  }

  std::mutex mu;
  std::vector<Probe> sent;
  std::vector<bool> arrived;
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    Probe p;
    while (!stop) {
      pollfd f{sink, POLLIN, 0};
      if (::poll(&f, 1, 50) <= 0) continue;
      if (::recv(sink, &p, sizeof p, 0) != sizeof p) continue;
      std::lock_guard lock(mu);
      if (p.seq < arrived.size()) arrived[p.seq] = true;
    }
  });
  std::thread sender([&] {
    for (uint64_t seq = 0; !stop; ++seq) {
      Probe p{seq, Now()};
      {
        std::lock_guard lock(mu);
        sent.push_back(p);
        arrived.push_back(false);
      }
      ::send(prober, &p, sizeof p, 0);
      std::this_thread::sleep_for(kInterval);
    }
  });

  qm::control::ClientOptions options;
  options.socket_path = sys.socket_path();
  qm::control::RemoteAdmin admin(options);
  if (admin.Connect() != qm::control::CallResult::Ok) {
    std::fprintf(stderr, "cannot reach the gateway's control socket\n");
    stop = true;
  }

  std::vector<double> latency_ms, call_ms;
  int failures = 0;
  for (int round = 1; round <= rounds && !stop; ++round) {
    std::this_thread::sleep_for(300ms);  // passing probes before the call
    const int64_t t0 = Now();
    const auto r = admin.BlockUser(user);
    const int64_t t1 = Now();
    std::this_thread::sleep_for(300ms);  // held probes after it
    // The first probe sent after the call that never arrived, and the last one through.
    int64_t first_dropped = -1, last_through = -1;
    {
      std::lock_guard lock(mu);
      for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].sent_ns < t0) continue;
        if (arrived[i]) {
          if (first_dropped < 0) last_through = sent[i].sent_ns;
        } else if (first_dropped < 0 && Now() - sent[i].sent_ns > 100'000'000) {
          first_dropped = sent[i].sent_ns;
        }
      }
    }
    if (r != qm::control::CallResult::Ok || first_dropped < 0) {
      std::printf("round %d: %s\n", round,
                  r != qm::control::CallResult::Ok ? "BlockUser failed" : "nothing was dropped");
      ++failures;
    } else {
      const double lat = static_cast<double>(first_dropped - t0) / 1e6;
      latency_ms.push_back(lat);
      call_ms.push_back(static_cast<double>(t1 - t0) / 1e6);
      char through[64] = "none after the call";
      if (last_through >= 0) {
        std::snprintf(through, sizeof through, "sent %.3f ms",
                      static_cast<double>(last_through - t0) / 1e6);
      }
      std::printf(
          "round %d: call %.3f ms; last probe through %s, first dropped %.3f ms after the "
          "call began\n",
          round, call_ms.back(), through, lat);
    }
    admin.UnBlockUser(user);
    // Passing again before the next round.
    std::this_thread::sleep_for(200ms);
  }
  stop = true;
  sender.join();
  receiver.join();
  ::close(sink);
  ::close(prober);
  if (latency_ms.empty() || plain.empty()) return 1;
  std::printf(
      "block latency through quellmarksvc over %zu rounds (probe every %lld us): median %.3f ms, "
      "p90 %.3f ms, max %.3f ms; BlockUser call median %.3f ms\n",
      latency_ms.size(), static_cast<long long>(kInterval.count()), Percentile(latency_ms, 0.5),
      Percentile(latency_ms, 0.9), Percentile(latency_ms, 1.0), Percentile(call_ms, 0.5));
  return failures == 0 ? 0 : 1;
}
