// Time-of-day schedule: once a second every station is checked against its blocked windows of
// today; `timeblocked` follows, in the slot, in the packet driver and in users.TimeBlocked.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "qm/clock.h"
#include "qm/db/session.h"
#include "qm/gw/tables.h"
#include "qm/periodic_thread.h"

namespace qm::gw {

// "%H:%M:%S" of a local time.
std::string TimeOfDayText(const LocalTime& t);

// Where a time of day stands against one day's windows: inside a window (start < T < stop, as
// texts), clear of all (outside every window: T < start or T > stop), or on an edge of one and
// inside none, which changes nothing.
enum class WindowState { Blocked, Clear, Unchanged };
WindowState CheckWindows(const UserEntry& slot, int day, std::string_view time);

class Schedule {
 public:
  Schedule(db::DbSession& session, GatewayTables& tables, const Clock& clock)
      : session_(session), tables_(tables), clock_(clock) {}

  // One pass: slots from slot 0 up to the first whose user_id is 0. Slot and driver change under
  // the table lock; the UPDATEs follow under the session lock (never both held at once, so the
  // schedule never waits for an accounting pass while holding the slots). An UPDATE that fails
  // is tried again at the next pass. Returns the number of slots changed.
  int Step();

  // users.TimeBlocked values not yet written.
  size_t Pending() const { return pending_.size(); }

 private:
  db::DbSession& session_;
  GatewayTables& tables_;
  const Clock& clock_;
  std::map<int32_t, bool> pending_;  // user -> TimeBlocked still to write
};

// Runs Schedule::Step every `period` (a second) until stopped; Stop() ends the wait at once.
class ScheduleThread {
 public:
  explicit ScheduleThread(Schedule& schedule,
                          std::chrono::milliseconds period = std::chrono::seconds(1))
      : thread_(
            period, [&schedule] { schedule.Step(); }, PeriodicThread::FirstStep::Now) {}

  bool Start() { return thread_.Start(); }
  void Stop() { thread_.Stop(); }
  uint64_t Steps() const { return thread_.Steps(); }

 private:
  PeriodicThread thread_;
};

}  // namespace qm::gw
