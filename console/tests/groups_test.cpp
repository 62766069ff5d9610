// The group list's commands and the "Group's properties" sheet without a screen, on SQLite and
// PostgreSQL: what each writes, the questions and refusals, and the gateway calls in order.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "qm/console/group_properties.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;
using Calls = std::vector<std::string>;

// Group 90 is in mode 1, blocked with reason 2, with a limit of 100 and period 2. Group 91 is in
// mode 2 with its own price of 1.5. dave is not monitored, and eve belongs to group 80, the group
// the tests treat as "Everybody".
constexpr const char* kSeed =
    "INSERT INTO groups (group_id, name, descrip, mode, traflim, trafperiod, blocked, blockreason, "
    "own_price, trafprice) VALUES (90, 'Office', 'Desks', 1, 100, 2, 1, 2, 0, 0), "
    "(91, 'Lab', '', 2, 0, 0, 0, 0, 1, 1.5);"
    "INSERT INTO users (user_id, username, group_id, monitored, blocked, blockreason, mode, "
    "traflim) VALUES "
    "(1, 'alice', 90, 1, 1, 2, 1, 50),"
    "(2, 'bob', 90, 1, 1, 2, 0, 0),"
    "(3, 'carol', 91, 1, 0, 0, 0, 0),"
    "(4, 'dave', 90, 0, 0, 0, 0, 0),"
    "(5, 'eve', 80, 1, 0, 0, 0, 0);"
    // Office has used 120 of its 100 Mb this month.
    "INSERT INTO traffic_use (traf_id, user_id, group_id, period, current_time, data, blocked) "
    "VALUES (7, 0, 90, 2, '2024-03-01', 120, 1)";

// observer_ is a second session opened on the same database, used to read back what the console's
// own session wrote.
class GroupsTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    // The local date is fixed to March 15, 2024, in the same month as the seeded traffic_use row
    // of 2024-03-01.
    f_.clock.SetLocal(2024, 3, 15);
    ASSERT_TRUE(f_.database.Run(kSeed));
    observer_.SetErrorSink(nullptr, nullptr);
    ASSERT_TRUE(observer_.Connect(f_.database.ConnectionString(), "", ""));
  }

  void Start(bool connected) {
    f_.service.state = connected ? ServiceState::Running : ServiceState::Stopped;
    f_.Start();
    ASSERT_EQ(f_.ctx->Connected(), connected);
  }

  // Returns the first column of the first row as text (columns count from 1). With the seed,
  // Group(90, "name") gives "Office".
  std::string Scalar(const std::string& sql) {
    observer_.Execute(sql, db::FetchFirst);
    return observer_.ColumnText(1);
  }
  std::string Group(int id, const std::string& columns) {
    return Scalar("SELECT " + columns + " FROM groups WHERE group_id = " + std::to_string(id));
  }
  // Returns the group_id of users 1 to 5 in order, each followed by a space. For the seed this is
  // "90 90 91 90 80 ".
  std::string UserGroups() {
    std::string out;
    for (int u = 1; u <= 5; ++u)
      out += Scalar("SELECT group_id FROM users WHERE user_id = " + std::to_string(u)) + " ";
    return out;
  }
  // Fails the test on any failed statement and prints that statement.
  void Sql(const std::string& sql) { ASSERT_TRUE(f_.database.Run(sql)) << sql; }

  ConsoleFixture f_{GetParam()};
  db::DbSession observer_;
};

