// A small history for the report and purge tests. "Today" is Monday 6 March 2023: "Last week"
// then starts on the day + 24 of February, a day February 2023 does not have (the 30th), so it
// starts on the 28th; "Last month" starts on 6 February.
#pragma once

#include <string>
#include <vector>

namespace qm::console::testing {

inline constexpr int kYear = 2023, kMonth = 3, kDay = 6;

// Groups 81 Office and 82 Lab; eve (5) is not monitored; frank (6) no longer has the credit mode
// his old credit was given in.
inline constexpr const char* kReportSeed =
    "INSERT INTO groups (group_id, name) VALUES (81, 'Office'), (82, 'Lab');"
    "INSERT INTO users (user_id, username, ip_addr, group_id, monitored, mode) VALUES "
    "(1, 'alice', '10.0.0.1', 81, 1, 1), (2, 'bob', '10.0.0.2', 80, 1, 1),"
    "(3, 'carol', '10.0.0.3', 81, 1, 4), (4, 'dave', '10.0.0.4', 82, 1, 2),"
    "(5, 'eve', '10.0.0.5', 80, 0, 0), (6, 'frank', '10.0.0.6', 82, 1, 0);"
    // Day rows around the period starts, and allowance rows that no report may count.
    "INSERT INTO traffic_use (user_id, period, \"current_time\", data, senddata) VALUES "
    "(1, 0, '2023-01-31', 10, 1), (1, 0, '2023-02-05', 20, 2), (1, 0, '2023-02-06', 30, 3),"
    "(2, 0, '2023-02-27', 40, 4), (2, 0, '2023-02-28', 50, 5), (3, 0, '2023-03-01', 60, 6),"
    "(3, 0, '2023-03-05', 70, 7), (4, 0, '2023-03-06', 80, 8), (5, 0, '2023-03-06', 90, 9),"
    "(6, 0, '2023-03-02', 100, 10), (1, 2, '2023-03-01', 1000, 0), (2, 1, '2023-03-06', 500, 0);"
    "INSERT INTO traffic_use (user_id, group_id, period, \"current_time\", data) VALUES "
    "(0, 81, 2, '2023-03-01', 777);"
    "INSERT INTO time_use (user_id, period, \"current_time\", data) VALUES "
    "(1, 0, '2023-02-05', 1.5), (2, 0, '2023-02-28', 2.5), (3, 0, '2023-03-05', 3.5),"
    "(4, 0, '2023-03-06', 4.5), (6, 0, '2023-02-27', 5.5), (1, 2, '2023-03-01', 99);"
    // Credits: a credit's date carries its time of day.
    "INSERT INTO billing (bill_id, mode, object_id, group_id, date, data, usage, moneyusage, "
    "expiredday, closed) VALUES "
    "(1, 1, 1, 0, '2023-02-27 23:59:00', 100, 10, 0, '', 0),"
    "(2, 1, 2, 0, '2023-02-28 00:00:00', 200, 20, 0, '', 0),"
    "(3, 1, 1, 0, '2023-03-05 18:00:00', 300, 30, 0, '', 1),"
    "(4, 1, 6, 0, '2023-03-06 09:30:00', 400, 40, 0, '', 0),"
    "(5, 1, 0, 81, '2023-03-06 10:00:00', 500, 50, 0, '', 0),"
    "(6, 4, 3, 0, '2023-03-01 08:00:00', 6, 1, 0, '', 0),"
    "(7, 4, 3, 0, '2023-02-01 08:00:00', 7, 2, 0, '', 0),"
    "(8, 2, 4, 0, '2023-03-02 12:00:00', 1000, 100, 5.5, '2023.04.02', 0),"
    "(9, 2, 4, 0, '2023-01-15 12:00:00', 0, 0, 0, '', 0);"
    "INSERT INTO sites (site_id, sitename, site_ip) VALUES (1, 'example.com', '192.0.2.1'),"
    "(2, 'example.org', '192.0.2.2'), (3, 'example.net', '192.0.2.3');"
    "INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES "
    "(1, 1, 80, '2023.02.27 23:59:59'), (1, 2, 443, '2023.02.28 00:00:00'),"
    "(2, 1, 80, '2023.03.05 23:59:59'), (3, 3, 80, '2023.03.06 10:00:00'),"
    "(4, 1, 443, '2023.02.06 00:00:00'), (6, 2, 80, '2023.01.10 12:00:00')";

}  // namespace qm::console::testing
