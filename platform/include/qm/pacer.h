// The timed pauses of a window program's sequences ("wait 1300 ms, then ..."). The window
// programs keep painting while they wait; tests pass a pacer that only moves a virtual time.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace qm {

class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual void Wait(std::chrono::milliseconds ms) = 0;
};

// Virtual time for tests: Wait adds to Elapsed() and returns at once.
class ManualPacer : public Pacer {
 public:
  void Wait(std::chrono::milliseconds ms) override {
    elapsed_ += ms;
    waits.push_back(ms);
    if (on_wait) on_wait(elapsed_);
  }
  std::chrono::milliseconds Elapsed() const { return elapsed_; }

  std::vector<std::chrono::milliseconds> waits;
  // Called after each wait with the new virtual time.
  std::function<void(std::chrono::milliseconds)> on_wait;

 private:
  std::chrono::milliseconds elapsed_{0};
};

}  // namespace qm
