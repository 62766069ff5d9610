/*
 * Applies per-weekday blocking time windows to the slots. Step reads the local clock and checks
 * each slot's windows for today. It flips the slot's timeblocked flag when the slot enters or
 * leaves a window, then writes the flag to the users row. Writes that fail stay in pending_ and
 * are retried on later steps, after the slot change has already been published.
 */
#include "qm/gw/schedule.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qm::gw {

std::string TimeOfDayText(const LocalTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buffer;
}

// Blocked when the time lies strictly inside a window, Clear when it is outside every one, and
// Unchanged when it only touches a bound; e.g. window 08:00:00–17:00:00 at 08:00:00 gives
// Unchanged. A day out of range gives Clear, and the count is clamped to the arrays' size.
WindowState CheckWindows(const UserEntry& slot, int day, std::string_view time) {
  if (day < 0 || day >= kBlockDays) return WindowState::Clear;
  const int count = std::clamp(slot.block_count[static_cast<size_t>(day)], 0, kBlockIntervals);
  bool inside_any = false;
  bool outside_all = true;
  for (int i = 0; i < count; ++i) {
    const std::string_view start =
        slot.block_start[static_cast<size_t>(day)][static_cast<size_t>(i)];
    const std::string_view stop = slot.block_stop[static_cast<size_t>(day)][static_cast<size_t>(i)];
    // Text comparison of "%H:%M:%S" forms; a window whose start is after its stop (across
    // midnight) has no time inside it and so never blocks.
    if (start < time && time < stop) inside_any = true;
    if (!(time < start || time > stop)) outside_all = false;
  }
  if (inside_any) return WindowState::Blocked;
  if (outside_all) return WindowState::Clear;
  return WindowState::Unchanged;
}

int Schedule::Step() {
  const LocalTime now = clock_.Local();
  const int day = now.weekday;  // 1 Monday .. 7 Sunday; windows stored under day 0 never apply
  const std::string time = TimeOfDayText(now);
  int changed = 0;
  {
    TableLock lk(tables_.Lock());
    for (int s = 0; s < kSlots; ++s) {
      UserEntry& u = tables_.users[static_cast<size_t>(s)];
      // The scan stops at the first slot without a user id; slots after it are not checked.
      if (u.user_id == 0) break;
      const bool has_windows = u.block_count[static_cast<size_t>(day)] > 0;
      const WindowState state = has_windows ? CheckWindows(u, day, time) : WindowState::Clear;
      bool to;
      // Only transitions count: a slot already in the wanted state, or Unchanged, is skipped.
      if (state == WindowState::Blocked && !u.timeblocked)
        to = true;
      else if (state == WindowState::Clear && u.timeblocked)
        to = false;
      else
        continue;
      u.timeblocked = to;
      tables_.MirrorSlot(s);
      ++changed;
      // A quarantined address (user -1) has no users row.
      if (u.user_id > 0) pending_[u.user_id] = to;
    }
  }
  if (pending_.empty()) return changed;

  db::SessionLock sl(session_.Mutex());
  // pending_ keeps one entry per user with its latest state, so a user that flips twice before a
  // write succeeds gets only the last value.
  for (auto it = pending_.begin(); it != pending_.end();) {
    session_.BindInt(1, static_cast<uint32_t>(it->first));
    session_.Execute(it->second ? "UPDATE users SET TimeBlocked = true WHERE user_id = (?)"
                                : "UPDATE users SET TimeBlocked = false WHERE user_id = (?)",
                     db::FetchFirst);
    if (session_.LastFailed()) {
      ++it;  // written at the next pass
    } else {
      it = pending_.erase(it);
    }
  }
  return changed;
}

}  // namespace qm::gw
