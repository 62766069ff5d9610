// The three threads of the packet path: capture (driver -> FrameRing), packet (FrameRing ->
// classification -> counters, SiteRing) and sites (SiteRing -> site hits).
//
//   auto rings = std::make_unique<PacketRings>();
//   PacketClassifier classifier(*tables, settings, &rings->sites);
//   CaptureThread capture(driver, handle, rings->frames);
//   PacketThread packets(rings->frames, classifier);
//   SiteCapture sites_logic(*tables, clock);
//   SitesThread sites(rings->sites, sites_logic);
//   capture.Start(raise_priority); packets.Start(); sites.Start();
//   ... capture.Stop(); packets.Stop(); sites.Stop();   // each returns once its thread ended
//
// Every Stop wakes its thread (the driver's wait, the ring events) and joins it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qm/gw/classify.h"
#include "qm/gw/rings.h"
#include "qm/gw/sites.h"
#include "qm/netfence/driver.h"

namespace qm::gw {

// What the capture thread does while the adapter's reads fail (its interface went down or away):
// it waits before each new try instead of spinning, and says so once, not once per read.
struct CaptureFailureHandling {
  static constexpr std::chrono::milliseconds kPause{100};
  // Told once when the reads start failing (the driver's reason) and once when they work again
  // (an empty text). Runs on the capture thread.
  std::function<void(const std::string& reason)> report;
  // Waits before the next try; default: a sleep that Stop() cuts short.
  std::function<void(std::chrono::milliseconds)> pause;
};

class CaptureThread {
 public:
  static constexpr int kReceives = 128;

  CaptureThread(netfence::PacketDriver& driver, netfence::AdapterHandle adapter, FrameRing& ring,
                CaptureFailureHandling failures = {})
      : driver_(driver), adapter_(adapter), ring_(ring), failures_(std::move(failures)) {}
  ~CaptureThread() { Stop(); }
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // `on_start` runs first on the new thread (the engine raises its priority there).
  bool Start(std::function<void()> on_start = {});
  void Stop();
  // True once the thread has ended on its own (the adapter refused promiscuous mode).
  bool Failed() const { return failed_.load(); }
  // True while the adapter's reads fail; the thread goes on trying.
  bool ReadsFailing() const { return failing_.load(); }
  bool Running() const { return thread_.joinable(); }

 private:
  void Run(const std::function<void()>& on_start);
  // After a round of receives: `error` is the reason its last read failed, "" when it did not.
  void AfterRound(const std::string& error);
  void Pause(std::chrono::milliseconds d);

  netfence::PacketDriver& driver_;
  netfence::AdapterHandle adapter_;
  FrameRing& ring_;
  CaptureFailureHandling failures_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> failing_{false};
  std::mutex pause_mu_;  // with pause_cv_: Stop() ends a pause at once
  std::condition_variable pause_cv_;
  std::thread thread_;
};

// Takes batches of frames from a ring and hands each copy to a handler; used for FrameRing (the
// packet thread) and SiteRing (the sites thread).
class RingReader {
 public:
  using Handler = std::function<void(RingEntry&)>;
  explicit RingReader(FrameRing& ring) : ring_(ring), entry_(std::make_unique<RingEntry>()) {}

  // One batch: the frames written since the last batch, oldest first; when more than the ring
  // holds are waiting the older ones are skipped. Returns the frames handled.
  uint64_t Batch(const Handler& handle);
  // Frames written but never handled (overwritten before they were taken).
  uint64_t Lost() const { return lost_.load(std::memory_order_relaxed); }
  uint64_t Handled() const { return handled_.load(std::memory_order_relaxed); }

 private:
  FrameRing& ring_;
  std::unique_ptr<RingEntry> entry_;
  std::atomic<uint64_t> lost_{0};
  std::atomic<uint64_t> handled_{0};
};

// Waits for its ring's event, then takes a batch; until stopped.
class RingThread {
 public:
  // How long the thread waits for more frames before it takes what came (see FrameRing).
  static constexpr std::chrono::microseconds kNap{1000};

  RingThread(FrameRing& ring, RingReader::Handler handler)
      : ring_(ring), reader_(ring), handler_(std::move(handler)) {}
  virtual ~RingThread() { Stop(); }
  RingThread(const RingThread&) = delete;
  RingThread& operator=(const RingThread&) = delete;

  bool Start();
  // Sets the stop flag and signals the event, so the thread never stays in its wait.
  void Stop();
  bool Running() const { return thread_.joinable(); }
  const RingReader& reader() const { return reader_; }
  // One batch on the caller's thread (tests, benchmarks).
  uint64_t RunBatch() { return reader_.Batch(handler_); }

 private:
  void Run();
  FrameRing& ring_;
  RingReader reader_;
  RingReader::Handler handler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The packet thread: FrameRing -> classification.
class PacketThread : public RingThread {
 public:
  PacketThread(FrameRing& frames, PacketClassifier& classifier)
      : RingThread(frames, [&classifier](RingEntry& e) {
          classifier.Classify(e.frame, e.length, e.held);
        }) {}
};

// The sites thread: SiteRing -> site hits.
class SitesThread : public RingThread {
 public:
  SitesThread(FrameRing& sites, SiteCapture& capture)
      : RingThread(sites, [&capture](RingEntry& e) { capture.Process(e.frame, e.Bytes()); }) {}
};

}  // namespace qm::gw
