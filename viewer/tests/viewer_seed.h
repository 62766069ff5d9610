// Groups, users and visits shared by the viewer's model and widget tests. The tests run on
// 6 March 2024 at noon, so the rows sit on the edges of every period: midnight today, exactly the
// start of "Last week" (29 February), exactly the start of "Last month" (6 February).
#pragma once

#include <string>
#include <vector>

#include "qm/viewer/siteview_model.h"

namespace qm::viewer::testing {

// Alice (user 1) holds six visits placed on the period edges. Dave exists twice, in groups 1 and
// 2, for the search tests. Carol and erin point at group 80, which has no groups row, and Zeta lab
// has no users. Access times use the stored dotted form, so they sort as dates.
inline constexpr const char* kSeedSql = R"sql(
INSERT INTO groups (group_id, name) VALUES (1, 'Accounting');
INSERT INTO groups (group_id, name) VALUES (2, 'Staff');
INSERT INTO groups (group_id, name) VALUES (3, 'Zeta lab');
INSERT INTO users (user_id, username, group_id, ip_addr) VALUES (1, 'alice', 1, '192.168.1.10');
INSERT INTO users (user_id, username, group_id, ip_addr) VALUES (2, 'dave', 1, '192.168.1.11');
INSERT INTO users (user_id, username, group_id, ip_addr) VALUES (3, 'carol', 80, '192.168.1.12');
INSERT INTO users (user_id, username, group_id, ip_addr) VALUES (4, 'erin', 80, '192.168.1.13');
INSERT INTO users (user_id, username, group_id, ip_addr) VALUES (5, 'dave', 2, '192.168.1.14');
INSERT INTO users (user_id, username, group_id, ip_addr) VALUES (6, 'frank', 2, '192.168.1.15');
INSERT INTO sites (site_id, sitename, site_ip) VALUES (1, 'www.example.com', '93.184.216.34');
INSERT INTO sites (site_id, sitename, site_ip) VALUES (2, 'news.example.org', '10.1.1.2');
INSERT INTO sites (site_id, sitename, site_ip) VALUES (3, 'alpha.test', '10.0.0.3');
INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (1, 1, 80, '2024.03.06 09:15:00');
INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (1, 2, 443, '2024.03.06 00:00:00');
INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (1, 3, 8080, '2024.02.29 00:00:00');
INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (1, 1, 80, '2024.03.01 10:00:00');
INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (1, 2, 80, '2024.02.06 00:00:00');
INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (1, 3, 443, '2024.01.20 08:00:00');
INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (2, 1, 80, '2024.03.05 12:00:00');
INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (5, 2, 443, '2024.03.04 12:00:00');
INSERT INTO siteaccess (user_id, site_id, proto, access_time) VALUES (3, 3, 80, '2024.03.06 11:00:00')
)sql";

// Access times of the rows in order, so model results compare as plain lists.
inline std::vector<std::string> Times(const std::vector<SiteRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.access_time);
  return out;
}

// Site names of the rows in order, for the same kind of comparison.
inline std::vector<std::string> SiteNames(const std::vector<SiteRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.site);
  return out;
}

}  // namespace qm::viewer::testing
