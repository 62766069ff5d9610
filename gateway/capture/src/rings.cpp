#include "qm/gw/rings.h"

#include <cstring>

namespace qm::gw {

void FrameRing::Write(const uint8_t* frame, uint32_t length, uint32_t bytes) {
  if (bytes > netfence::kFrameSize) bytes = static_cast<uint32_t>(netfence::kFrameSize);
  {
    std::lock_guard lk(lock_);
    RingEntry& e = entries_[write_pos_];
    e.length = length;
    if (bytes) std::memcpy(e.frame, frame, bytes);
    written_.store(written_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    event_.Signal();
    write_pos_ = write_pos_ + 1 == kEntries ? 0 : write_pos_ + 1;
  }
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
      std::memcpy(out->frame, e.frame, e.Bytes());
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
