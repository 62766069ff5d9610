// The batches against the real kernel, in a network namespace of the test's own (root only).
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "batch_parse.h"
#include "qm/netfence/nft/enforcer.h"

namespace qm::netfence::nft {
namespace {

// Packs four octets, highest first; for example, Ip(10, 199, 0, 11) gives 0x0AC7000B.
constexpr Ipv4 Ip(int a, int b, int c, int d) {
  return (static_cast<Ipv4>(a) << 24) | (static_cast<Ipv4>(b) << 16) | (static_cast<Ipv4>(c) << 8) |
         static_cast<Ipv4>(d);
}

// Runs `body` on a thread that has a fresh, empty network namespace of its own; the namespace
// goes away with the thread. Returns a reason when that cannot be done here.
std::string InPrivateNetns(const std::function<void()>& body) {
  // Making a network namespace needs root. The returned reason makes the test skip rather than
  // fail.
  if (::geteuid() != 0) return "needs root";
  std::string why;
  // unshare moves only the calling thread into the new namespace. Running the body on its own
  // thread leaves the rest of the test process where it was.
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = "cannot make a network namespace";
      return;
    }
    body();
  });
  // why is written on the worker thread and read only after join, so it needs no lock.
  t.join();
  return why;
}

std::string List(LibNftRunner& r, const std::string& what) {
  std::string out, err;
  // A failed query is recorded as a test failure, but whatever output exists is still returned.
  EXPECT_TRUE(r.Query("list " + what, out, err)) << err;
  return out;
}

TEST(KernelBatch, EveryCombinationOfSettingsLoads) {
  std::string why = InPrivateNetns([] {
    LibNftRunner r;
    ASSERT_TRUE(r.ok());
    // The four bits of mask pick hold_unknown, hold_by_mac, drop_ipv6 (which also empties
    // free_ports) and whether the portal shares the responder's port. All 16 combinations are
    // therefore loaded.
    for (int mask = 0; mask < 16; ++mask) {
      Params p;
      p.lan_interface = "lan0";
      p.responder_port = 8081;
      p.portal_port = (mask & 8) ? 8081 : 8080;
      p.hold_unknown = mask & 1;
      p.hold_by_mac = mask & 2;
      p.drop_ipv6 = mask & 4;
      // The two local ranges overlap and the excluded address appears twice, so the batch has to
      // load with overlapping and duplicate input.
      p.local = {{Ip(10, 199, 0, 0), Ip(10, 199, 0, 255)},
                 {Ip(10, 199, 0, 128), Ip(10, 199, 1, 3)}};
      p.excluded = {Ip(10, 199, 0, 250), Ip(10, 199, 0, 250)};
      p.free_ports =
          (mask & 4) ? std::vector<PortRange>{} : std::vector<PortRange>{{0, 79}, {81, 65535}};
      StationMap st;
      for (int i = 0; i < 1000; ++i)
        st[Ip(10, 199, i / 250, i % 250 + 1)] = {
            static_cast<StationSet>(i % kStationSets),
            Mac{2, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)},
            i % 3 ? std::vector<uint16_t>{} : std::vector<uint16_t>{22, 8080}};
      std::string err;
      ASSERT_TRUE(r.Run(FullBatch(p, st), err)) << "settings " << mask << ": " << err;
      // Loading twice replaces rather than fails or doubles.
      ASSERT_TRUE(r.Run(FullBatch(p, st), err)) << err;
    }
    std::string err;
    // Default Params are enough for teardown because every combination above kept the default
    // table name.
    ASSERT_TRUE(r.Run(TeardownBatch(Params{}), err)) << err;
    // The second teardown runs against a table that no longer exists.
    ASSERT_TRUE(r.Run(TeardownBatch(Params{}), err)) << "teardown of an absent table: " << err;
    EXPECT_EQ(List(r, "ruleset"), "");
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

TEST(KernelBatch, EnforcerKeepsKernelSetsInStepAndRepairsAFlush) {
  std::string why = InPrivateNetns([] {
    Params p;
    p.lan_interface = "lan0";
    p.responder_port = 8081;
    p.portal_port = 8080;
    p.hold_by_mac = true;
    auto runner = std::make_unique<LibNftRunner>();
    LibNftRunner& probe = *runner;
    // probe refers to the runner now owned by e, so the test queries the same kernel state e
    // writes to.
    Enforcer e(p, std::move(runner));
    const Ipv4 a = Ip(10, 199, 0, 11), b = Ip(10, 199, 0, 12);
    ASSERT_TRUE(e.Start({{a, {StationSet::Passing, Mac{2, 0, 0, 0, 0, 0x11}, {22}}}}));
    ASSERT_TRUE(e.Apply(a, {StationSet::Blocked, Mac{2, 0, 0, 0, 0, 0x11}, {22, 25}}));
    ASSERT_TRUE(e.Apply(b, {StationSet::MustLogOn, {}, {}}));
    EXPECT_NE(List(probe, "set inet quellmark blocked").find("10.199.0.11"), std::string::npos);
    EXPECT_EQ(List(probe, "set inet quellmark passing").find("10.199.0.11"), std::string::npos);
    EXPECT_NE(List(probe, "set inet quellmark heldmac").find("02:00:00:00:00:11"),
              std::string::npos);
    EXPECT_NE(List(probe, "set inet quellmark portblock").find("10.199.0.11 . 25"),
              std::string::npos);
    EXPECT_NE(List(probe, "set inet quellmark logon").find("10.199.0.12"), std::string::npos);

    // Someone wipes the ruleset: the next change notices and rebuilds everything.
    std::string out, err;
    // The flush removes the whole table, so the next element delta cannot load.
    ASSERT_TRUE(probe.Query("flush ruleset", out, err)) << err;
    // The refused delta leads to a full rebuild holding a in blocked and b in loggedon, which
    // counts as one rebuild.
    ASSERT_TRUE(e.Apply(b, {StationSet::LoggedOn, {}, {}}));
    EXPECT_EQ(e.rebuilds(), 1);
    EXPECT_NE(List(probe, "set inet quellmark blocked").find("10.199.0.11"), std::string::npos);
    EXPECT_NE(List(probe, "set inet quellmark loggedon").find("10.199.0.12"), std::string::npos);

    ASSERT_TRUE(e.Stop());
    EXPECT_EQ(List(probe, "ruleset"), "");
  });
  if (!why.empty()) GTEST_SKIP() << why;
}

}  // namespace
}  // namespace qm::netfence::nft
