/*
 * In-memory backends for tests. MemoryCapture queues injected frames under a mutex. Read hands
 * them out one at a time, waiting up to 20 ms on an empty queue, and serves any scripted failures
 * first. RecordingEnforcement logs each announcement as a byte copy of its element and answers
 * false for refused kinds. MemoryDriver builds a Netfence around one of each and keeps plain
 * pointers to both, which the Netfence owns.
 */
#include "qm/netfence/memory.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qm::netfence {

MemoryCapture::MemoryCapture(std::vector<std::string> adapters) : adapters_(std::move(adapters)) {
  // An empty list becomes the single adapter mem0, so Open("mem0") succeeds.
  if (adapters_.empty()) adapters_.push_back("mem0");
}

void MemoryCapture::Inject(std::vector<uint8_t> frame, uint32_t wire_length) {
  // A wire length above the frame's size stands for a cut frame: 60 bytes injected with 1514 read
  // back as captured 60, length 1514.
  const auto len = wire_length ? wire_length : static_cast<uint32_t>(frame.size());
  {
    std::lock_guard lk(mu_);
    frames_.push_back({std::move(frame), len});
  }
  // Notifying after the lock is released wakes a Read waiting on an empty queue.
  cv_.notify_one();
}

void MemoryCapture::FailReads(int count, std::string why) {
  std::lock_guard lk(mu_);
  reads_to_fail_ = count;
  read_error_ = std::move(why);
}

int MemoryCapture::FailedReads() const {
  std::lock_guard lk(mu_);
  return failed_reads_;
}

std::string MemoryCapture::ReadError() const {
  std::lock_guard lk(mu_);
  return read_error_;
}

size_t MemoryCapture::Pending() const {
  std::lock_guard lk(mu_);
  return frames_.size();
}

std::vector<AdapterDescription> MemoryCapture::Adapters() {
  std::vector<AdapterDescription> out;
  uint32_t i = 1;
  for (const auto& n : adapters_) {
    AdapterDescription d;
    d.name = n;
    d.info.address = own_;
    d.info.netmask = {255, 255, 255, 0};
    d.info.flags[0] = 1;
    d.info.index = i++;
    out.push_back(d);
  }
  return out;
}

bool MemoryCapture::Open(std::string_view name, std::string* error) {
  if (open_fails_ || std::find(adapters_.begin(), adapters_.end(), name) == adapters_.end()) {
    if (error) *error = "no such adapter: " + std::string(name);
    return false;
  }
  std::lock_guard lk(mu_);
  // Clears an interrupt left from before, so the first Read after opening does not return Timeout
  // at once.
  interrupted_ = false;
  open_ = true;
  return true;
}

void MemoryCapture::Close() {
  std::lock_guard lk(mu_);
  open_ = false;
}

bool MemoryCapture::SetPromiscuous(bool on) {
  if (promiscuous_fails_) return false;
  promiscuous_ = on;
  return true;
}

bool MemoryCapture::OwnAddress(Octets* address) {
  *address = own_;
  return true;
}

CaptureBackend::ReadResult MemoryCapture::Read(uint8_t* buffer, uint32_t capacity,
                                               uint32_t* captured, uint32_t* length) {
  std::unique_lock lk(mu_);
  // Scripted failures come before queued frames, which stay in the queue until the failures are
  // used up.
  if (reads_to_fail_ > 0) {
    --reads_to_fail_;
    ++failed_reads_;
    return ReadResult::Error;
  }
  if (frames_.empty()) {
    cv_.wait_for(lk, std::chrono::milliseconds(20),
                 [&] { return !frames_.empty() || interrupted_; });
    // An interrupt wins even if a frame arrived too; the frame stays queued and the flag is
    // consumed, so only one Read returns early.
    if (interrupted_) {
      interrupted_ = false;
      return ReadResult::Timeout;
    }
    if (frames_.empty()) return ReadResult::Timeout;
  }
  Frame f = std::move(frames_.front());
  frames_.pop_front();
  lk.unlock();
  // A frame larger than capacity is cut to it, while length still reports the full wire length.
  const auto n = static_cast<uint32_t>(std::min<size_t>(f.bytes.size(), capacity));
  if (n) std::memcpy(buffer, f.bytes.data(), n);
  *captured = n;
  *length = f.wire_length;
  return ReadResult::Frame;
}

