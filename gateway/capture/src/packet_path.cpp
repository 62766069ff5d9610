#include "qm/gw/packet_path.h"

#include <array>

namespace qm::gw {

bool CaptureThread::Start(std::function<void()> on_start) {
  if (thread_.joinable()) return false;
  stop_.store(false);
  failed_.store(false);
  try {
    thread_ = std::thread([this, fn = std::move(on_start)] { Run(fn); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CaptureThread::Stop() {
  {
    std::lock_guard lk(pause_mu_);
    stop_.store(true);
  }
  pause_cv_.notify_all();
  driver_.Interrupt();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CaptureThread::Run(const std::function<void()>& on_start) {
  if (on_start) on_start();
  struct Slot {
    std::unique_ptr<netfence::Packet> packet;
    std::array<uint8_t, netfence::kFrameSize> buffer;
    netfence::ReceiveStatus status;
    bool posted = false;
  };
  auto slots = std::make_unique<std::array<Slot, kReceives>>();
  for (Slot& s : *slots) {
    s.packet = driver_.PacketAllocatePacket();
    if (!s.packet) {
      failed_.store(true);
      return;
    }
    driver_.PacketInitPacket(s.packet.get(), s.buffer.data(),
                             static_cast<uint32_t>(s.buffer.size()));
  }
  if (driver_.PacketSetAdapterMode(adapter_, netfence::kPromiscuousMode) == 0) {
    failed_.store(true);
    return;
  }
  while (!stop_.load(std::memory_order_relaxed)) {
    for (Slot& s : *slots) {
      if (s.status.busy == 0) driver_.PacketReceivePacket(adapter_, s.packet.get(), 0, &s.status);
      // A receive still under way from an earlier round is waited for like a new one.
      s.posted = s.status.busy != 0;
    }
    std::string error;
    for (Slot& s : *slots) {
      if (!s.posted) continue;
      if (stop_.load(std::memory_order_relaxed)) break;
      if (driver_.PacketWaitForPacket(adapter_, s.packet.get(), &s.status) == 0) {
        error = driver_.CaptureError();
        break;
      }
      // A frame the packet thread has not taken is never overwritten: behind this thread the
      // driver keeps far more than the ring holds (a live capture's kernel buffer holds about
      // 70,000 frames' headers, a replay its file), while a frame overwritten is traffic lost to
      // the counters. The kernel buffer takes one burst of a block's frames, which may exceed the
      // ring's 1000 entries.
      if (!ring_.WaitForRoom(stop_)) break;
      // Only what was captured is copied: of most frames the headers.
      ring_.Write(s.buffer.data(), s.status.length, s.packet->captured);
    }
    AfterRound(error);
  }
}

void CaptureThread::AfterRound(const std::string& error) {
  if (error.empty()) {
    if (failing_.exchange(false) && failures_.report) failures_.report({});
    return;
  }
  // A failed read returns at once: trying again straight away would spin on a dead adapter.
  if (!failing_.exchange(true) && failures_.report) failures_.report(error);
  Pause(CaptureFailureHandling::kPause);
}

void CaptureThread::Pause(std::chrono::milliseconds d) {
  if (failures_.pause) {
    failures_.pause(d);
    return;
  }
  std::unique_lock lk(pause_mu_);
  pause_cv_.wait_for(lk, d, [this] { return stop_.load(); });
}

uint64_t RingReader::Batch(const Handler& handle) {
  const uint64_t written = ring_.Written();
  uint64_t seq = ring_.Taken();
  uint64_t done = 0;
  if (written - seq > FrameRing::kEntries) {
    lost_.fetch_add(written - seq - FrameRing::kEntries, std::memory_order_relaxed);
    seq = written - FrameRing::kEntries;
  }
  for (; seq < written; ++seq) {
    if (!ring_.Copy(seq, entry_.get())) {
      lost_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    handle(*entry_);
    ++done;
  }
  ring_.SetTaken(written);
  handled_.fetch_add(done, std::memory_order_relaxed);
  return done;
}

bool RingThread::Start() {
  if (thread_.joinable()) return false;
  stop_.store(false);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void RingThread::Stop() {
  stop_.store(true);
  ring_.event().Signal();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void RingThread::Run() {
  while (!stop_.load(std::memory_order_relaxed)) {
    // A frame just behind the batch is looked for very briefly before the thread sleeps on the
    // event. Not longer: on a gateway with few cores a spinning thread takes the processor from
    // the forwarding it counts (the capture hands frames over in bursts anyway).
    for (int i = 0; i < 64 && ring_.Written() == ring_.Taken(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (ring_.Written() != ring_.Taken()) {
      ring_.event().WaitFor(std::chrono::nanoseconds(0));  // takes the pending signal, if any
    } else {
      // A nap first: frames of a stream are taken together when it ends. Only when none came
      // does the thread sleep until the next one wakes it.
      ring_.BeginNap();
      ring_.event().WaitFor(kNap);
      if (ring_.EndNap() && !stop_.load(std::memory_order_relaxed)) ring_.event().Wait();
    }
    if (stop_.load(std::memory_order_relaxed)) break;
    reader_.Batch(handler_);
  }
}

}  // namespace qm::gw