INSTANTIATE_TEST_SUITE_P(Db, GroupsTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

// ---- Delete and Rename -------------------------------------------------------------------------

TEST_P(GroupsTest, DeleteMovesTheUsersToEverybodyAndKeepsTheirSettings) {
  // The first answer, No, leaves the group in place. After Yes, users 1, 2 and 4 move to group 80,
  // carol stays in 91, and alice keeps her block, reason, mode and limit. No gateway call is made.
  Start(true);
  f_.prompter.Script({PromptAnswer::No, PromptAnswer::Yes});
  EXPECT_FALSE(DeleteGroup(*f_.ctx, 90));
  EXPECT_EQ(Group(90, "name"), "Office");
  EXPECT_TRUE(DeleteGroup(*f_.ctx, 90));
  EXPECT_EQ(Scalar("SELECT count(*) FROM groups WHERE group_id = 90"), "0");
  EXPECT_EQ(UserGroups(), "80 80 91 80 80 ");
  EXPECT_EQ(Scalar("SELECT blocked || ' ' || blockreason || ' ' || mode || ' ' || traflim FROM "
                   "users WHERE user_id = 1"),
            "1 2 1 50");
  EXPECT_TRUE(f_.calls.empty());
  EXPECT_EQ(f_.prompter.shown.size(), 2u);
}

// Group 80 is refused under its new name, and group 91 is refused because it took the name
// "Everybody". Each attempt shows two prompts: the question, answered Yes, and then the refusal.
// That makes four prompts for two scripted answers, and all three groups remain.
TEST_P(GroupsTest, EverybodyIsNeitherDeletedNorRenamed) {
  Start(false);
  // Another group given the name is kept as well.
  Sql("UPDATE groups SET name = 'All' WHERE group_id = 80");
  Sql("UPDATE groups SET name = 'Everybody' WHERE group_id = 91");
  f_.prompter.Script({PromptAnswer::Yes, PromptAnswer::Yes});
  EXPECT_FALSE(DeleteGroup(*f_.ctx, 80));
  EXPECT_FALSE(DeleteGroup(*f_.ctx, 91));
  EXPECT_EQ(Scalar("SELECT count(*) FROM groups"), "3");
  ASSERT_EQ(f_.prompter.shown.size(), 4u);
  EXPECT_EQ(f_.prompter.shown[1].text, kMsgDeleteEverybody);
  EXPECT_EQ(f_.prompter.shown[3].text, kMsgDeleteEverybody);

  // Renaming is refused for group 80 with its own message, and allowed for group 90.
  EXPECT_FALSE(CanRenameGroup(*f_.ctx, 80));
  EXPECT_EQ(f_.prompter.shown.back().text, kMsgRenameEverybody);
  EXPECT_TRUE(CanRenameGroup(*f_.ctx, 90));
}

// A 300-character name is stored cut to its first 254 characters.
TEST_P(GroupsTest, RenameStoresAtMost254Characters) {
  Start(false);
  RenameGroup(*f_.ctx, 90, "Front desk");
  EXPECT_EQ(Group(90, "name"), "Front desk");
  RenameGroup(*f_.ctx, 90, std::string(300, 'x'));
  EXPECT_EQ(Group(90, "name"), std::string(254, 'x'));
}

// ---- Group's properties ------------------------------------------------------------------------

TEST_P(GroupsTest, OkWithoutAccessOrLimitsKeepsBlockLimitAndPrice) {
  // An empty description is stored as a single space. Office has used 120 of its 100, so OK leaves
  // the gateway's block, the limit and the traffic row as they were, and calls nothing.
  Start(true);
  {
    GroupPropertiesModel sheet(*f_.ctx, 90);
    EXPECT_EQ(sheet.Name(), "Office");
    EXPECT_EQ(sheet.Mode(), 1);
    sheet.SetDescription("");
    sheet.Accept();
  }
  // Over its limit without a credit: the gateway's block stays.
  EXPECT_EQ(Group(90, "blocked || ' ' || blockreason || ' ' || traflim || ' ' || trafperiod"),
            "1 2 100 2");
  EXPECT_EQ(Group(90, "descrip"), " ");
  EXPECT_EQ(Scalar("SELECT blocked FROM traffic_use WHERE traf_id = 7"), "1");
  EXPECT_TRUE(f_.calls.empty());
  {
    // Accepting the provider group 91 untouched keeps its own price and rate.
    GroupPropertiesModel sheet(*f_.ctx, 91);
    sheet.Accept();
  }
  EXPECT_EQ(Group(91, "own_price || ' ' || trafprice"), "1 1.5");
}

// Candidates are monitored users outside the group: carol from 91 and eve from 80. After adding
// them, the members are alice, bob, carol and eve, so indices 1 and 3 are bob and eve.
TEST_P(GroupsTest, MembersJoinAndLeaveOnlyAtOk) {
  Start(false);
  GroupPropertiesModel sheet(*f_.ctx, 90);
  // dave is not monitored: neither listed nor offered.
  ASSERT_EQ(sheet.Members().size(), 2u);
  EXPECT_EQ(sheet.Members()[0].name, "alice");
  EXPECT_TRUE(sheet.DeleteUserEnabled());
  std::vector<std::string> offered;
  for (const GroupMember& m : sheet.Candidates()) offered.push_back(m.name);
  EXPECT_EQ(offered, (std::vector<std::string>{"carol", "eve"}));

  sheet.AddUsers({3, 5});
  ASSERT_EQ(sheet.Members().size(), 4u);
  EXPECT_TRUE(sheet.Candidates().empty());
  // No keeps the list; Yes takes bob (a member) and eve (chosen here) off it.
  f_.prompter.Script({PromptAnswer::No, PromptAnswer::Yes});
  EXPECT_FALSE(sheet.RemoveMembers({1, 3}));
  EXPECT_EQ(sheet.Members().size(), 4u);
  EXPECT_TRUE(sheet.RemoveMembers({1, 3}));
  EXPECT_FALSE(sheet.DeleteUserEnabled());
  ASSERT_EQ(sheet.Members().size(), 2u);
  EXPECT_EQ(sheet.Candidates().size(), 2u);
  // The database is unchanged until Accept. Then bob moves to 80 and carol to 90, while eve was
  // never stored in 90 and stays in 80.
  EXPECT_EQ(UserGroups(), "90 90 91 90 80 ");

  sheet.Accept();
  EXPECT_EQ(UserGroups(), "90 80 90 90 80 ");
}

// The sheet is destroyed without Accept, so the added user, the mode and the new limit are
// dropped, and no gateway call is made.
TEST_P(GroupsTest, CancelWritesNothing) {
  Start(true);
  {
    GroupPropertiesModel sheet(*f_.ctx, 90);
    sheet.AddUsers({5});
    sheet.ShowPage(GroupPage::Access);
    sheet.SetMode(0);
    sheet.ShowPage(GroupPage::Limits);
    sheet.ChangeTrafficLimit(500);
  }
  EXPECT_EQ(UserGroups(), "90 90 91 90 80 ");
  EXPECT_EQ(Group(90, "mode || ' ' || traflim || ' ' || blocked"), "1 100 1");
  EXPECT_TRUE(f_.calls.empty());
}

// Group 90 blocked by the gateway (reason 2) shows the box checked but disabled. Group 91 can be
// blocked with the box, which writes reason 3 to the group and to carol and sends one BlockUser
// call per user.
TEST_P(GroupsTest, AccessPageOffersTheBoxOnlyForTheAdministratorsBlock) {
  Start(true);
  {
    GroupPropertiesModel sheet(*f_.ctx, 90);  // blocked by the gateway (reason 2)
    sheet.ShowPage(GroupPage::Access);
    EXPECT_TRUE(sheet.BlockChecked());
    EXPECT_FALSE(sheet.BlockEnabled());
    EXPECT_EQ(sheet.AccessText(), GroupPropertiesModel::kDenied);
  }
  {
    // Blocking with the box: reason 3 on the group and its users, each user told to the gateway.
    GroupPropertiesModel sheet(*f_.ctx, 91);
    sheet.ShowPage(GroupPage::Access);
    EXPECT_FALSE(sheet.BlockChecked());
    EXPECT_TRUE(sheet.BlockEnabled());
    sheet.SetBlock(true);
    EXPECT_EQ(sheet.AccessText(), GroupPropertiesModel::kDenied);
    sheet.Accept();
  }
  EXPECT_EQ(Group(91, "blocked || ' ' || blockreason"), "1 3");
  EXPECT_EQ(Scalar("SELECT blocked || ' ' || blockreason FROM users WHERE user_id = 3"), "1 3");
  EXPECT_EQ(f_.calls, (Calls{"BlockUser 3"}));
  f_.calls.clear();
  {
    GroupPropertiesModel sheet(*f_.ctx, 91);
    sheet.ShowPage(GroupPage::Access);
    EXPECT_TRUE(sheet.BlockEnabled());
    sheet.SetBlock(false);
    sheet.Accept();
  }
  EXPECT_EQ(Group(91, "blocked"), "0");
  EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 3"), "0");
  // Unblocked by the box, then again by the Provider step only when a credit is left (none).
  EXPECT_EQ(f_.calls, (Calls{"UnBlockUser 3"}));
}

// What OK lifts by the mode held, from the stored block reason, the group's use and its credits.
struct UnblockCase {
  // Used as the SCOPED_TRACE label so a failing case can be identified.
  const char* name;
  int mode;
  int reason;
  const char* credits;  // billing rows (mode, data, usage, moneydata, moneyusage, closed)
  int new_limit;        // 0: the Limits page is not shown
  // Whether OK should lift the block on the group and its users.
  bool released;
};

// "provider spent" stays blocked because 10 of 10 money and 30 of 30 traffic are used. Reason 3 is
// never lifted by OK in any mode, even with credit or a raised limit.
TEST_P(GroupsTest, OkReleasesTheGroupByTheRulesOfItsMode) {
  const UnblockCase cases[] = {
      {"no control releases", 0, 2, "", 0, true},
      {"no control keeps the administrator's block", 0, 3, "", 0, false},
      {"corporate over its limit stays", 1, 2, "", 0, false},
      {"corporate with an open traffic credit", 1, 2, "(1, 50, 0, 0, 0, 0)", 0, true},
      {"corporate with a closed credit stays", 1, 2, "(1, 50, 0, 0, 0, 1)", 0, false},
      {"corporate with a raised limit", 1, 2, "", 200, true},
      {"corporate raised but the administrator's block", 1, 3, "", 200, false},
      {"provider with money left", 2, 2, "(2, 0, 0, 10, 4, 0)", 0, true},
      {"provider with traffic left", 2, 2, "(2, 30, 10, 0, 0, 0)", 0, true},
      {"provider spent", 2, 2, "(2, 0, 0, 10, 10, 0), (2, 30, 30, 0, 0, 0)", 0, false},
      {"provider with money left, administrator's block", 2, 3, "(2, 0, 0, 10, 0, 0)", 0, false},
  };
  Start(true);
  for (const UnblockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case resets billing, the group, all of its users and the traffic row, so no case
    // depends on the one before.
    Sql("DELETE FROM billing");
    Sql("UPDATE groups SET mode = " + std::to_string(c.mode) +
        ", traflim = 100, trafperiod = 2, blocked = 1, blockreason = " + std::to_string(c.reason) +
        " WHERE group_id = 90");
    // All users of group 90 are blocked, including the unmonitored dave, so a release calls
    // UnBlockUser for users 1, 2 and 4.
    Sql("UPDATE users SET blocked = 1 WHERE group_id = 90");
    Sql("UPDATE traffic_use SET blocked = 1 WHERE traf_id = 7");
    if (*c.credits)
      Sql(std::string("INSERT INTO billing (mode, data, usage, moneydata, moneyusage, closed) "
                      "VALUES ") +
          c.credits);
    // Credit rows are inserted without a group and then all assigned to group 90.
    Sql("UPDATE billing SET group_id = 90");
    f_.calls.clear();
    GroupPropertiesModel sheet(*f_.ctx, 90);
    if (c.new_limit) {
      sheet.ShowPage(GroupPage::Limits);
      sheet.ChangeTrafficLimit(c.new_limit);
    }
    sheet.Accept();
    EXPECT_EQ(Group(90, "blocked"), c.released ? "0" : "1");
    EXPECT_EQ(Scalar("SELECT blocked FROM users WHERE user_id = 1"), c.released ? "0" : "1");
    const Calls released{"UnBlockUser 1", "UnBlockUser 2", "UnBlockUser 4"};
    EXPECT_EQ(f_.calls, c.released ? released : Calls{});
    // A raised limit frees the period's traffic row whatever the block.
    if (c.new_limit) {
      EXPECT_EQ(Scalar("SELECT blocked FROM traffic_use WHERE traf_id = 7"), "0");
      EXPECT_EQ(Group(90, "traflim"), std::to_string(c.new_limit));
    }
  }
}

// Switching to mode 2 on the Access page enables rates and disables limits on the Limits page.
// Period and price stay blank until a price is set. OK zeroes credit and creditvalue, sets
// own_price to 1 and stores 2.25 as trafprice.
TEST_P(GroupsTest, ProviderOkClearsTheOldCreditFieldsAndWritesTheOwnPrice) {
  Start(false);
  Sql("UPDATE groups SET credit = 5, creditvalue = 7 WHERE group_id = 90");
  GroupPropertiesModel sheet(*f_.ctx, 90);
  sheet.ShowPage(GroupPage::Access);
  sheet.SetMode(2);
  sheet.ShowPage(GroupPage::Limits);
  EXPECT_TRUE(sheet.RatesEnabled());
  EXPECT_FALSE(sheet.LimitsEnabled());
  EXPECT_EQ(sheet.PeriodText(), "");
  EXPECT_EQ(sheet.PriceText(), "");
  sheet.Rates().SetUseGlobal(false);
  sheet.Rates().SetPrice(2.25);
  EXPECT_EQ(sheet.PriceText(), "2.25");
  sheet.Accept();
  EXPECT_EQ(Group(90, "mode || ' ' || credit || ' ' || creditvalue || ' ' || own_price"),
            "2 0 0 1");
  EXPECT_EQ(Group(90, "trafprice"), "2.25");
}

}  // namespace
}  // namespace qm::console
