// The login manager's rules without a screen, on SQLite and PostgreSQL: the list under each tree
// choice, the checks of "Create login" in their order, the picker's refusals, and what OK writes
// row by row with the gateway told after each.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "qm/console/login_manager.h"
#include "qm/control/digest.h"
#include "qm/db/rows.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using std::chrono::milliseconds;
using testing::ConsoleFixture;
using Strings = std::vector<std::string>;

// Unwraps the digest with `*`, so each caller assumes PasswordDigest produced a value for its
// input; the seeded rows and every expected pwd column are built with it, so they compare equal to
// what the code under test stores.
std::string Digest(std::string_view pwd) {
  return *control::PasswordDigest(pwd);
}

// Parameterized on the backend: every TEST_P below runs once for each backend that
// AvailableBackends reports.
class LoginManagerTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error();
    // Seeds the cases the tests read back: two users both named carol (3 in Office, 5 in Hall);
    // dave in group 80, which this SetUp does not insert; al bound to user 1 and limited by IP;
    // visitor with userid 0 and virtual 1; bobby bound to user 2, limited by MAC (limitpcmode 1),
    // with allowstats 0.
    ASSERT_TRUE(f_.database.Run(
        "INSERT INTO groups (group_id, name) VALUES (81, 'Office'), (82, 'Hall');"
        "INSERT INTO users (user_id, username, ip_addr, group_id) VALUES "
        "(1, 'alice', '10.0.0.1', 81), (2, 'bob', '10.0.0.2', 82), (3, 'carol', '10.0.0.3', 81),"
        "(4, 'dave', '10.0.0.4', 80), (5, 'carol', '10.0.0.5', 82);"
        "INSERT INTO logins (login, userid, virtual, limitpc, limitpcmode, limitip, limitmac, "
        "allowstats, pwd) VALUES "
        "('al', 1, 0, 1, 0, '10.0.0.1', '', 1, '" +
        Digest("al-pw") +
        "'),"
        "('visitor', 0, 1, 0, 0, '', '', 1, '" +
        Digest("") +
        "'),"
        "('bobby', 2, 0, 1, 1, '', '00AA11BB22CC', 0, '" +
        Digest("bob-pw") + "')"));
  }

  // Started, and connected to the fake gateway when `connected`.
  void Open(bool connected = true) {
    // Setting the fake service to Running before Start is what makes Start connect; the assertion
    // below checks that the context ended in the state asked for.
    if (connected) f_.service.state = ServiceState::Running;
    f_.Start();
    ASSERT_EQ(f_.ctx->Connected(), connected);
    m_ = std::make_unique<LoginManagerModel>(*f_.ctx);
    // Load fills Rows from the database, so the model must be built after Start has prepared the
    // context.
    m_->Load();
  }
  Strings Logins() const {
    Strings out;
    for (const auto& r : m_->Rows()) out.push_back(r.login);
    return out;
  }
  size_t RowOf(std::string_view login) const {
    for (size_t i = 0; i < m_->Rows().size(); ++i)
      if (m_->Rows()[i].login == login) return i;
    // On a missing login this records a failure but returns row 0, so the test carries on against
    // a wrong row instead of crashing.
    ADD_FAILURE() << "no row " << login;
    return 0;
  }
  // The logins table, ordered by name.
  std::vector<Strings> Table() {
    // Nine columns come back as strings; ORDER BY login makes the comparison independent of the
    // order in which Save wrote the rows.
    return db::ReadRows(f_.session,
                        "SELECT login, userid, virtual, limitpc, limitpcmode, limitip, limitmac, "
                        "allowstats, pwd FROM logins ORDER BY login",
                        9);
  }
  LoginDialogModel NewLogin(const std::string& name, const std::string& pwd) {
    LoginDialogModel d(*m_);
    d.name = name;
    // Password and retype start equal, so the password check passes unless a case changes one of
    // them.
    d.password = d.retype = pwd;
    return d;
  }

  ConsoleFixture f_{GetParam()};
  std::unique_ptr<LoginManagerModel> m_;
};

