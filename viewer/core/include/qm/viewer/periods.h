// Periods of the site-visit viewer, the SQL of the site list and the date texts it shows.
// Everything here is pure: the model feeds it today's date and the pickers' dates.
#pragma once

#include <string>
#include <string_view>

#include "qm/calendar.h"

namespace qm::viewer {

enum class Period : int { AllAvailable = 0, Today = 1, LastWeek = 2, LastMonth = 3, Custom = 4 };

// Values other than 0..4 (a hand-edited setting) read as "all available".
Period PeriodFromNumber(long value);

enum class SortKey : int { SiteName = 1, SiteIp = 2, Service = 3, AccessTime = 4 };
enum class SortDirection { Ascending, Descending };

// The calendar helpers are shared with the console.
using qm::CivilDate;
using qm::DaysInMonth;
using qm::LastWeekStart;
using qm::NextDay;
using qm::SameDayPreviousMonth;

// Start day of a period relative to today (Today, LastWeek, LastMonth); other periods: today.
CivilDate PeriodStartDay(Period period, CivilDate today);

// "%Y.%m.%d 00:00:00": the form `SiteAccess.access_time` is stored in, so text comparison works.
std::string StartOfDayText(CivilDate date);

// The site query for a period and order, with the user id as marker 1 and the period's texts as
// the markers after it.
std::string SitesQuery(Period period, SortKey key, SortDirection direction);
std::string_view PeriodCondition(Period period);
std::string_view OrderClause(SortKey key, SortDirection direction);

// "2024.03.05 14:22:01" -> "05.03.2024 14:22:01". Text without a leading year-month-day date is
// shown as stored.
std::string DisplayAccessTime(std::string_view stored);

// Case-insensitive equality of two UTF-8 names (ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic letters fold; other characters compare exactly).
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace qm::viewer
