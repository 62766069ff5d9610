// Wall clock behind an interface so that day, month and time-of-day rules run under a clock the
// tests control.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace qm {

struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1-12
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 1 Monday ... 7 Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::time_t Now() const = 0;
  // Local broken-down time of Now().
  LocalTime Local() const;
  static LocalTime ToLocal(std::time_t t);
};

class SystemClock : public Clock {
 public:
  std::time_t Now() const override { return std::time(nullptr); }
  static const SystemClock& Instance();
};

// A clock the tests set and advance.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::time_t t = 0) : t_(t) {}
  std::time_t Now() const override {
    std::lock_guard lk(mu_);
    return t_;
  }
  void Set(std::time_t t) {
    std::lock_guard lk(mu_);
    t_ = t;
  }
  // Local time -> time_t (mktime, DST resolved by the C library).
  void SetLocal(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
  void Advance(std::chrono::seconds s) {
    std::lock_guard lk(mu_);
    t_ += s.count();
  }

 private:
  mutable std::mutex mu_;
  std::time_t t_;
};

}  // namespace qm