TEST_P(LoginManagerTest, TheListFollowsTheTreeAndShowsBindsAddressesAndGuests) {
  Open();
  // Groups by name below "All groups" and "With no bind".
  Strings groups;
  for (const auto& g : m_->TreeGroups()) groups.push_back(g.name);
  // Sorted by name, so group 80, "Everybody", comes before Hall and Office.
  EXPECT_EQ(groups, (Strings{"Everybody", "Hall", "Office"}));

  ASSERT_EQ(m_->Rows().size(), 3u);
  const auto& al = m_->Rows()[RowOf("al")];
  EXPECT_EQ((Strings{al.user, al.address, al.guest}), (Strings{"alice", "10.0.0.1", "No"}));
  const auto& bob = m_->Rows()[RowOf("bobby")];
  // bobby is limited by MAC with an empty limitip, so its address column shows the MAC.
  EXPECT_EQ((Strings{bob.user, bob.address, bob.guest}), (Strings{"bob", "00AA11BB22CC", "No"}));
  const auto& visitor = m_->Rows()[RowOf("visitor")];
  // With userid 0 and virtual 1, visitor has no user and no address, and is shown as a guest.
  EXPECT_EQ((Strings{visitor.user, visitor.address, visitor.guest}), (Strings{"", "", "Yes"}));

  m_->SetFilter({LoginFilter::NoBind});
  EXPECT_EQ(Logins(), (Strings{"visitor"}));
  m_->SetFilter({LoginFilter::Group, 81});
  EXPECT_EQ(Logins(), (Strings{"al"}));
  // Group 80 holds dave, who has no login, so the list is empty.
  m_->SetFilter({LoginFilter::Group, 80});
  EXPECT_TRUE(Logins().empty());

  // Remove needs a row, Properties exactly one.
  m_->SetFilter({LoginFilter::All});
  // Nothing is selected yet, so Remove stays disabled.
  EXPECT_FALSE(m_->RemoveEnabled());
  m_->Select({0, 1});
  EXPECT_TRUE(m_->RemoveEnabled());
  EXPECT_FALSE(m_->PropertiesEnabled());
  m_->Select({1});
  EXPECT_TRUE(m_->PropertiesEnabled());
}

TEST_P(LoginManagerTest, CreateLoginTellsTheFirstFailingCheckInItsOrder) {
  Open();
  using Limit = LoginDialogModel::Limit;
  struct Case {
    const char* why;
    std::function<void(LoginDialogModel&)> setup;
    std::string_view message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"incomplete address before every other check",
       [](LoginDialogModel& d) {
         // Breaks the bind, name and retype checks as well, so only the address check coming first
         // can explain the single message.
         d.limit = Limit::ByIp;
         d.ip = AddressField::Parse("10.0..1");
         d.bind = true;
         d.name.clear();
         d.retype = "other";
       },
       kMsgBadLoginIp},
      {"short MAC before the bind",
       [](LoginDialogModel& d) {
         d.limit = Limit::ByMac;
         // Eleven hex digits, one short of a full MAC.
         d.mac = "00AA11BB22C";
         d.bind = true;
       },
       kMsgBadLoginMac},
      {"a bad address is not looked at while limiting by MAC",
       [](LoginDialogModel& d) {
         d.limit = Limit::ByMac;
         d.mac = "00AA11BB22CC";
         // bind stays false here, so only the ignored address could have failed this case.
         d.ip = AddressField::Parse("1.2");
       },
       ""},
      {"bind without a user before the name",
       [](LoginDialogModel& d) {
         d.bind = true;
         d.name.clear();
       },
       kMsgBindWithBrowse},
      {"empty name", [](LoginDialogModel& d) { d.name.clear(); }, kMsgEnterLogin},
      {"name of a record", [](LoginDialogModel& d) { d.name = "bobby"; }, kMsgLoginExists},
      {"name differs in case only: another login", [](LoginDialogModel& d) { d.name = "Bobby"; },
       ""},
      {"passwords last",
       [](LoginDialogModel& d) {
         // A name clash and a password mismatch together: the name message wins, so the passwords
         // are checked after the name.
         d.name = "bobby";
         d.retype = "other";
       },
       kMsgLoginExists},
      {"passwords differ", [](LoginDialogModel& d) { d.retype = "other"; }, kMsgPasswordsDiffer},
      {"empty password accepted",
       [](LoginDialogModel& d) {
         d.password.clear();
         d.retype.clear();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Accepted cases add "newcomer" to the model; reloading from the database, where nothing was
    // saved, drops it so the next case does not fail on kMsgLoginExists.
    m_->Load();
    // Cleared so that Texts shows only this case's messages.
    f_.prompter.shown.clear();
    LoginDialogModel d = NewLogin("newcomer", "pw");
    c.setup(d);
    const bool ok = d.Ok();
    // Acceptance must match an empty expected message exactly, and a refusal must show exactly one
    // message.
    EXPECT_EQ(ok, c.message.empty());
    if (c.message.empty())
      EXPECT_TRUE(f_.prompter.shown.empty());
    else
      EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(c.message)});
  }
}

