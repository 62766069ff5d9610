/*
 * Tests Schedule::Step, which compares the local time of clock_ with each slot's block windows for
 * the day. It sets the slot's timeblocked flag, writes the TimeBlocked column and announces the
 * change to the driver. Windows are put straight into the slot arrays under the table lock, and
 * Walk checks at each moment that slot, database and announcements agree. Step's result counts the
 * slots whose state changed: 0 when nothing flips, even when it writes a pending update. The cases
 * cover window edges, two windows in a day, a window across midnight, day numbering, a new station
 * ending the pass, writes only on change, retry of a failed write, and the thread's stop.
 */
#include "qm/gw/schedule.h"

#include <thread>

#include "fixture.h"

namespace qm::gw::testing {
namespace {

using ::testing::ValuesIn;

class ScheduleTest : public GatewayFixture {
 protected:
  // Appends a window to the day's list, using block_count as the next free entry, under the lock
  // because Step reads these arrays.
  void Window(int s, int day, const char* start, const char* stop) {
    TableLock lk(tables_->Lock());
    UserEntry& u = Slot(s);
    int32_t& n = u.block_count[static_cast<size_t>(day)];
    u.block_start[static_cast<size_t>(day)][static_cast<size_t>(n)] = start;
    u.block_stop[static_cast<size_t>(day)][static_cast<size_t>(n)] = stop;
    ++n;
  }
  // Monday 16 March 2026 at the given time.
  void At(int h, int m, int sec, int day = 16) { clock_.SetLocal(2026, 3, day, h, m, sec); }
  std::string TimeBlocked(int32_t user) {
    return Scalar("SELECT TimeBlocked FROM users WHERE user_id = " + std::to_string(user));
  }

  struct Moment {
    int h, m, s;
    bool blocked;
  };
  // Steps through the moments; at each, the slot, the database and the driver agree.
  void Walk(int slot, int32_t user, const std::vector<Moment>& moments) {
    for (const Moment& t : moments) {
      At(t.h, t.m, t.s);
      // Exactly one more announcement is expected when the state flips, and none otherwise.
      const size_t before = Announcements(slot);
      const bool was = Slot(slot).timeblocked;
      schedule_.Step();
      char when[16];
      std::snprintf(when, sizeof when, "%02d:%02d:%02d", t.h, t.m, t.s);
      EXPECT_EQ(Slot(slot).timeblocked, t.blocked) << when;
      EXPECT_EQ(TimeBlocked(user), t.blocked ? "1" : "0") << when;
      EXPECT_EQ(Announcements(slot), before + (was != t.blocked ? 1 : 0)) << when;
      auto record = Announced(slot);
      if (record) {
        EXPECT_EQ(record->timeblocked, t.blocked ? 1 : 0) << when;
      }
    }
  }

