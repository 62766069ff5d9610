/*
 * Drives the Enforcer through a fake batch runner that records every batch and can refuse some of
 * them. The tests check which batches are sent: a full table on Start, element-only differences on
 * Apply, Remove and Replace, a full rebuild after a refused change, and a table teardown on Stop.
 * The fixture keeps a raw pointer to the runner after handing ownership to the Enforcer. Tests
 * read the recorded batches through that pointer while the Enforcer uses the same object.
 */
#include "qm/netfence/nft/enforcer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "batch_parse.h"

namespace qm::netfence::nft {
namespace {

using testing::ParseElementOps;

// Records batches; refuses the next `refuse` of them.
class FakeRunner : public BatchRunner {
 public:
  // Records each batch before deciding whether to refuse it, so refused batches are counted too.
  // After Start, one refused delta plus its rebuild therefore makes three recorded batches.
  bool Run(const std::string& batch, std::string& error) override {
    batches.push_back(batch);
    if (refuse > 0) {
      --refuse;
      error = "Error: Could not process rule: No such file or directory";
      return false;
    }
    return true;
  }
  std::vector<std::string> batches;
  int refuse = 0;
};

constexpr Ipv4 kSta1 = 0x0AC7000B;  // 10.199.0.11
constexpr Ipv4 kSta2 = 0x0AC7000C;  // 10.199.0.12

// Only a full batch opens the table definition with a brace. Element deltas name the table without
// one.
bool IsFull(const std::string& b) {
  return b.find("table inet quellmark {") != std::string::npos;
}

class EnforcerTest : public ::testing::Test {
 protected:
  EnforcerTest() {
    auto r = std::make_unique<FakeRunner>();
    // The pointer stays valid because the Enforcer, which now owns the runner, lives as long as
    // the fixture.
    runner = r.get();
    Params p;
    p.lan_interface = "lan0";
    p.responder_port = 8081;
    p.portal_port = 8080;
    enforcer = std::make_unique<Enforcer>(p, std::move(r));
  }
  FakeRunner* runner;
  std::unique_ptr<Enforcer> enforcer;
};

TEST_F(EnforcerTest, StartsWholeThenSendsOnlyDifferences) {
  ASSERT_TRUE(enforcer->Start({{kSta1, {StationSet::Passing, {}, {}}}}));
  ASSERT_EQ(runner->batches.size(), 1u);
  EXPECT_TRUE(IsFull(runner->batches[0]));

  ASSERT_TRUE(enforcer->Apply(kSta1, {StationSet::Blocked, {}, {}}));
  ASSERT_EQ(runner->batches.size(), 2u);
  EXPECT_EQ(ParseElementOps(runner->batches[1]),
            (testing::ElementOps{{{"delete", "passing"}, {"10.199.0.11"}},
                                 {{"add", "blocked"}, {"10.199.0.11"}}}));

  // The same standing again costs the kernel nothing.
  ASSERT_TRUE(enforcer->Apply(kSta1, {StationSet::Blocked, {}, {}}));
  // Still two batches: applying an unchanged standing sends nothing.
  EXPECT_EQ(runner->batches.size(), 2u);

  // Ports are kept sorted and unique whatever order they come in.
  ASSERT_TRUE(enforcer->Apply(kSta2, {StationSet::Passing, {}, {25, 22, 25}}));
  // The input {25, 22, 25} is stored as {22, 25}.
  EXPECT_EQ(enforcer->stations().at(kSta2).ports, (std::vector<uint16_t>{22, 25}));

  ASSERT_TRUE(enforcer->Stop());
  // Teardown adds the table and then deletes it, so the pair succeeds whether or not the table is
  // still there.
  EXPECT_EQ(runner->batches.back(), "add table inet quellmark\ndelete table inet quellmark\n");
  EXPECT_FALSE(enforcer->running());
}

TEST_F(EnforcerTest, RefusedChangeIsRepairedByARebuildThatIncludesIt) {
  ASSERT_TRUE(enforcer->Start({{kSta1, {StationSet::Passing, {}, {}}}}));
  // Only the next batch, the delta, is refused; the rebuild that follows it is accepted.
  runner->refuse = 1;  // e.g. someone flushed the ruleset
  ASSERT_TRUE(enforcer->Apply(kSta1, {StationSet::Blocked, {}, {}}));
  // Start, the refused delta and the full rebuild make three batches. The rebuild already holds
  // kSta1 in its new set.
  ASSERT_EQ(runner->batches.size(), 3u);
  EXPECT_TRUE(IsFull(runner->batches[2]));
  EXPECT_NE(runner->batches[2].find("set blocked { type ipv4_addr; elements = { 10.199.0.11 } }"),
            std::string::npos);
  EXPECT_EQ(enforcer->rebuilds(), 1);
}

TEST_F(EnforcerTest, FailedRebuildIsReportedAndRetriedAtTheNextChange) {
  ASSERT_TRUE(enforcer->Start({}));
  // With both the delta and the rebuild refused, Apply returns the runner's error text. The
  // station change is still kept, as the next rebuild shows.
  runner->refuse = 2;  // the change and its rebuild
  const Status s = enforcer->Apply(kSta1, {StationSet::MustLogOn, {}, {}});
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.error.find("No such file"), std::string::npos) << s.error;
  // Next change: straight to a full rebuild, holding both stations.
  ASSERT_TRUE(enforcer->Apply(kSta2, {StationSet::Passing, {}, {}}));
  const std::string& last = runner->batches.back();
  EXPECT_TRUE(IsFull(last));
  EXPECT_NE(last.find("10.199.0.11"), std::string::npos);
  EXPECT_NE(last.find("10.199.0.12"), std::string::npos);
}

TEST_F(EnforcerTest, ChangesBeforeStartAreKeptForIt) {
  // Before Start, Apply only updates the station map and sends nothing.
  ASSERT_TRUE(enforcer->Apply(kSta1, {StationSet::Blocked, {}, {}}));
  EXPECT_TRUE(runner->batches.empty());
  ASSERT_TRUE(enforcer->Remove(std::vector<Ipv4>{kSta1}));
  EXPECT_TRUE(enforcer->stations().empty());
}

TEST_F(EnforcerTest, RemoveAndReplaceSendDifferencesOnly) {
  ASSERT_TRUE(enforcer->Start(
      {{kSta1, {StationSet::Passing, {}, {22}}}, {kSta2, {StationSet::Blocked, {}, {}}}}));
  ASSERT_TRUE(enforcer->Remove(std::vector<Ipv4>{kSta1}));
  EXPECT_EQ(ParseElementOps(runner->batches.back()),
            (testing::ElementOps{{{"delete", "passing"}, {"10.199.0.11"}},
                                 {{"delete", "portblock"}, {"10.199.0.11 . 22"}}}));
  ASSERT_TRUE(enforcer->Replace({{kSta2, {StationSet::Passing, {}, {}}}}));
  EXPECT_EQ(ParseElementOps(runner->batches.back()),
            (testing::ElementOps{{{"delete", "blocked"}, {"10.199.0.12"}},
                                 {{"add", "passing"}, {"10.199.0.12"}}}));
}

TEST_F(EnforcerTest, BadParametersAreRefusedBeforeTheKernelSeesThem) {
  Params p = enforcer->params();
  // A name holding quotes and a semicolon would break out of the quoted interface in the rule
  // text, and Reconfigure returns false for it.
  p.lan_interface = "eth0\"; flush ruleset; \"";
  EXPECT_FALSE(enforcer->Reconfigure(p));
  ASSERT_TRUE(enforcer->Start({}));
  // A renamed table: the old one goes, the new one is built.
  p = enforcer->params();
  p.table = "other";
  ASSERT_TRUE(enforcer->Reconfigure(p));
  const auto& b = runner->batches;
  ASSERT_GE(b.size(), 3u);
  // After the rename, the second-to-last batch tears down the old table and the last one builds
  // the new table.
  EXPECT_EQ(b[b.size() - 2], "add table inet quellmark\ndelete table inet quellmark\n");
  EXPECT_NE(b.back().find("table inet other {"), std::string::npos);
}

}  // namespace
}  // namespace qm::netfence::nft