TEST_P(LoginManagerTest, TheDialogEnablesFieldsByItsChoices) {
  Open();
  LoginDialogModel d(*m_);
  EXPECT_TRUE(d.NameEnabled());
  EXPECT_FALSE(d.IpEnabled());
  EXPECT_FALSE(d.MacEnabled());
  EXPECT_FALSE(d.BrowseEnabled());
  EXPECT_TRUE(d.GuestEnabled());
  EXPECT_TRUE(d.allowstats);
  d.limit = LoginDialogModel::Limit::ByIp;
  EXPECT_TRUE(d.IpEnabled());
  d.bind = true;
  EXPECT_TRUE(d.BrowseEnabled());
  // A bound login cannot be a guest, so binding disables the guest box.
  EXPECT_FALSE(d.GuestEnabled());
  d.bind = false;
  EXPECT_TRUE(d.GuestEnabled());

  // An existing login: its record's values, the name and the guest box disabled, four spaces.
  m_->Select({RowOf("bobby")});
  LoginDialogModel e(*m_, m_->SelectedRecord());
  EXPECT_FALSE(e.NameEnabled());
  EXPECT_FALSE(e.GuestEnabled());
  // An existing login shows four spaces in place of its password; the test at the end shows that
  // Ok with four spaces keeps the stored digest.
  EXPECT_EQ(e.password, "    ");
  EXPECT_EQ(e.retype, "    ");
  // bobby's limitpcmode of 1 is read back as a MAC limit, and userid 2 as a bind to bob.
  EXPECT_EQ(e.limit, LoginDialogModel::Limit::ByMac);
  EXPECT_EQ(e.mac, "00AA11BB22CC");
  EXPECT_TRUE(e.bind);
  EXPECT_EQ(e.user_name, "bob");
  EXPECT_FALSE(e.allowstats);
  e.bind = false;
  // For an existing login the guest box stays disabled even after unbinding.
  EXPECT_FALSE(e.GuestEnabled());
}

TEST_P(LoginManagerTest, ThePickerAndTheDialogRefuseUsersThatHaveALogin) {
  Open();
  BrowseUserModel picker(*f_.ctx);
  picker.Load();
  Strings tree;
  for (const auto& g : picker.Groups()) {
    tree.push_back(g.name);
    for (const auto& u : g.users) tree.push_back("  " + u.name);
  }
  // Groups by name, then users by name within each; carol appears under both Hall and Office, each
  // with its own id.
  EXPECT_EQ(tree, (Strings{"Everybody", "  dave", "Hall", "  bob", "  carol", "Office", "  alice",
                           "  carol"}));
  // A group is no user.
  EXPECT_FALSE(picker.Ok(1, std::nullopt));
  EXPECT_FALSE(picker.Ok(std::nullopt, std::nullopt));
  // bob has a login in the database.
  EXPECT_FALSE(picker.Ok(1, 0));
  EXPECT_EQ(f_.prompter.Texts(),
            (Strings{std::string(kMsgPickUserNotGroup), std::string(kMsgPickUserNotGroup),
                     std::string(kMsgUserHasLogin)}));

  // Two users named carol: the one chosen in the tree is the one bound.
  auto hall_carol = picker.Ok(1, 1);
  ASSERT_TRUE(hall_carol);
  // Hall's carol is user 5 in group 82, not Office's user 3.
  EXPECT_EQ(hall_carol->user_id, 5);
  EXPECT_EQ(hall_carol->group_id, 82);

  LoginDialogModel first = NewLogin("c1", "x");
  first.bind = true;
  ASSERT_TRUE(first.TakeUser(*hall_carol));
  // The new bind lives only in the model until Save runs.
  ASSERT_TRUE(first.Ok());
  // The database does not know the new login yet: the picker lets carol through, the dialog not.
  f_.prompter.shown.clear();
  // The picker reads the database, which does not hold c1 yet, so it returns carol again.
  auto again = picker.Ok(1, 1);
  ASSERT_TRUE(again);
  LoginDialogModel second = NewLogin("c2", "x");
  second.bind = true;
  // TakeUser checks the model's unsaved records, finds c1 bound to carol, refuses and leaves
  // userid at 0.
  EXPECT_FALSE(second.TakeUser(*again));
  EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(kMsgUserBoundHere)});
  EXPECT_EQ(second.userid, 0);
}

