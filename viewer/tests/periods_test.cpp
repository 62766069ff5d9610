/*
 * Checks the viewer's pure date and text helpers against fixed calendar dates, so no clock is
 * involved. The cases cover where each period starts, day rollover, the stored timestamp text, the
 * SQL built for each period and sort, how stored access times are shown, name comparison without
 * letter case, and how stored period numbers map to periods. Most tests loop over a table of input
 * and expected output and stream the input into the failure message, so a failing row names
 * itself.
 */
#include <gtest/gtest.h>

#include "qm/viewer/periods.h"

namespace qm::viewer {

// Found by gtest through argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const CivilDate& d) {
  // Prints without zero padding, for example 2024-3-5; used only to label failing cases.
  return os << d.year << "-" << d.month << "-" << d.day;
}

namespace {

// Pairs the "today" passed in with the period start the function must return.
struct DateCase {
  CivilDate today;
  CivilDate expected;
};

// The rule the table pins down: from day 7 on, the start is six days back in the same month; on
// days 1 to 6 it is that day plus 24 in the previous month, capped at that month's last day. For
// example, 2024-05-06 gives 6 + 24 = 30 April, and 2023-03-05 gives 29, capped to 28 February.
TEST(ViewerPeriods, LastWeekStartsSixDaysBackOrOnTheDayPlus24OfThePreviousMonth) {
  const DateCase cases[] = {
      {{2024, 3, 10}, {2024, 3, 4}},
      {{2024, 3, 7}, {2024, 3, 1}},
      {{2024, 5, 1}, {2024, 4, 25}},
      {{2024, 5, 6}, {2024, 4, 30}},
      {{2024, 8, 6}, {2024, 7, 30}},
      {{2024, 1, 3}, {2023, 12, 27}},  // January reaches back into December of the year before
      // February has no 29th (2023) or 30th: the month's last day stands in.
      {{2023, 3, 3}, {2023, 2, 27}},
      {{2023, 3, 4}, {2023, 2, 28}},
      {{2023, 3, 5}, {2023, 2, 28}},
      {{2023, 3, 6}, {2023, 2, 28}},
      {{2024, 3, 5}, {2024, 2, 29}},
      {{2024, 3, 6}, {2024, 2, 29}},
      {{2100, 3, 5}, {2100, 2, 28}},  // not a leap year
      {{2000, 3, 5}, {2000, 2, 29}},  // a leap year
  };
  // Both entry points are checked, so LastWeekStart and PeriodStartDay(LastWeek) must agree on
  // every case.
  for (const auto& c : cases) {
    EXPECT_EQ(LastWeekStart(c.today), c.expected) << c.today;
    EXPECT_EQ(PeriodStartDay(Period::LastWeek, c.today), c.expected) << c.today;
  }
}

// Same day of the previous month, capped at its last day: 2024-03-31 gives 2024-02-29, and January
// reaches back to December of the year before.
TEST(ViewerPeriods, LastMonthStartsOnTheSameDayOfThePreviousMonthOrItsLastDay) {
  const DateCase cases[] = {
      {{2024, 3, 15}, {2024, 2, 15}}, {{2024, 1, 15}, {2023, 12, 15}},
      {{2024, 3, 31}, {2024, 2, 29}}, {{2023, 3, 30}, {2023, 2, 28}},
      {{2024, 5, 31}, {2024, 4, 30}}, {{2024, 12, 31}, {2024, 11, 30}},
      {{2024, 8, 31}, {2024, 7, 31}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PeriodStartDay(Period::LastMonth, c.today), c.expected) << c.today;
  // Today starts on the given day itself.
  EXPECT_EQ(PeriodStartDay(Period::Today, {2024, 3, 6}), (CivilDate{2024, 3, 6}));
}

// Leap years matter: 28 February 2024 is followed by the 29th, 28 February 2023 by 1 March.
TEST(ViewerPeriods, NextDayRollsOverMonthsAndYears) {
  EXPECT_EQ(NextDay({2024, 2, 28}), (CivilDate{2024, 2, 29}));
  EXPECT_EQ(NextDay({2023, 2, 28}), (CivilDate{2023, 3, 1}));
  EXPECT_EQ(NextDay({2024, 4, 30}), (CivilDate{2024, 5, 1}));
  EXPECT_EQ(NextDay({2024, 12, 31}), (CivilDate{2025, 1, 1}));
}

// The stored form is a zero-padded "YYYY.MM.DD 00:00:00".
TEST(ViewerPeriods, StartTextHasTheStoredFormAndComparesAsADate) {
  EXPECT_EQ(StartOfDayText({2024, 3, 5}), "2024.03.05 00:00:00");
  EXPECT_EQ(StartOfDayText({2023, 12, 27}), "2023.12.27 00:00:00");
  // The text form only works as a date if it sorts like one.
  EXPECT_LT(StartOfDayText({2023, 12, 31}), StartOfDayText({2024, 1, 1}));
  // Midnight sorts before any later time on the same day, so a ">=" condition on the start text
  // keeps rows stamped exactly at midnight.
  EXPECT_LT(StartOfDayText({2024, 2, 29}), std::string("2024.02.29 00:00:01"));
}

// The user id is always the first placeholder; period bounds follow it, one for the single-bound
// periods and two for Custom, whose range includes both ends.
TEST(ViewerPeriods, QueryTextsAreTheProgramsOwn) {
  EXPECT_EQ(SitesQuery(Period::AllAvailable, SortKey::AccessTime, SortDirection::Ascending),
            "SELECT SiteAccess.access_time, SiteAccess.proto, Sites.sitename, Sites.site_ip FROM "
            "SiteAccess, Sites WHERE SiteAccess.user_id = (?) AND SiteAccess.site_id = "
            "Sites.site_id ORDER BY SiteAccess.access_time ASC");
  EXPECT_EQ(SitesQuery(Period::Custom, SortKey::SiteIp, SortDirection::Descending),
            "SELECT SiteAccess.access_time, SiteAccess.proto, Sites.sitename, Sites.site_ip FROM "
            "SiteAccess, Sites WHERE SiteAccess.user_id = (?) AND SiteAccess.site_id = "
            "Sites.site_id AND SiteAccess.access_time >= (?) AND SiteAccess.access_time <= (?) "
            "ORDER BY Sites.site_ip DESC");
  // Last week binds with a strict ">", while Today and Last month use ">=".
  EXPECT_EQ(PeriodCondition(Period::LastWeek), " AND SiteAccess.access_time > (?)");
  EXPECT_EQ(PeriodCondition(Period::Today), " AND SiteAccess.access_time >= (?)");
  EXPECT_EQ(PeriodCondition(Period::LastMonth), " AND SiteAccess.access_time >= (?)");
  // Each sort key names one column: SiteName maps to Sites.sitename, Service to SiteAccess.proto.
  EXPECT_EQ(OrderClause(SortKey::SiteName, SortDirection::Descending),
            " ORDER BY Sites.sitename DESC");
  EXPECT_EQ(OrderClause(SortKey::Service, SortDirection::Ascending),
            " ORDER BY SiteAccess.proto ASC");
}

// Year-first stamps with dots or dashes become day.month.year, with the time kept, and a date
// alone is converted too. Empty text, text that does not parse and stamps with short fields are
// returned unchanged.
TEST(ViewerPeriods, AccessTimeShowsDayMonthYear) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024.03.05 14:22:01", "05.03.2024 14:22:01"},
      {"2024-03-05 14:22:01", "05.03.2024 14:22:01"},  // a database that returns its own form
      {"2024.12.31", "31.12.2024"},
      {"", ""},
      {"not a time", "not a time"},
      {"24.3.5 1:2:3", "24.3.5 1:2:3"},
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(DisplayAccessTime(stored), shown) << stored;
}

// Case folding must reach beyond ASCII (umlauts, Polish and Cyrillic letters in UTF-8), while any
// difference in length still makes names unequal.
TEST(ViewerPeriods, NamesCompareWithoutLetterCase) {
  EXPECT_TRUE(NamesEqualIgnoringCase("Dave", "dAVE"));
  EXPECT_TRUE(NamesEqualIgnoringCase("MÜLLER", "müller"));
  EXPECT_TRUE(NamesEqualIgnoringCase("ŁUKASZ", "łukasz"));
  EXPECT_TRUE(NamesEqualIgnoringCase("ИВАН", "иван"));
  EXPECT_TRUE(NamesEqualIgnoringCase("Guest [Joe]", "guest [joe]"));
  EXPECT_FALSE(NamesEqualIgnoringCase("dave", "dave2"));
  EXPECT_FALSE(NamesEqualIgnoringCase("dave", "dav"));
  // Bytes that are not valid UTF-8 stay unequal when they differ.
  EXPECT_FALSE(NamesEqualIgnoringCase("a\xff", "a\xfe"));
  // These two signs have no letter case, so they must not match even though they sit where Latin-1
  // upper and lower case letters pair up.
  EXPECT_FALSE(NamesEqualIgnoringCase("×", "÷"));
}

// 3 is Last month; any number outside the known periods, negative ones included, falls back to All
// available.
TEST(ViewerPeriods, UnknownStoredPeriodMeansAllAvailable) {
  EXPECT_EQ(PeriodFromNumber(3), Period::LastMonth);
  EXPECT_EQ(PeriodFromNumber(5), Period::AllAvailable);
  EXPECT_EQ(PeriodFromNumber(-1), Period::AllAvailable);
}

}  // namespace
}  // namespace qm::viewer