  Schedule schedule_{s_, *tables_, clock_};
};

// Both edges keep the state the slot already had: at 09:00:00 it stays unblocked and at 17:00:00
// it stays blocked. Only 09:00:01 and 17:00:01 flip it.
TEST_P(ScheduleTest, WindowEdgesChangeNothing) {
  const int s = Station(1);
  Window(s, 1, "09:00:00", "17:00:00");
  Walk(s, 1,
       {{8, 59, 59, false},
        {9, 0, 0, false},  // on the start: nothing changes
        {9, 0, 1, true},
        {12, 0, 0, true},
        {17, 0, 0, true},  // on the stop: nothing changes
        {17, 0, 1, false},
        {9, 0, 0, false}});
}

TEST_P(ScheduleTest, TwoWindowsOfADay) {
  const int s = Station(1);
  Window(s, 1, "08:00:00", "10:00:00");
  Window(s, 1, "12:00:00", "14:00:00");
  Walk(s, 1,
       {{7, 0, 0, false},
        {8, 0, 1, true},
        {10, 0, 0, true},
        {10, 0, 1, false},
        {11, 0, 0, false},
        {12, 0, 0, false},
        {12, 0, 1, true},
        {14, 0, 1, false}});
}

// With a start after the stop, no time falls inside the window. The timeblocked flag set as loaded
// is released at the first step.
TEST_P(ScheduleTest, AWindowAcrossMidnightNeverBlocks) {
  const int s = Station(1);
  Window(s, 1, "22:00:00", "06:00:00");
  Slot(s).timeblocked = true;  // as loaded
  Walk(s, 1, {{23, 0, 0, false}, {1, 0, 0, false}, {22, 0, 1, false}});
}

// On Sunday 22 March, only the day-7 window blocks; the day-0 and Monday windows do not.
TEST_P(ScheduleTest, SundayIsDaySevenAndDayZeroNeverApplies) {
  const int seven = Station(1);
  const int zero = Station(2);
  const int monday = Station(3);
  Window(seven, 7, "10:00:00", "11:00:00");
  Window(zero, 0, "10:00:00", "11:00:00");
  Window(monday, 1, "10:00:00", "11:00:00");
  At(10, 30, 0, 22);  // Sunday 22 March 2026
  schedule_.Step();
  EXPECT_TRUE(Slot(seven).timeblocked);
  EXPECT_FALSE(Slot(zero).timeblocked);
  EXPECT_FALSE(Slot(monday).timeblocked);
  EXPECT_EQ(TimeBlocked(1), "1");
  EXPECT_EQ(TimeBlocked(2), "0");
}

// Step stops at the unregistered slot (user_id 0): a is blocked, and fresh and b are untouched,
// hence 1. Once fresh has user 2 and a row, both fresh and b flip, hence 2.
TEST_P(ScheduleTest, ANewStationEndsThePass) {
  const int a = Station(1);
  const int fresh = NewSlot("192.168.0.50");
  const int b = Station(3);
  for (int s : {a, fresh, b}) Window(s, 1, "09:00:00", "17:00:00");
  At(12, 0, 0);
  EXPECT_EQ(schedule_.Step(), 1);
  EXPECT_TRUE(Slot(a).timeblocked);
  EXPECT_FALSE(Slot(fresh).timeblocked);
  EXPECT_FALSE(Slot(b).timeblocked);
  {
    TableLock lk(tables_->Lock());
    Slot(fresh).user_id = 2;  // registered by the accounting pass
  }
  Sql("INSERT INTO users (user_id, ip_addr) VALUES (2, '192.168.0.50')");
  EXPECT_EQ(schedule_.Step(), 2);
  EXPECT_TRUE(Slot(b).timeblocked);
}

TEST_P(ScheduleTest, NoWindowTodayReleasesWhatTheLoadSet) {
  const int s = Station(1, ", timeblocked", ", 1");
  Slot(s).timeblocked = true;
  Window(s, 3, "00:00:01", "23:59:59");  // Wednesday only
  At(12, 0, 0);
  EXPECT_EQ(schedule_.Step(), 1);
  EXPECT_FALSE(Slot(s).timeblocked);
  EXPECT_EQ(TimeBlocked(1), "0");
  ASSERT_TRUE(Announced(s));
  EXPECT_EQ(Announced(s)->timeblocked, 0);
}

// The flag is already set at 09:30:01, so Step writes nothing, and the 0 put in by hand stays.
TEST_P(ScheduleTest, TheDatabaseIsWrittenOnlyOnChange) {
  const int s = Station(1);
  Window(s, 1, "09:00:00", "17:00:00");
  At(9, 30, 0);
  schedule_.Step();
  EXPECT_EQ(TimeBlocked(1), "1");
  Sql("UPDATE users SET TimeBlocked = 0 WHERE user_id = 1");
  At(9, 30, 1);
  EXPECT_EQ(schedule_.Step(), 0);
  EXPECT_EQ(TimeBlocked(1), "0");  // not written again while nothing changes
}

// With the table away, the slot still flips at once and the update stays pending. The next step
// writes it and returns 0, because no state changed.
TEST_P(ScheduleTest, AFailedUpdateIsWrittenLater) {
  const int s = Station(1);
  Window(s, 1, "09:00:00", "17:00:00");
  Sql("ALTER TABLE users RENAME TO users_away");
  At(9, 30, 0);
  EXPECT_EQ(schedule_.Step(), 1);
  EXPECT_TRUE(Slot(s).timeblocked);  // the driver blocks at once
  EXPECT_EQ(schedule_.Pending(), 1u);
  Sql("ALTER TABLE users_away RENAME TO users");
  At(9, 30, 1);
  EXPECT_EQ(schedule_.Step(), 0);
  EXPECT_EQ(schedule_.Pending(), 0u);
  EXPECT_EQ(TimeBlocked(1), "1");
}

// With a one-hour interval, Stop has to end the wait itself, so exactly one step has run.
TEST_P(ScheduleTest, TheThreadStopsAtOnce) {
  const int s = Station(1);
  Window(s, 1, "09:00:00", "17:00:00");
  At(9, 30, 0);
  ScheduleThread thread(schedule_, std::chrono::hours(1));
  ASSERT_TRUE(thread.Start());
  while (thread.Steps() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  thread.Stop();  // would wait an hour if the wait did not end on stop
  EXPECT_EQ(thread.Steps(), 1u);
  EXPECT_TRUE(Slot(s).timeblocked);
}

// Each field is zero-padded to two digits, the form the window strings use.
TEST(WindowText, TimeOfDayIsTwoDigitsEach) {
  LocalTime t;
  t.hour = 7;
  t.minute = 5;
  t.second = 9;
  EXPECT_EQ(TimeOfDayText(t), "07:05:09");
}

INSTANTIATE_TEST_SUITE_P(Db, ScheduleTest, ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::gw::testing
