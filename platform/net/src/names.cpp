/*
 * Resolves IPv4 addresses to host names on detached worker threads so that the caller waits no
 * longer than its time-out. ReverseNames parses the addresses and puts the valid ones into a
 * shared Batch. It starts up to max_parallel workers, each taking the next unclaimed address, then
 * waits on the batch's condition variable until all are finished or the deadline passes. A
 * process-wide counter of running workers bounds how many look-ups can be left behind.
 */
#include "qm/net/names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace qm::net {
namespace {

// Look-ups may be left running past their caller's time-out; this caps how many threads a
// resolver that never answers can tie up.
constexpr size_t kMaxInFlight = 64;
// Counts a worker from the moment ReverseNames reserves its slot until the worker returns;
// ReverseLookupsInFlight reads it.
std::atomic<size_t> g_in_flight{0};

bool ParseIPv4(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 15) return false;
  char buffer[16] = {};
  std::memcpy(buffer, text.data(), text.size());
  in_addr a{};
  if (inet_pton(AF_INET, buffer, &a) != 1) return false;
  *value = ntohl(a.s_addr);
  return true;
}

// Shared by the caller and its workers; whoever finishes last frees it.
struct Batch {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint32_t> addresses;
  std::vector<std::optional<std::string>> answers;
  std::vector<bool> finished;
  size_t next = 0;     // next address to take
  size_t pending = 0;  // addresses not finished
  // Set by the caller when it stops waiting; a worker still inside a look-up stores its answer,
  // which nobody reads, and leaves at its next check.
  bool abandoned = false;
  ReverseLookupFn lookup;
};

// Takes indices under the lock but runs the look-up unlocked, so a slow resolver never holds up
// the caller or other workers; the in-flight slot is given back only on return.
void Worker(std::shared_ptr<Batch> batch) {
  while (true) {
    size_t i;
    uint32_t address;
    {
      std::lock_guard lk(batch->mu);
      if (batch->abandoned || batch->next >= batch->addresses.size()) break;
      i = batch->next++;
      address = batch->addresses[i];
    }
    std::optional<std::string> name = batch->lookup(address);
    {
      std::lock_guard lk(batch->mu);
      batch->answers[i] = std::move(name);
      batch->finished[i] = true;
      --batch->pending;
    }
    batch->cv.notify_all();
  }
  g_in_flight.fetch_sub(1);
}

}  // namespace

std::optional<std::string> SystemReverseLookup(uint32_t address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  char host[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) != 0) {
    return std::nullopt;
  }
  return std::string(host);
}

size_t ReverseLookupsInFlight() {
  return g_in_flight.load();
}

std::vector<std::string> ReverseNames(const std::vector<std::string>& addresses,
                                      const ReverseNameOptions& options) {
  std::vector<std::string> result(addresses.begin(), addresses.end());
  auto batch = std::make_shared<Batch>();
  batch->lookup = options.lookup ? options.lookup : ReverseLookupFn(SystemReverseLookup);
  std::vector<size_t> origin;  // result index of each batch entry
  for (size_t i = 0; i < addresses.size(); ++i) {
    uint32_t value = 0;
    if (!ParseIPv4(addresses[i], &value)) continue;
    batch->addresses.push_back(value);
    origin.push_back(i);
  }
  if (batch->addresses.empty()) return result;
  batch->answers.resize(batch->addresses.size());
  batch->finished.assign(batch->addresses.size(), false);
  batch->pending = batch->addresses.size();

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // At least one worker and no more than there are addresses: max_parallel 0 with 5 addresses
  // gives 1, and 16 with 3 gives 3.
  const size_t wanted =
      std::min(std::max<size_t>(options.max_parallel, 1), batch->addresses.size());
  size_t started = 0;
  for (; started < wanted; ++started) {
    size_t now = g_in_flight.load();
    bool taken = false;
    while (now < kMaxInFlight && !taken) taken = g_in_flight.compare_exchange_weak(now, now + 1);
    if (!taken) break;
    try {
      std::thread(Worker, batch).detach();
    } catch (const std::system_error&) {
      g_in_flight.fetch_sub(1);
      break;
    }
  }

  std::unique_lock lk(batch->mu);
  // With no worker started nothing can finish, so every address is answered with its text at once.
  if (started > 0) {
    batch->cv.wait_until(lk, deadline, [&] { return batch->pending == 0; });
  }
  batch->abandoned = true;  // workers take no further address
  for (size_t k = 0; k < batch->addresses.size(); ++k) {
    // Only finished entries are read, and an empty name counts as no name.
    if (batch->finished[k] && batch->answers[k] && !batch->answers[k]->empty())
      result[origin[k]] = *batch->answers[k];
  }
  return result;
}

std::string ReverseName(std::string_view address, const ReverseNameOptions& options) {
  return ReverseNames({std::string(address)}, options)[0];
}

}  // namespace qm::net
