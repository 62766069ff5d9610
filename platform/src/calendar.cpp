#include "qm/calendar.h"

#include "qm/clock.h"

namespace qm {

CivilDate ToCivilDate(const LocalTime& t) {
  return {t.year, t.month, t.day};
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  if (month == 2) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

CivilDate NextDay(CivilDate date) {
  if (date.day < DaysInMonth(date.year, date.month)) return {date.year, date.month, date.day + 1};
  if (date.month < 12) return {date.year, date.month + 1, 1};
  return {date.year + 1, 1, 1};
}

namespace {

CivilDate InPreviousMonth(CivilDate date, int day) {
  CivilDate prev{date.year, date.month - 1, day};
  if (prev.month < 1) {
    prev.month = 12;
    --prev.year;
  }
  // A day the month does not have would make the start name no real date; the month's last day
  // is the nearest one that still lies in the intended month.
  const int last = DaysInMonth(prev.year, prev.month);
  if (prev.day > last) prev.day = last;
  return prev;
}

}  // namespace

CivilDate SameDayPreviousMonth(CivilDate date) {
  return InPreviousMonth(date, date.day);
}

CivilDate LastWeekStart(CivilDate today) {
  if (today.day > 6) return {today.year, today.month, today.day - 6};
  return InPreviousMonth(today, today.day + 24);
}

}  // namespace qm
