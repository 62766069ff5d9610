/*
 * Tests that AllowList parses user names, numeric ids and @groups, rejects unknown entries without
 * widening access, and matches a caller by uid, primary group or supplementary group. Also checks
 * that ReadControlSettings supplies defaults, reads set values, and keeps the default with one
 * error for each invalid value.
 */
#include "qm/control/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "qm/settings.h"

namespace qm::control {
namespace {

TEST(AllowList, ParsesNamesNumbersAndGroups) {
  std::vector<std::string> errors;
  // Items are split on commas, spaces and tabs, empty items are skipped, numbers are taken as ids,
  // and names are expected to resolve to the system's ids, with nobody as 65534.
  const AllowList list = AllowList::Parse("root, 1234 @0\t@4242,,nobody", &errors);
  EXPECT_TRUE(errors.empty());
  // Users come out in input order.
  EXPECT_EQ(list.Users(), (std::vector<uid_t>{0, 1234, 65534}));
  EXPECT_EQ(list.Groups(), (std::vector<gid_t>{0, 4242}));
}

TEST(AllowList, UnknownNamesNarrowNeverWiden) {
  std::vector<std::string> errors;
  // Three errors: an unknown user, an unknown group, and a bare "@" with no group name.
  const AllowList list = AllowList::Parse("no-such-user-qm,@no-such-group-qm,@,root", &errors);
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_EQ(list.Users(), (std::vector<uid_t>{0}));
  EXPECT_TRUE(list.Groups().empty());
  // The rejected entries add nothing, so only root remains and uid 1000 is refused.
  EXPECT_FALSE(list.Allows(1000, 1000, {}));
  // An empty list admits nobody.
  EXPECT_FALSE(AllowList::Parse("").Allows(0, 0, {}));
}

TEST(AllowList, MatchesUidPrimaryOrSupplementaryGroup) {
  AllowList list;
  list.AddUser(0);
  list.AddGroup(4242);
  const gid_t extra[] = {10, 4242};
  const gid_t other[] = {10, 20};
  struct Case {
    uid_t uid;
    gid_t gid;
    std::span<const gid_t> groups;
    bool allowed;
  };
  const Case cases[] = {
      {0, 0, {}, true},           // listed user
      {1000, 4242, {}, true},     // listed primary group
      {1000, 1000, extra, true},  // listed supplementary group
      {1000, 1000, other, false}, {65534, 65534, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list.Allows(c.uid, c.gid, c.groups), c.allowed)
        << "uid " << c.uid << " gid " << c.gid;
  }
}

// Each test gets a fresh temporary directory, removed in TearDown, so settings files never carry
// over between tests.
class ControlSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qmctl-settings-XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place, so tmpl holds the created path afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/quellmark.reg";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST_F(ControlSettingsTest, DefaultsWhenMissing) {
  SettingsStore store(path_);
  store.Load();
  const ControlSettings s = ReadControlSettings(store);
  EXPECT_EQ(s.socket_path, "/run/quellmark/control.sock");
  EXPECT_EQ(s.allow, "root,@quellmark");
  EXPECT_EQ(s.agent_port, 0);
  EXPECT_EQ(s.agent_address, "0.0.0.0");
  EXPECT_TRUE(s.errors.empty());
}

TEST_F(ControlSettingsTest, ValuesAreReadAndBadOnesKeepTheirDefaults) {
  {
    // The writer lives in its own scope so it is gone before the store loads the file.
    SettingsStore w(path_);
    ASSERT_TRUE(w.SetText("", "controlsocket", "/run/qm-test/ctl.sock"));  // any letter case
    ASSERT_TRUE(w.SetText("", "ControlAllow", "@portal"));
    ASSERT_TRUE(w.SetText("", "AgentPort", "7010"));
    ASSERT_TRUE(w.SetText("", "AgentAddress", "192.0.2.1"));
  }
  SettingsStore store(path_);
  ASSERT_TRUE(store.Load());
  ControlSettings s = ReadControlSettings(store);
  EXPECT_EQ(s.socket_path, "/run/qm-test/ctl.sock");
  EXPECT_EQ(s.allow, "@portal");
  EXPECT_EQ(s.agent_port, 7010);
  EXPECT_EQ(s.agent_address, "192.0.2.1");
  EXPECT_TRUE(s.errors.empty());

  {
    SettingsStore w(path_);
    // A relative socket path, a port above 65535 and a host name instead of an address each give
    // one error and leave the default in place.
    ASSERT_TRUE(w.SetText("", "ControlSocket", "relative/ctl.sock"));
    ASSERT_TRUE(w.SetText("", "AgentPort", "70000"));
    ASSERT_TRUE(w.SetText("", "AgentAddress", "gateway.local"));
  }
  // The same store reloads the rewritten file, so earlier values do not stick.
  ASSERT_TRUE(store.Load());
  s = ReadControlSettings(store);
  EXPECT_EQ(s.socket_path, "/run/quellmark/control.sock");
  EXPECT_EQ(s.agent_port, 0);
  EXPECT_EQ(s.agent_address, "0.0.0.0");
  EXPECT_EQ(s.errors.size(), 3u);
}

}  // namespace
}  // namespace qm::control
