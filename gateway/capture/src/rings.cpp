#include "qm/gw/rings.h"

#include <cstring>

namespace qm::gw {

void FrameRing::Write(const uint8_t* frame, uint32_t length, uint32_t bytes) {
  if (bytes > netfence::kFrameSize) bytes = static_cast<uint32_t>(netfence::kFrameSize);
  {
    std::lock_guard lk(lock_);
    RingEntry& e = entries_[write_pos_];
    e.length = length;
    e.held = bytes;
    if (bytes) std::memcpy(e.frame, frame, bytes);
    // Ordered with the reader's end of a nap (EndNap): either it sees this frame or this writer
    // sees that it no longer naps, and wakes it.
    written_.store(written_.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
    write_pos_ = write_pos_ + 1 == kEntries ? 0 : write_pos_ + 1;
  }
  // Signalled once the lock is free: waking the reader is a system call, and the reader's first
  // step is to take the lock.
  if (napping_.load(std::memory_order_seq_cst) &&
      written_.load(std::memory_order_relaxed) - taken_.load(std::memory_order_relaxed) <
          kWakeBatch) {
    return;
  }
  event_.Signal();
}

bool FrameRing::WaitForRoom(const std::atomic<bool>& stop) {
  const auto full = [&] {
    return written_.load(std::memory_order_relaxed) - copied_.load(std::memory_order_seq_cst) >=
           kEntries;
  };
  if (!full()) return true;
  for (int i = 0; i < 64 && full(); ++i) std::this_thread::yield();
  while (full()) {
    if (stop.load(std::memory_order_relaxed)) return false;
    std::unique_lock lk(room_mu_);
    writer_waiting_.store(true, std::memory_order_seq_cst);
    // Wake the reader in case it waits for the event while the ring is full.
    event_.Signal();
    room_cv_.wait_for(lk, std::chrono::milliseconds(1), [&] { return !full(); });
    writer_waiting_.store(false, std::memory_order_relaxed);
  }
  return true;
}

bool FrameRing::Copy(uint64_t seq, RingEntry* out) {
  bool ok;
  {
    std::lock_guard lk(lock_);
    const uint64_t w = written_.load(std::memory_order_relaxed);
    ok = seq < w && w - seq <= kEntries;
    if (ok) {
      const RingEntry& e = entries_[seq % kEntries];
      out->length = e.length;
      out->held = e.Bytes();
      std::memcpy(out->frame, e.frame, out->held);
    }
  }
  if ((seq & 63) == 63) Publish(seq + 1);
  return ok;
}

void FrameRing::Publish(uint64_t copied) {
  if (copied_.load(std::memory_order_relaxed) < copied)
    copied_.store(copied, std::memory_order_seq_cst);
  if (writer_waiting_.load(std::memory_order_seq_cst)) {
    std::lock_guard lk(room_mu_);
    room_cv_.notify_one();
  }
}

}  // namespace qm::gw