TEST_P(LoginManagerTest, OkWritesEachStateAndTellsTheGatewayAfterASecond) {
  Open();
  // New, bound to dave, limited by address, guest unticked, with a non-ASCII password.
  LoginDialogModel n = NewLogin("neu", "Grüße-пароль");
  n.limit = LoginDialogModel::Limit::ByIp;
  n.ip = AddressField::Parse("10.0.0.4");
  n.bind = true;
  ASSERT_TRUE(n.TakeUser({4, 80, "dave"}));
  ASSERT_TRUE(n.Ok());
  // "bobby": bind and limit changed, password untouched.
  m_->Select({RowOf("bobby")});
  // The password field holds four spaces, so Ok leaves bobby's digest as it was.
  LoginDialogModel b(*m_, m_->SelectedRecord());
  b.bind = false;
  b.limit = LoginDialogModel::Limit::None;
  b.allowstats = true;
  ASSERT_TRUE(b.Ok());
  // "al": new password.
  m_->Select({RowOf("al")});
  LoginDialogModel a(*m_, m_->SelectedRecord());
  a.password = a.retype = "new-al";
  ASSERT_TRUE(a.Ok());
  // "visitor" removed.
  m_->Select({RowOf("visitor")});
  // The scripted Yes answers the removal prompt.
  f_.prompter.Script({PromptAnswer::Yes});
  ASSERT_TRUE(m_->Remove());
  EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(kMsgRemoveLogin)});
  EXPECT_EQ(Logins(), (Strings{"al", "bobby", "neu"}));

  // Logging each wait into the same list as the gateway calls shows that every update follows its
  // own wait.
  f_.pacer.on_wait = [&](milliseconds) { f_.calls.push_back("wait"); };
  m_->Save();
  // Records in order: the loaded al, visitor, bobby, then the new one.
  EXPECT_EQ(f_.calls, (Strings{"wait", "UpdateLogin al", "wait", "UpdateLogin ", "wait",
                               "UpdateLogin bobby", "wait", "UpdateLogin "}));
  EXPECT_EQ(f_.pacer.Elapsed(), milliseconds(4000));
  // bobby keeps its stored limitmac although its limit is now None, while limitpc drops to 0 and
  // userid to 0; visitor's row is gone.
  EXPECT_EQ(Table(), (std::vector<Strings>{
                         {"al", "1", "0", "1", "0", "10.0.0.1", "", "1", Digest("new-al")},
                         {"bobby", "0", "0", "0", "0", "", "00AA11BB22CC", "1", Digest("bob-pw")},
                         {"neu", "4", "0", "1", "0", "10.0.0.4", "", "1", Digest("Grüße-пароль")},
                     }));
}

TEST_P(LoginManagerTest, WithoutTheGatewayRowsAreWrittenAndNobodyIsTold) {
  Open(/*connected=*/false);
  for (const char* name : {"al", "bobby", "visitor"}) {
    m_->Select({RowOf(name)});
    f_.prompter.Script({PromptAnswer::Yes});
    ASSERT_TRUE(m_->Remove());
  }
  m_->Save();
  // Without a connection no gateway call is made, yet the three deletions are still written.
  EXPECT_TRUE(f_.calls.empty());
  EXPECT_TRUE(Table().empty());
  // Every written row still waits its second.
  EXPECT_EQ(f_.pacer.waits, std::vector<milliseconds>(3, milliseconds(1000)));
}

