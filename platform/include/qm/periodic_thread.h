// A thread that runs one step every period until it is stopped; Stop() ends the wait at once and
// joins the thread. Start() is false when the thread cannot be made.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace qm {

class PeriodicThread {
 public:
  enum class FirstStep { Now, AfterPeriod };

  PeriodicThread(std::chrono::milliseconds period, std::function<void()> step, FirstStep first)
      : period_(period), step_(std::move(step)), first_(first) {}
  ~PeriodicThread() { Stop(); }
  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;

  bool Start() {
    std::lock_guard lk(mu_);
    if (thread_.joinable()) return false;
    stop_ = false;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;  // no thread could be made
    }
    return true;
  }

  void Stop() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  uint64_t Steps() const { return steps_.load(); }

 private:
  void Run() {
    std::unique_lock lk(mu_);
    bool wait = first_ == FirstStep::AfterPeriod;
    for (;;) {
      if (wait && cv_.wait_for(lk, period_, [this] { return stop_; })) return;
      if (stop_) return;
      wait = true;
      lk.unlock();
      step_();
      steps_.fetch_add(1);
      lk.lock();
    }
  }

  std::chrono::milliseconds period_;
  std::function<void()> step_;
  FirstStep first_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
  std::atomic<uint64_t> steps_{0};
};

}  // namespace qm
