// Calendar days and the period starts the console and the viewer share ("Last week", "Last
// month"). Pure: callers pass today's date.
#pragma once

#include <compare>

namespace qm {

struct LocalTime;

struct CivilDate {
  int year = 1970, month = 1, day = 1;  // month 1-12
  auto operator<=>(const CivilDate&) const = default;
  // For test messages: 2024-3-5.
  template <class Stream>
  friend Stream& operator<<(Stream& os, const CivilDate& d) {
    os << d.year << '-' << d.month << '-' << d.day;
    return os;
  }
};

CivilDate ToCivilDate(const LocalTime& t);

int DaysInMonth(int year, int month);
CivilDate NextDay(CivilDate date);
// The same day in the month before, moved back to that month's last day when the month is
// shorter (31 March -> 28 or 29 February).
CivilDate SameDayPreviousMonth(CivilDate date);
// Start of "Last week": six days back in the same month; early in a month the 25th..30th of the
// previous month (day + 24), moved back to that month's last day when it has no such day.
CivilDate LastWeekStart(CivilDate today);

}  // namespace qm
