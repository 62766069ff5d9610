#include "qm/gw/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "qm/db/testdb.h"
#include "qm/netfence/memory.h"
#include "qm/testing/thread_faults.h"

namespace qm::gw {
namespace {

using db::testing::Backend;
using db::testing::TestDatabase;
using namespace std::chrono_literals;

// Gives one answer per query, in query order, each holding the queried address and no name.
class NoNames : public NameResolver {
 public:
  std::vector<StationNameAnswer> Resolve(const std::vector<NameQuery>& queries) override {
    std::vector<StationNameAnswer> out;
    for (const auto& q : queries) out.push_back({q.address, std::nullopt});
    return out;
  }
};

// Tells the test whether the driver is started and its adapter open (the nftables table and
// its rules exist exactly then on a real gateway).
class DriverProbe : public netfence::EnforcementBackend {
 public:
  DriverProbe(std::atomic<bool>* lib, std::atomic<bool>* adapter) : lib_(lib), adapter_(adapter) {}
  // Assigning true and returning it means the probe never refuses the start or the adapter
  // opening.
  bool OnStart(const netfence::DriverState&) override { return *lib_ = true; }
  void OnStop(const netfence::DriverState&) override { *lib_ = false; }
  bool OnAdapterOpened(const netfence::DriverState&) override { return *adapter_ = true; }
  void OnAdapterClosed(const netfence::DriverState&) override { *adapter_ = false; }

 private:
  std::atomic<bool>* lib_;
  std::atomic<bool>* adapter_;
};

// Each entry of /proc/self/task is one thread of this process, so equal counts before and after
// show that the engine left no thread running.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// An IPv4 frame of `size` bytes between a station of 192.168.0.0/24 and an outside server.
std::vector<uint8_t> Frame(uint8_t station, bool outbound, size_t size) {
  std::vector<uint8_t> f(size, 0);
  const uint8_t station_mac[6] = {0x02, 0, 0, 0, 0, station};
  const uint8_t router_mac[6] = {0x02, 0xaa, 0, 0, 0, 1};
  // An outbound frame goes from the station to the router, so the router's MAC is its destination;
  // an inbound frame swaps both the MACs and the addresses.
  std::copy_n(outbound ? router_mac : station_mac, 6, f.begin());
  std::copy_n(outbound ? station_mac : router_mac, 6, f.begin() + 6);
  // Bytes 12 and 13 hold EtherType 0x0800 (IPv4); 0x45 at byte 14 opens an IPv4 header of five
  // 32-bit words, which puts the source address at byte 26 and the destination at byte 30.
  f[12] = 0x08;
  f[14] = 0x45;
  const uint8_t local[4] = {192, 168, 0, station};
  const uint8_t remote[4] = {10, 9, 8, 7};
  std::copy_n(outbound ? local : remote, 4, f.begin() + 26);
  std::copy_n(outbound ? remote : local, 4, f.begin() + 30);
  return f;
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // A last check at the deadline keeps a condition that turned true during the final sleep from
  // counting as a failure.
  return pred();
}

class EngineTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Error().empty()) << db_.Error();
    char templ[] = "/tmp/qmeng-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    setenv("QUELLMARK_ETC", dir_.c_str(), 1);
    settings_ = std::make_unique<SettingsStore>(dir_ + "/q.reg");
    settings_->SetText("", "bill dsn", db_.ConnectionString());
    settings_->SetText("", "NIC", "mem0");
    settings_->SetText("", "timer", "1");
    settings_->SetBinary("localip", "net0", 0xC0A80000);
    settings_->SetBinary("localip", "mask0", 0xFFFFFF00);
    settings_->Load();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<Engine> MakeEngine() {
    EngineOptions options;
    options.settle = 0ms;
    options.control_server = false;
    options.raise_capture_priority = false;
    options.names = std::make_shared<NoNames>();
    // The factory runs only when the engine reaches its driver, so driver_ stays null when the
    // start fails earlier; each call applies open_fails_ and attaches a new probe to the same two
    // flags.
    return std::make_unique<Engine>(
        *settings_, events_, SystemClock::Instance(),
        [this](const GatewayConfig&, RequestedUrlSink) {
          auto d = std::make_unique<netfence::MemoryDriver>();
          d->capture().SetOpenFails(open_fails_);
          d->AddEnforcement(std::make_unique<DriverProbe>(&lib_running_, &adapter_open_));
          driver_ = d.get();
          return d;
        },
        options);
  }
  // Uses its own session with errors sent nowhere, and gives the first column as text, or "?" when
  // it cannot connect.
  std::string Scalar(const std::string& sql) {
    db::DbSession s;
    s.SetErrorSink(nullptr, nullptr);
    if (!s.Connect(db_.ConnectionString(), "", "")) return "?";
    s.Execute(sql, db::FetchAll);
    return s.ColumnText(1);
  }

  TestDatabase db_{GetParam()};
  std::string dir_;
  std::unique_ptr<SettingsStore> settings_;
  MemoryEventLog events_;
  netfence::MemoryDriver* driver_ = nullptr;
  bool open_fails_ = false;
  std::atomic<bool> lib_running_{false};
  std::atomic<bool> adapter_open_{false};
};

// The start must fail with the adapter event before it makes any thread, and stopping afterwards
// must leave no servers row.
TEST_P(EngineTest, AdapterThatCannotBeOpenedStartsNoThread) {
  open_fails_ = true;
  const size_t before = ThreadCount();
  auto engine = MakeEngine();
  EXPECT_FALSE(engine->Start());
  EXPECT_TRUE(events_.Has(kEventAdapterOpen));
  EXPECT_EQ(ThreadCount(), before);
  engine->Stop();
  EXPECT_EQ(Scalar("SELECT count(*) FROM servers"), "0");
}