void MemoryCapture::Interrupt() {
  {
    std::lock_guard lk(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

uint32_t Announcement::Value() const {
  uint32_t v = 0;
  // Data shorter than the value yields 0 instead of reading past the end.
  if (data.size() >= sizeof v) std::memcpy(&v, data.data(), sizeof v);
  return v;
}

DriverUserRecord Announcement::Record() const {
  DriverUserRecord r;
  if (data.size() >= sizeof r) std::memcpy(&r, data.data(), sizeof r);
  return r;
}

ResponseEntry Announcement::Response() const {
  ResponseEntry r;
  if (data.size() >= sizeof r) std::memcpy(&r, data.data(), sizeof r);
  return r;
}

std::vector<Announcement> RecordingEnforcement::Announcements() const {
  std::lock_guard lk(mu_);
  return log_;
}

std::vector<Announcement> RecordingEnforcement::Announcements(int32_t kind) const {
  std::lock_guard lk(mu_);
  std::vector<Announcement> out;
  for (const auto& a : log_)
    if (a.kind == kind) out.push_back(a);
  return out;
}

void RecordingEnforcement::Clear() {
  std::lock_guard lk(mu_);
  log_.clear();
}

void RecordingEnforcement::Refuse(int32_t kind, bool refuse) {
  std::lock_guard lk(mu_);
  // Erasing first keeps at most one entry per kind, so repeated calls do not stack.
  std::erase(refused_, kind);
  if (refuse) refused_.push_back(kind);
}

bool RecordingEnforcement::Record(Announcement a) {
  std::lock_guard lk(mu_);
  const bool refused = std::find(refused_.begin(), refused_.end(), a.kind) != refused_.end();
  // Refused announcements are still logged, so tests see the attempt as well as the refusal.
  log_.push_back(std::move(a));
  return !refused;
}

namespace {
template <class T>
std::vector<uint8_t> Bytes(const T& v) {
  std::vector<uint8_t> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}
}  // namespace

bool RecordingEnforcement::OnIndexCell(const DriverState&, uint32_t page, uint32_t o3, uint32_t o4,
                                       uint32_t value) {
  return Record({kIndexCellElement, Bytes(value), static_cast<int32_t>(page),
                 static_cast<int32_t>(o3), static_cast<int32_t>(o4)});
}

bool RecordingEnforcement::OnRedirect(const DriverState& s) {
  return Record({kRedirectElement, Bytes(s.redirect), 0, 0, 0});
}

bool RecordingEnforcement::OnUserRecord(const DriverState& s, int slot) {
  return Record({kUserRecordElement, Bytes((*s.users)[static_cast<size_t>(slot)]), slot, 0, 0});
}

bool RecordingEnforcement::OnBlockedPort(const DriverState&, uint16_t port, uint32_t number) {
  return Record({kBlockedPortElement, Bytes(number), port, 0, 0});
}

MemoryDriver::MemoryDriver(std::vector<std::string> adapters)
    : Netfence(std::make_unique<MemoryCapture>(std::move(adapters))) {
  // The base constructor took ownership of the MemoryCapture made above, so the downcast is exact;
  // the pointer stays valid while the Netfence lives.
  capture_ = static_cast<MemoryCapture*>(&Netfence::capture());
  auto r = std::make_unique<RecordingEnforcement>();
  recorder_ = r.get();
  AddEnforcement(std::move(r));
}

}  // namespace qm::netfence
