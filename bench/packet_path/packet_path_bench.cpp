// Packet-path benchmarks.
//   BM_Classify: frames already in memory, 1000 stations, both directions, some tagged, some web
//     requests; frames per second on one core.
//   BM_ReplayCapture: a capture file through the libpcap replay backend, the capture thread, the
//     ring, the packet thread (and the sites thread); frames per second and frames dropped by the
//     ring. The file is $QM_BENCH_CAPTURE, or generated once into /tmp (see run.sh).
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "qm/gw/packet_path.h"
#include "qm/netfence/pcap_capture.h"
#include "traffic.h"

namespace qm::bench {
namespace {

struct FrameSet {
  std::vector<uint8_t> bytes;  // frames one after the other
  std::vector<uint32_t> offset, length;
  std::vector<bool> tagged;
};

FrameSet MakeFrames(size_t count) {
  FrameSet s;
  TrafficGenerator gen;
  std::vector<uint8_t> f;
  for (size_t i = 0; i < count; ++i) {
    gen.Next(&f);
    s.offset.push_back(static_cast<uint32_t>(s.bytes.size()));
    s.length.push_back(static_cast<uint32_t>(f.size()));
    s.tagged.push_back(f[12] == 0x81);
    s.bytes.insert(s.bytes.end(), f.begin(), f.end());
  }
  return s;
}

void BM_Classify(benchmark::State& state) {
  // Arg 1024: about as many frames as the ring holds, in the cache, as for the packet thread,
  // which classifies the copy it has just made. Arg 65536: frames read from memory.
  static const FrameSet all = MakeFrames(1 << 16);
  const size_t n = static_cast<size_t>(state.range(0));
  auto tables = gw::GatewayTables::Create();
  LoadStations(*tables, {});
  auto rings = std::make_unique<gw::PacketRings>();
  gw::PacketClassifier classifier(*tables, {}, &rings->sites);
  const FrameSet& frames = all;
  std::vector<uint8_t> work = frames.bytes;
  std::vector<uint8_t> scratch(netfence::kFrameSize);
  size_t i = 0;
  constexpr size_t kBatch = 1024;
  for (auto _ : state) {
    for (size_t k = 0; k < kBatch; ++k, i = (i + 1) & (n - 1)) {
      uint8_t* f = work.data() + frames.offset[i];
      const uint32_t len = frames.length[i];
      if (frames.tagged[i]) {
        // Classification removes the tag in place: work on a copy of tagged frames.
        std::memcpy(scratch.data(), frames.bytes.data() + frames.offset[i], len);
        f = scratch.data();
      }
      benchmark::DoNotOptimize(classifier.Classify(f, len));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
  uint64_t counted = 0;
  for (const auto& u : tables->users) counted += u.bytes_in + u.bytes_out;
  benchmark::DoNotOptimize(counted);
}
BENCHMARK(BM_Classify)->Arg(1 << 10)->Arg(1 << 16);

clockid_t ThreadClock() {
  clockid_t id = 0;
  pthread_getcpuclockid(pthread_self(), &id);
  return id;
}

double CpuSeconds(clockid_t id) {
  timespec ts{};
  if (id == 0 || clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string CapturePath() {
  if (const char* p = std::getenv("QM_BENCH_CAPTURE")) return p;
  const std::string path = "/tmp/qm_bench_capture_1000000.pcap";
  if (!std::filesystem::exists(path)) WriteCapture(path, 1'000'000);
  return path;
}

void BM_ReplayCapture(benchmark::State& state) {
  const std::string path = CapturePath();
  auto tables = gw::GatewayTables::Create();
  uint64_t frames = 0, dropped = 0, counted = 0;
  double seconds = 0, capture_cpu = 0, packet_cpu = 0;
  for (auto _ : state) {
    LoadStations(*tables, {});
    gw::PrepareResponses(tables->responses);
    auto driver = netfence::MakePcapDriver();
    tables->AttachDriver(driver.get());
    if (driver->PacketStartLib(tables->DriverTablesView()) == 0) {
      state.SkipWithError("PacketStartLib failed");
      return;
    }
    const auto adapter = driver->PacketOpenAdapter("file:" + path);
    if (adapter == 0) {
      state.SkipWithError(("cannot open " + path + ": " + driver->LastError()).c_str());
      return;
    }
    auto rings = std::make_unique<gw::PacketRings>();
    ManualClock clock(1'700'000'000);
    gw::PacketClassifier classifier(*tables, {}, &rings->sites);
    gw::SiteCapture site_logic(*tables, clock);
    gw::CaptureThread capture(*driver, adapter, rings->frames);
    // The packet thread as the engine runs it, noting its CPU clock on its first frame.
    std::atomic<clockid_t> packet_clock{0}, capture_clock{0};
    gw::RingThread packets(rings->frames, [&](gw::RingEntry& e) {
      if (packet_clock.load(std::memory_order_relaxed) == 0) packet_clock.store(ThreadClock());
      classifier.Classify(e.frame, e.length, e.held);
    });
    gw::SitesThread sites(rings->sites, site_logic);
    packets.Start();
    sites.Start();
    const auto t0 = std::chrono::steady_clock::now();
    capture.Start([&] { capture_clock.store(ThreadClock()); });
    // Done when the file is over and every frame written into the ring was taken or lost.
    for (;;) {
      const bool ended = driver->CaptureEnded();
      const uint64_t written = rings->frames.Written();
      if (ended && written == driver->FramesDelivered() &&
          packets.reader().Handled() + packets.reader().Lost() == written) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto t1 = std::chrono::steady_clock::now();
    capture_cpu += CpuSeconds(capture_clock.load());
    packet_cpu += CpuSeconds(packet_clock.load());
    capture.Stop();
    packets.Stop();
    sites.Stop();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    seconds += s;
    frames += rings->frames.Written();
    dropped += packets.reader().Lost();
    gw::TableLock lk(tables->Lock());
    for (const auto& u : tables->users) counted += u.bytes_in + u.bytes_out;
    tables->AttachDriver(nullptr);
  }
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
  state.counters["dropped"] = static_cast<double>(dropped);
  // CPU time of the two threads per frame, and the rate they would reach with a core each: on a
  // machine shared with other work the wall-clock rate above is lower.
  state.counters["capture_cpu_ns"] = capture_cpu * 1e9 / static_cast<double>(frames);
  state.counters["packet_cpu_ns"] = packet_cpu * 1e9 / static_cast<double>(frames);
  state.counters["cpu_bound_frames_per_s"] =
      static_cast<double>(frames) / std::max(capture_cpu, packet_cpu);
  state.counters["counted_MB"] =
      static_cast<double>(counted) / 1048576.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReplayCapture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
