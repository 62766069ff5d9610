#include "qm/net/names.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace qm::net {
namespace {

// A look-up that never answers until the test lets it go: stands for a resolver whose server does
// not answer.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lk(mu);
    ++waiting;
    cv.wait(lk, [&] { return open; });
  }
  size_t Waiting() {
    std::lock_guard lk(mu);
    return waiting;
  }
  size_t waiting = 0;
};

void WaitForBackground() {
  for (int i = 0; i < 500 && ReverseLookupsInFlight() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ReverseName, LoopbackResolvesFromTheHostsFile) {
  const auto name = SystemReverseLookup(0x7F000001);
  ASSERT_TRUE(name);  // every Debian system lists 127.0.0.1
  EXPECT_EQ(ReverseName("127.0.0.1"), *name);
}

TEST(ReverseName, AddressTextWhenThereIsNoName) {
  ReverseNameOptions o;
  o.lookup = [](uint32_t a) -> std::optional<std::string> {
    if (a == 0x0A000001) return "wks1.office.lan";
    if (a == 0x0A000003) return std::string();  // an empty answer is no answer
    return std::nullopt;
  };
  EXPECT_EQ(ReverseNames({"10.0.0.1", "10.0.0.2", "10.0.0.3", "", "10.0.0.999", "host"}, o),
            (std::vector<std::string>{"wks1.office.lan", "10.0.0.2", "10.0.0.3", "", "10.0.0.999",
                                      "host"}));
}

TEST(ReverseName, ALookupThatHangsIsAbandonedAtTheTimeOut) {
  auto gate = std::make_shared<Gate>();
  ReverseNameOptions o;
  o.timeout = std::chrono::milliseconds(1000);
  o.max_parallel = 2;
  o.lookup = [gate](uint32_t a) -> std::optional<std::string> {
    if (a == 0x0A000002) gate->Wait();
    return "host" + std::to_string(a & 0xFF);
  };
  auto names = ReverseNames({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, o);
  // The hanging look-up holds one worker; the other answers the rest.
  EXPECT_EQ(names, (std::vector<std::string>{"host1", "10.0.0.2", "host3", "host4"}));
  gate->Open();
  WaitForBackground();
  EXPECT_EQ(ReverseLookupsInFlight(), 0u);
}

TEST(ReverseName, BackgroundLookupsAreCapped) {
  auto gate = std::make_shared<Gate>();
  ReverseNameOptions o;
  o.timeout = std::chrono::milliseconds(2000);
  o.max_parallel = 100;
  o.lookup = [gate](uint32_t) -> std::optional<std::string> {
    gate->Wait();
    return "late";
  };
  std::vector<std::string> many;
  for (int i = 1; i <= 100; ++i) many.push_back("10.0.1." + std::to_string(i));
  auto first = ReverseNames(many, o);
  EXPECT_EQ(first, many);
  // The time-out is long enough for every worker to take an address (a slow, sanitised build
  // included): all 64 are held at the gate.
  const size_t held = ReverseLookupsInFlight();
  EXPECT_EQ(held, gate->Waiting());
  EXPECT_GT(held, 0u);
  EXPECT_LE(held, 64u);
  // With every worker still held, further calls answer at once with the address texts.
  EXPECT_EQ(ReverseName("10.0.2.1", o), "10.0.2.1");
  EXPECT_EQ(ReverseLookupsInFlight(), held);
  gate->Open();
  WaitForBackground();
  EXPECT_EQ(ReverseLookupsInFlight(), 0u);
}

}  // namespace
}  // namespace qm::net
