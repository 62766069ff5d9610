// FrameRing and SiteRing: where the capture thread hands frames to the packet thread, and the
// packet thread web requests to the sites thread. Both rings share one ring lock; each has its
// own auto-reset event ("PacketWrite", "Packet2Sites").
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "qm/netfence/layout.h"

namespace qm::gw {

// Auto-reset event: Signal wakes one waiter (or the next one to wait); a wait consumes it.
class AutoResetEvent {
 public:
  void Signal() {
    // Already signalled: the waiter will see it, no need to take the lock (a plain read first:
    // under load the event stays signalled and this costs no write to a shared cache line).
    if (signalled_.load(std::memory_order_acquire)) return;
    if (signalled_.exchange(true, std::memory_order_acq_rel)) return;
    // The lock orders the flag with a waiter's check of it; the waiter is woken once the lock
    // is free again, so that it does not wake only to wait for the lock.
    { std::lock_guard lk(mu_); }
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return signalled_.exchange(false, std::memory_order_acq_rel); });
  }
  // False when the time ran out without a signal.
  bool WaitFor(std::chrono::nanoseconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout,
                        [&] { return signalled_.exchange(false, std::memory_order_acq_rel); });
  }

 private:
  std::atomic<bool> signalled_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

// The ring lock: held for one entry copy at a time, so a short spin usually gets it without
// putting the thread to sleep.
class RingMutex {
 public:
  void lock() {
    for (int i = 0; i < 200; ++i) {
      if (mu_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    mu_.lock();
  }
  bool try_lock() {
    return mu_.try_lock();
  }
  void unlock() {
    mu_.unlock();
  }

 private:
  std::mutex mu_;
};

struct RingEntry {
  uint32_t length = 0;  // the frame's length as reported by the driver (may exceed kFrameSize)
  uint32_t held = 0;    // bytes of the frame that were captured and copied into `frame`
  uint8_t frame[netfence::kFrameSize];
  // Bytes of `frame` that hold the frame (the capture takes only the headers of most frames).
  uint32_t Bytes() const {
    const uint32_t n = length < held ? length : held;
    return n < netfence::kFrameSize ? n : static_cast<uint32_t>(netfence::kFrameSize);
  }
};

// 1000 entries, a write position, the counts of frames written and taken (from the start of the
// process). One writer thread and one reader thread.
class FrameRing {
 public:
  static constexpr uint32_t kEntries = 1000;

  FrameRing(RingMutex& lock, AutoResetEvent& event)
      : lock_(lock), event_(event), entries_(new RingEntry[kEntries]) {}
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // While the reader naps (below), frames wake it only once this many wait.
  static constexpr uint64_t kWakeBatch = 256;

  // Writer: under the ring lock, copies the frame into the entry at the write position, counts
  // it and moves on (overwriting the oldest entry when the reader is 1000 behind); then signals
  // the event, unless the reader naps and fewer than kWakeBatch frames wait. `bytes` of `frame`
  // are copied (at most kFrameSize): the bytes captured.
  void Write(const uint8_t* frame, uint32_t length, uint32_t bytes);

  // Writer of a replay: waits until an entry can be written without overwriting one the reader
  // has not copied yet. False when `stop` was set meanwhile.
  bool WaitForRoom(const std::atomic<bool>& stop);

  // Reader: copies entry number `seq` (0-based count of frames written) under the ring lock.
  // False when it was overwritten already.
  bool Copy(uint64_t seq, RingEntry* out);

  uint64_t Written() const { return written_.load(std::memory_order_acquire); }
  uint64_t Taken() const { return taken_.load(std::memory_order_relaxed); }
  void SetTaken(uint64_t taken) {
    taken_.store(taken, std::memory_order_relaxed);
    Publish(taken);
  }
  uint32_t WritePosition() const { return write_pos_; }
  AutoResetEvent& event() { return event_; }

  // Reader: a nap is a short wait for the event in which the writer does not wake the reader for
  // every frame (the reader looks again when the nap ends): under a stream of frames the
  // threads then meet about once per nap instead of once per frame.
  void BeginNap() { napping_.store(true, std::memory_order_seq_cst); }
  // Ends a nap; true when no frame came meanwhile, so that the reader may sleep until the next
  // one wakes it.
  bool EndNap() {
    napping_.store(false, std::memory_order_seq_cst);
    return written_.load(std::memory_order_seq_cst) == taken_.load(std::memory_order_relaxed);
  }

 private:
  // Tells a waiting replay writer how far the reader has copied.
  void Publish(uint64_t copied);

  RingMutex& lock_;
  AutoResetEvent& event_;
  std::unique_ptr<RingEntry[]> entries_;
  // The writer's and the reader's counts live on cache lines of their own.
  alignas(64) uint32_t write_pos_ = 0;
  std::atomic<uint64_t> written_{0};
  alignas(64) std::atomic<uint64_t> taken_{0};
  // Entries copied by the reader so far, published every few entries (the replay writer waits on
  // it, so it may only lag behind).
  std::atomic<uint64_t> copied_{0};
  std::atomic<bool> writer_waiting_{false};
  std::atomic<bool> napping_{false};
  std::mutex room_mu_;
  std::condition_variable room_cv_;
};

// The two rings, their lock and events: one per process.
struct PacketRings {
  RingMutex lock;
  AutoResetEvent packet_write;  // "PacketWrite"
  AutoResetEvent packet2sites;  // "Packet2Sites"
  FrameRing frames{lock, packet_write};
  FrameRing sites{lock, packet2sites};  // SiteRing
};

}  // namespace qm::gw