TEST_P(EngineTest, InvalidStationRowRefusesTheStart) {
  ASSERT_TRUE(
      db_.Run("INSERT INTO users (user_id, ip_addr, mac_addr) VALUES (5, '192.168.0.9', '')"));
  auto engine = MakeEngine();
  EXPECT_FALSE(engine->Start());
  EXPECT_TRUE(events_.Has(kEventConfigLoad));
  EXPECT_EQ(driver_, nullptr);  // nothing after the load was started
}

TEST_P(EngineTest, CountsRegistersAndWritesEverythingBeforeItStops) {
  const size_t before = ThreadCount();
  auto engine = MakeEngine();
  ASSERT_TRUE(engine->Start());
  EXPECT_EQ(Scalar("SELECT count(*) FROM servers"), "1");
  driver_->capture().Inject(Frame(10, true, 100));  // takes a slot, not counted
  ASSERT_TRUE(WaitUntil([&] {
    TableLock lk(engine->tables().Lock());
    return engine->tables().users[0].user_id > 0;
  })) << "the station was not registered";
  // Ten outbound frames of 1000 bytes and four inbound frames of 1500 bytes give 10000 bytes sent
  // and 6000 bytes received.
  for (int i = 0; i < 10; ++i) driver_->capture().Inject(Frame(10, true, 1000));
  for (int i = 0; i < 4; ++i) driver_->capture().Inject(Frame(10, false, 1500));
  ASSERT_TRUE(WaitUntil([&] { return driver_->capture().Pending() == 0; }));
  // Let the packet thread take the last frames, then stop: the last pass writes them.
  std::this_thread::sleep_for(200ms);
  engine->Stop();
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(Scalar("SELECT count(*) FROM servers"), "0");
  EXPECT_EQ(Scalar("SELECT group_id FROM users WHERE ip_addr = '192.168.0.10'"), "80");
  const double sent = std::stod(Scalar("SELECT senddata FROM traffic_use WHERE period = 0"));
  const double received = std::stod(Scalar("SELECT data FROM traffic_use WHERE period = 0"));
  // senddata and data count in units of 1048576 bytes, so 10000 bytes are stored as 10000 /
  // 1048576 and multiplying gives the bytes back.
  EXPECT_NEAR(sent * 1048576, 10000, 0.01);
  EXPECT_NEAR(received * 1048576, 6000, 0.01);
}

TEST_P(EngineTest, AThreadThatCannotBeMadeFailsTheStartAndIsUndone) {
  const size_t before = ThreadCount();
  std::set<std::string> told;  // what the failed starts logged
  bool started = false;
  // Creation number 1, 2, 3, ... of the start fails, until the start makes no more threads.
  for (int nth = 1; nth <= 20 && !started; ++nth) {
    // Capped at 20 attempts; once nth exceeds the number of threads the start makes, nothing
    // fails, started becomes true and the loop ends.
    SCOPED_TRACE("thread " + std::to_string(nth) + " of the start cannot be made");
    events_.Clear();
    auto engine = MakeEngine();
    {
      // Failures are armed only while Start runs, so the Stop below always runs without them.
      qm::testing::ThreadCreationFailures fail(nth);
      started = engine->Start();  // an exception here ends the test
    }
    if (!started) {
      const auto entries = events_.Entries();
      ASSERT_FALSE(entries.empty()) << "a failed start that says nothing";
      // An entry with an event id is kept in its formatted form and any other entry as its text;
      // the list below is matched as substrings of these.
      for (const auto& e : entries) told.insert(e.id != 0 ? FormatEventId(e.id) : e.text);
    }
    // Even after a failed start, Stop must leave the driver stopped and its adapter closed.
    engine->Stop();
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_FALSE(lib_running_.load());
    EXPECT_FALSE(adapter_open_.load());
    EXPECT_EQ(Scalar("SELECT count(*) FROM servers"), "0");
  }
  EXPECT_TRUE(started);
  // Each of the engine's threads was once the one that could not be made.
  for (const char* thread :
       {"0xC0000008", "0xC0000009", "accounting", "schedule", "sites", "slot timer"}) {
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const std::string& t) {
      return t.find(thread) != t.npos;
    })) << thread;
  }
}

// With no auth port set, the single redirect page and the driver's settings must both fall back to
// port 8080.
TEST_P(EngineTest, WithoutAuthPortTheRedirectAndTheRulesNameThePortalsPort) {
  auto engine = MakeEngine();
  ASSERT_TRUE(engine->Start());
  const auto redirects = driver_->recorder().Announcements(netfence::kRedirectElement);
  ASSERT_EQ(redirects.size(), 1u);
  const netfence::ResponseEntry r = redirects[0].Response();
  const std::string page(r.text, static_cast<size_t>(r.length));
  EXPECT_NE(page.find("window.location.href='http://192.168.0.1:8080'"), std::string::npos) << page;
  uint16_t port = 0;
  driver_->WithState([&](const netfence::DriverState& s) { port = s.settings.auth_port; });
  EXPECT_EQ(port, 8080);  // the port the portal listens on without the value
  engine->Stop();
}

// One instance for each backend the build provides, each named by QM_DB_BACKEND_NAME.
INSTANTIATE_TEST_SUITE_P(Db, EngineTest, ::testing::ValuesIn(db::testing::AvailableBackends()),
                         QM_DB_BACKEND_NAME);

}  // namespace
}  // namespace qm::gw
