/*
 * Turns a time_t into local calendar fields with localtime_r, giving a full year, month 1 to 12
 * and weekday 1 to 7 with Sunday as 7; ManualClock::SetLocal goes the other way through mktime,
 * where tm_isdst -1 lets it choose daylight saving.
 */
#include "qm/clock.h"

namespace qm {

LocalTime Clock::ToLocal(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
  return lt;
}

LocalTime Clock::Local() const {
  return ToLocal(Now());
}

const SystemClock& SystemClock::Instance() {
  static const SystemClock clock;
  return clock;
}

void ManualClock::SetLocal(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  Set(std::mktime(&tm));
}

}  // namespace qm