TEST_P(LoginManagerTest, CancelledAndShortLivedChangesWriteNothing) {
  Open();
  const auto before = Table();
  // Answering No to Remove keeps the login.
  m_->Select({RowOf("al")});
  f_.prompter.Script({PromptAnswer::No});
  // Answering No makes Remove return false and leaves all three rows.
  EXPECT_FALSE(m_->Remove());
  EXPECT_EQ(m_->Rows().size(), 3u);
  // A login made and removed in this opening is never written.
  ASSERT_TRUE(NewLogin("brief", "x").Ok());
  m_->Select({RowOf("brief")});
  f_.prompter.Script({PromptAnswer::Yes});
  ASSERT_TRUE(m_->Remove());
  m_->Save();
  EXPECT_TRUE(f_.calls.empty());
  EXPECT_EQ(Table(), before);
}

TEST_P(LoginManagerTest, ANewLoginEditedBeforeOkIsStillInserted) {
  Open();
  ASSERT_TRUE(NewLogin("fresh", "one").Ok());
  m_->Select({RowOf("fresh")});
  LoginDialogModel e(*m_, m_->SelectedRecord());
  e.allowstats = false;
  // Four spaces keep the password typed when it was made.
  ASSERT_TRUE(e.Ok());
  m_->Save();
  // One gateway call, for the new login; no wait shows up here because on_wait is not hooked in
  // this test.
  EXPECT_EQ(f_.calls, Strings{"UpdateLogin "});
  const auto rows =
      db::ReadRows(f_.session, "SELECT pwd, allowstats FROM logins WHERE login = 'fresh'", 2);
  // The digest is that of "one", typed when the login was made, and allowstats carries the edit.
  EXPECT_EQ(rows, (std::vector<Strings>{{Digest("one"), "0"}}));
}

TEST_P(LoginManagerTest, PasswordsCountTheirFirst253CharactersAndEmptyIsTheZeroDigest) {
  Open();
  const std::string base(253, 'p');
  // Only the first 253 characters count, so "tail" is dropped and the digest equals that of the
  // base.
  ASSERT_TRUE(NewLogin("long", base + "tail").Ok());
  // Two-byte characters: cut after 253 characters, not 253 bytes.
  std::string wide;
  // Each "ж" is two bytes in UTF-8, so 260 of them are 520 bytes, and the first 253 characters are
  // 506 bytes.
  for (int i = 0; i < 260; ++i) wide += "ж";
  ASSERT_TRUE(NewLogin("wide", wide).Ok());
  ASSERT_TRUE(NewLogin("empty", "").Ok());
  m_->Save();
  auto pwd = [&](const char* login) {
    return db::ReadRows(f_.session,
                        std::string("SELECT pwd FROM logins WHERE login = '") + login + "'", 1)
        .at(0)
        .at(0);
  };
  EXPECT_EQ(pwd("long"), Digest(base));
  EXPECT_EQ(pwd("wide"), Digest(wide.substr(0, 253 * 2)));
  // The empty password is stored as the digest of 256 '0' characters, and the next line checks the
  // same value through Digest.
  EXPECT_EQ(pwd("empty"), "5b85554da1606b2582ebe938a45dd3bd");
  EXPECT_EQ(pwd("empty"), Digest(std::string(256, '0')));
}

TEST_P(LoginManagerTest, AThousandRecordsLeaveNoRoom) {
  std::string sql = "INSERT INTO logins (login, pwd) VALUES ";
  // 997 rows plus the three seeded logins make 1000 records, the number at which a new login is
  // refused.
  for (int i = 0; i < 997; ++i) sql += (i ? ",('l" : "('l") + std::to_string(i) + "', '')";
  ASSERT_TRUE(f_.database.Run(sql));
  Open();
  EXPECT_EQ(m_->Records().size(), 1000u);
  EXPECT_FALSE(NewLogin("one-more", "x").Ok());
  EXPECT_EQ(f_.prompter.Texts(), Strings{std::string(kMsgNoLoginSpace)});
}

// QM_DB_BACKEND_NAME names each instance after its backend.
INSTANTIATE_TEST_SUITE_P(Db, LoginManagerTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::console
