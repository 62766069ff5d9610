/*
 * Builds the pieces of the visit query and formats the values that go into it and come out of it.
 * A stored period number becomes a Period, and a period chooses both a start day and a WHERE
 * fragment. A sort key and direction choose an ORDER BY fragment, and SitesQuery joins both onto a
 * fixed SELECT whose first placeholder is the user id. Stored access times are rewritten from
 * year-first to day-first text for display. User names are compared ignoring case by decoding
 * UTF-8 and folding capitals in a few Latin, Greek and Cyrillic ranges.
 */
#include "qm/viewer/periods.h"

#include <cstdio>

namespace qm::viewer {

Period PeriodFromNumber(long value) {
  // Any number outside 0..4 becomes AllAvailable, so a missing or edited setting never yields an
  // enum value that no switch handles; the tests show a stored 9 loading this way.
  if (value < 0 || value > 4) return Period::AllAvailable;
  return static_cast<Period>(value);
}

// Today, Custom and AllAvailable all return today itself: Custom's real bounds come from the
// caller's dates, and AllAvailable adds no bound at all. With today 6 March 2024, last week starts
// on 29 February and last month on 6 February.
CivilDate PeriodStartDay(Period period, CivilDate today) {
  switch (period) {
    case Period::LastWeek:
      return LastWeekStart(today);
    case Period::LastMonth:
      return SameDayPreviousMonth(today);
    default:
      return today;
  }
}

// Writes the year first with zero padding, so {2024, 3, 6} becomes "2024.03.06 00:00:00". That is
// the layout of the stored access times, so comparing the texts in the query orders them by time.
std::string StartOfDayText(CivilDate date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.%02d.%02d 00:00:00", date.year, date.month, date.day);
  return buf;
}

// The placeholders after the user id are parameters 2 and 3 and must match the binds in FillSites.
// Last week uses a strict bound, so a visit at exactly its start is left out, while today and last
// month keep such a visit. The custom range includes a visit at exactly midnight of the until day.
std::string_view PeriodCondition(Period period) {
  switch (period) {
    case Period::Today:
    case Period::LastMonth:
      return " AND SiteAccess.access_time >= (?)";
    case Period::LastWeek:
      return " AND SiteAccess.access_time > (?)";
    case Period::Custom:
      return " AND SiteAccess.access_time >= (?) AND SiteAccess.access_time <= (?)";
    case Period::AllAvailable:
      break;
  }
  return "";
}

// Any key not named here, AccessTime included, sorts by access time.
std::string_view OrderClause(SortKey key, SortDirection direction) {
  const bool asc = direction == SortDirection::Ascending;
  switch (key) {
    case SortKey::SiteName:
      return asc ? " ORDER BY Sites.sitename ASC" : " ORDER BY Sites.sitename DESC";
    case SortKey::SiteIp:
      return asc ? " ORDER BY Sites.site_ip ASC" : " ORDER BY Sites.site_ip DESC";
    case SortKey::Service:
      return asc ? " ORDER BY SiteAccess.proto ASC" : " ORDER BY SiteAccess.proto DESC";
    case SortKey::AccessTime:
      break;
  }
  return asc ? " ORDER BY SiteAccess.access_time ASC" : " ORDER BY SiteAccess.access_time DESC";
}

// Parameter 1 is always the user id; the period fragment may add parameters 2 and 3, and the order
// clause always comes last.
std::string SitesQuery(Period period, SortKey key, SortDirection direction) {
  std::string sql =
      "SELECT SiteAccess.access_time, SiteAccess.proto, Sites.sitename, Sites.site_ip FROM "
      "SiteAccess, Sites WHERE SiteAccess.user_id = (?) AND SiteAccess.site_id = Sites.site_id";
  sql += PeriodCondition(period);
  sql += OrderClause(key, direction);
  return sql;
}

// Turns "2024.03.06 09:15:00" into "06.03.2024 09:15:00". Each separator may be any non-digit but
// is always written as a dot, and everything from position 10 on is copied unchanged. Text that is
// shorter than 10 characters, or not shaped as four digits, separator, two digits, separator, two
// digits, comes back as it is.
std::string DisplayAccessTime(std::string_view stored) {
  auto digits = [&](size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
      if (stored[i] < '0' || stored[i] > '9') return false;
    return true;
  };
  auto separator = [&](size_t i) { return stored[i] < '0' || stored[i] > '9'; };
  // The size test comes first, so the lambdas never read past the end of the text.
  if (stored.size() < 10 || !digits(0, 4) || !separator(4) || !digits(5, 2) || !separator(7) ||
      !digits(8, 2))
    return std::string(stored);
  std::string out;
  out.reserve(stored.size());
  out.append(stored.substr(8, 2)).append(".");
  out.append(stored.substr(5, 2)).append(".");
  out.append(stored.substr(0, 4));
  out.append(stored.substr(10));
  return out;
}

namespace {

// Decodes one UTF-8 sequence; malformed bytes come back as themselves so they still compare.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Checks that the index lies inside the string before testing for a 10xxxxxx continuation byte,
  // so a sequence cut off at the end falls through to the lone-byte case.
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto bits = [&](size_t k) { return static_cast<char32_t>(s[i + k] & 0x3F); };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
    i += 2;
    return c;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    i += 3;
    return c;
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t c =
        (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    i += 4;
    return c;
  }
  // Moving on by a single byte lets the comparison loop make progress over any input.
  ++i;
  return 0xDC00 + b0;  // a lone byte: never equal to a real letter
}

// Maps capitals to lower case in ASCII, Latin-1, Latin Extended-A, basic Greek and basic Cyrillic,
// and returns every other code point as it is. Two names match when both sides fold to the same
// code point.
char32_t Fold(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {  // Latin Extended-A
    // Most Latin Extended-A pairs put the capital on the even code point, but in these two runs it
    // sits on the odd one. So 0x139 folds to 0x13A and 0x100 folds to 0x101, while a lower-case
    // letter comes back unchanged in either kind of run.
    const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_pairs) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic
  // The sixteen Cyrillic capitals before 0x410 fold 80 up, to 0x450..0x45F.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

}  // namespace

// Walks both strings in step, one code point from each side at a time. If one side runs out first
// the result is false, and two empty strings compare equal. For example, "DAVE" matches "dave".
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (Fold(NextCodePoint(a, i)) != Fold(NextCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace qm::viewer
