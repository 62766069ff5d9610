// The running gateways as the console shows them, on SQLite and PostgreSQL: the rows of
// `servers`, the one the console is connected to, and a database that does not answer.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "qm/console/gateway_list.h"

namespace qm::console {
namespace {

using db::testing::AvailableBackends;
using db::testing::Backend;
using testing::ConsoleFixture;

// Each instance builds its own ConsoleFixture from the backend that INSTANTIATE_TEST_SUITE_P
// passes in, so every test starts from a fresh database.
class GatewayListTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Stops the test here if the fixture's database did not open, and prints that database's error.
  void SetUp() override { ASSERT_TRUE(f_.database.Error().empty()) << f_.database.Error(); }
  // The service is set to Running before Start only when gateway_here is true, so the context is
  // connected exactly then, and the assert checks that.
  void Start(bool gateway_here) {
    if (gateway_here) f_.service.state = ServiceState::Running;
    f_.Start();
    ASSERT_EQ(f_.ctx->Connected(), gateway_here);
  }
  ConsoleFixture f_{GetParam()};
};

// Rows are inserted north, east, south, but the summary and index 1 show them sorted by name. A
// row is marked "(connected)" only when the link is up and its host is this_host. When the link is
// up but no row matches, an extra line names the local gateway.
TEST_P(GatewayListTest, ListsEveryRunningGatewayAndMarksTheOneOfThisComputerWhenConnected) {
  ASSERT_TRUE(f_.database.Run(
      "INSERT INTO servers (server) VALUES ('gw-north'); INSERT INTO servers (server) VALUES "
      "('gw-east'); INSERT INTO servers (server) VALUES ('gw-south')"));
  struct Case {
    bool connected;
    std::string this_host;
    std::string summary;
  } const cases[] = {
      {true, "gw-north", "Running gateways: 3\ngw-east\ngw-north (connected)\ngw-south"},
      {false, "gw-north", "Running gateways: 3\ngw-east\ngw-north\ngw-south"},
      // The local gateway has no row (its database connection broke): it still answers.
      {true, "gw-west",
       "Running gateways: 3\ngw-east\ngw-north\ngw-south\nConnected to the gateway on gw-west"},
  };
  Start(true);
  // The link's state changes between cases without a restart, and each case gets a new model, so
  // no marks carry over from the case before.
  for (const Case& c : cases) {
    f_.link->SetConnected(c.connected);
    GatewayListModel m(*f_.ctx, c.this_host);
    ASSERT_TRUE(m.Load());
    ASSERT_EQ(m.Gateways().size(), 3u);
    EXPECT_EQ(m.Gateways()[1].host, "gw-north");
    EXPECT_EQ(m.Gateways()[1].connected, c.connected && c.this_host == "gw-north");
    EXPECT_EQ(m.Summary(), c.summary);
  }
}

// Duplicate rows are both listed, and only the first one matching this host gets the mark.
TEST_P(GatewayListTest, TwoGatewaysOnOneComputerShowTwiceAndTheLinkGoesToOne) {
  ASSERT_TRUE(f_.database.Run(
      "INSERT INTO servers (server) VALUES ('gw'); INSERT INTO servers (server) VALUES ('gw')"));
  Start(true);
  GatewayListModel m(*f_.ctx, "gw");
  ASSERT_TRUE(m.Load());
  EXPECT_EQ(m.Summary(), "Running gateways: 2\ngw (connected)\ngw");
}

// An empty table loads successfully and gives "No gateway is running". A session that does not
// answer makes Load fail and gives a different summary.
TEST_P(GatewayListTest, NoneRunningAndNoDatabaseAreToldApart) {
  Start(false);
  GatewayListModel m(*f_.ctx, "gw-north");
  ASSERT_TRUE(m.Load());
  EXPECT_TRUE(m.Gateways().empty());
  EXPECT_EQ(m.Summary(), "No gateway is running");
  ASSERT_TRUE(f_.database.Run("INSERT INTO servers (server) VALUES ('gw-north')"));
  // The row inserted just before the disconnect must not show up, which proves the failed Load
  // returned nothing it read.
  f_.session.Disconnect();
  EXPECT_FALSE(m.Load());
  EXPECT_TRUE(m.Gateways().empty());
  EXPECT_EQ(m.Summary(), "Running gateways: the database does not answer");
}

// One instance per available backend, named by QM_DB_BACKEND_NAME.
INSTANTIATE_TEST_SUITE_P(Db, GatewayListTest, ::testing::ValuesIn(AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::console
