/*
 * Keeps the driver's own copy of the service's tables and settings, one open capture adapter and
 * the enforcement backends, and answers packet decisions from that copy. PacketStartLib copies the
 * tables once. After that, PacketSetMassiveElement and the setters change the copy under state_mu_
 * and announce each change to every backend through Notify. Where an adapter call holds both
 * locks, capture_mu_ is taken first. Receiving has two steps: PacketReceivePacket only posts a
 * request on a ReceiveStatus, and PacketWaitForPacket reads one frame into the packet's buffer and
 * clears the request.
 */
#include "qm/netfence/netfence.h"

#include <algorithm>
#include <cstring>

namespace qm::netfence {

// Response 0, any number outside 1..kResponseEntries-1, and kRedirectResponse before a redirect
// entry was set all give an empty view. The stored length is clamped into 0..kResponseText, so a
// length of 5000 yields kResponseText characters and a negative one yields none.
std::string_view DriverState::ResponseText(int response) const {
  const ResponseEntry* e = nullptr;
  if (response == kRedirectResponse) {
    if (!has_redirect) return {};
    e = &redirect;
  } else if (response >= 1 && response < kResponseEntries) {
    e = &responses[static_cast<size_t>(response)];
  } else {
    return {};
  }
  const auto len = static_cast<size_t>(std::clamp<int32_t>(e->length, 0, kResponseText));
  return {e->text, len};
}

Netfence::Netfence(std::unique_ptr<CaptureBackend> capture) : capture_(std::move(capture)) {}

// The adapter is closed before the tables are released, so backends hear OnAdapterClosed ahead of
// OnStop. PacketStopLib does nothing when the library was never started.
Netfence::~Netfence() {
  if (open_.load()) PacketCloseAdapter(kHandle);
  PacketStopLib();
}

void Netfence::AddEnforcement(std::unique_ptr<EnforcementBackend> backend) {
  std::lock_guard lk(state_mu_);
  enforcement_.push_back(std::move(backend));
}

// fn runs while state_mu_ is held, so it sees tables and settings as one consistent snapshot. The
// reference should not be kept past the call.
void Netfence::WithState(const std::function<void(const DriverState&)>& fn) const {
  std::lock_guard lk(state_mu_);
  fn(state_);
}

// Before PacketStartLib, or after a stop, all traffic passes. Otherwise the free DecideTraffic
// decides from a view of the copied tables and the current settings.
Decision Netfence::DecideTraffic(uint32_t station, uint16_t remote_port) const {
  std::lock_guard lk(state_mu_);
  if (!state_.started) return kPass;
  return netfence::DecideTraffic(state_.View(), state_.settings, station, remote_port);
}

Decision Netfence::DecideStation(uint32_t station) const {
  std::lock_guard lk(state_mu_);
  if (!state_.started) return kPass;
  return netfence::DecideStation(state_.View(), state_.settings, station);
}

std::string Netfence::LastError() const {
  std::lock_guard lk(state_mu_);
  return last_error_;
}

// Every backend hears of the change; the announcement succeeds when all of them took it.
template <class Fn>
bool Netfence::Notify(Fn&& fn) {
  bool ok = true;
  // The call stands before && so that one backend's refusal does not keep later backends from
  // being called.
  for (auto& b : enforcement_) ok = fn(*b) && ok;
  return ok;
}

// Fails when any of the seven table pointers is null or the library is already started. The tables
// are copied, so later edits on the service side reach the driver only through
// PacketSetMassiveElement.
int32_t Netfence::PacketStartLib(const DriverTables& t) {
  if (!t.ranges || !t.excludes || !t.index || !t.responses || !t.monitored_ports || !t.users ||
      !t.blocked_ports) {
    return 0;
  }
  std::lock_guard lk(state_mu_);
  if (state_.started) return 0;
  state_.ranges = *t.ranges;
  state_.excludes = *t.excludes;
  state_.responses = *t.responses;
  state_.monitored_ports = *t.monitored_ports;
  state_.blocked_ports = *t.blocked_ports;
  state_.index = std::make_unique<AddressIndex>(*t.index);
  state_.users = std::make_unique<DriverUserTable>(*t.users);
  // A redirect from an earlier start is forgotten until a kRedirectElement arrives.
  state_.has_redirect = false;
  state_.started = true;
  // started is already true when the backends see OnStart. If any backend refuses, every backend,
  // including those that accepted, gets OnStop, and the index and user copies are dropped.
  if (!Notify([&](EnforcementBackend& b) { return b.OnStart(state_); })) {
    for (auto& b : enforcement_) b->OnStop(state_);
    state_.started = false;
    state_.index.reset();
    state_.users.reset();
    return 0;
  }
  return 1;
}

int32_t Netfence::PacketStopLib() {
  std::lock_guard lk(state_mu_);
  if (!state_.started) return 0;
  for (auto& b : enforcement_) b->OnStop(state_);
  state_.started = false;
  state_.index.reset();
  state_.users.reset();
  return 1;
}

// Writes each adapter name followed by '\0' and ends the list with one more '\0', which the
// zeroing already supplies. With "eth0" and "eth1" the bytes are eth0\0eth1\0\0, eleven in all.
// Names that do not fit end the list early, and the call still succeeds.
int32_t Netfence::PacketGetAdaptersName(char* buffer, uint32_t size) {
  if (buffer == nullptr || size < 2) return 0;
  std::memset(buffer, 0, size);
  uint32_t pos = 0;
  for (const AdapterDescription& a : capture_->Adapters()) {
    if (pos + a.name.size() + 2 > size) break;  // keep room for the closing '\0'
    std::memcpy(buffer + pos, a.name.data(), a.name.size());
    pos += static_cast<uint32_t>(a.name.size()) + 1;
  }
  return 1;
}

int32_t Netfence::PacketGetAdaptersNum() {
  return static_cast<int32_t>(capture_->Adapters().size());
}

int32_t Netfence::PacketGetAdapterInfo(int32_t index, std::string* name, AdapterInfo* info) {
  const auto list = capture_->Adapters();
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return 0;
  if (name) *name = list[static_cast<size_t>(index)].name;
  if (info) *info = list[static_cast<size_t>(index)].info;
  return 1;
}

// Only one adapter can be open; a second open fails until PacketCloseAdapter. A capture failure
// leaves its message for LastError.
AdapterHandle Netfence::PacketOpenAdapter(std::string_view name) {
  std::lock_guard cl(capture_mu_);
  if (open_.load()) return 0;
  std::string error;
  if (!capture_->Open(name, &error)) {
    std::lock_guard lk(state_mu_);
    last_error_ = error;
    return 0;
  }
  std::lock_guard lk(state_mu_);
  state_.adapter = std::string(name);
  // A backend refusal undoes the open: every backend hears OnAdapterClosed and the capture is
  // closed again.
  if (!Notify([&](EnforcementBackend& b) { return b.OnAdapterOpened(state_); })) {
    for (auto& b : enforcement_) b->OnAdapterClosed(state_);
    state_.adapter.clear();
    capture_->Close();
    last_error_ = "enforcement refused the adapter";
    return 0;
  }
  ended_.store(false);
  // open_ is set last, so receive calls see the adapter only once every backend has accepted it.
  open_.store(true);
  return kHandle;
}

int32_t Netfence::PacketCloseAdapter(AdapterHandle handle) {
  if (handle != kHandle) return 0;
  // Interrupt comes before capture_mu_ is taken. PacketWaitForPacket holds that lock through its
  // Read, and the interrupt cuts such a read short so the close need not wait for it.
  capture_->Interrupt();
  std::lock_guard cl(capture_mu_);
  if (!open_.load()) return 0;
  open_.store(false);
  capture_->Close();
  std::lock_guard lk(state_mu_);
  for (auto& b : enforcement_) b->OnAdapterClosed(state_);
  state_.adapter.clear();
  return 1;
}

// The new value is kept even when a backend refuses; the result only says whether all backends
// accepted it.
int32_t Netfence::PacketSetPacketFiltering(int32_t on) {
  std::lock_guard lk(state_mu_);
  state_.settings.filtering = on != 0;
  return Notify([&](EnforcementBackend& b) { return b.OnSettings(state_); }) ? 1 : 0;
}

int32_t Netfence::PacketSetPacketChecking(int32_t on) {
  std::lock_guard lk(state_mu_);
  state_.settings.checking = on != 0;
  return Notify([&](EnforcementBackend& b) { return b.OnSettings(state_); }) ? 1 : 0;
}

int32_t Netfence::PacketSetRequireAuthForNew(int32_t on) {
  std::lock_guard lk(state_mu_);
  state_.settings.require_auth_for_new = on != 0;
  return Notify([&](EnforcementBackend& b) { return b.OnSettings(state_); }) ? 1 : 0;
}

// The adapter name is ignored. The own address comes from the open capture, or is all zeros when
// none is known, and own_address must hold own.size() bytes. auth_port keeps only its low 16 bits,
// so 70000 becomes 4464.
int32_t Netfence::PacketSetParameters(std::string_view /*adapter*/, int32_t auth_port,
                                      uint8_t* own_address, int32_t control_mac,
                                      int32_t identmode) {
  Octets own{};
  {
    std::lock_guard cl(capture_mu_);
    if (!open_.load() || !capture_->OwnAddress(&own)) own = {};
  }
  if (own_address) std::memcpy(own_address, own.data(), own.size());
  std::lock_guard lk(state_mu_);
  state_.settings.auth_port = static_cast<uint16_t>(auth_port);
  state_.settings.own_address = own;
  state_.settings.control_mac = control_mac != 0;
  state_.settings.identmode = identmode;
  return Notify([&](EnforcementBackend& b) { return b.OnSettings(state_); }) ? 1 : 0;
}

int32_t Netfence::PacketSetAdapterMode(AdapterHandle handle, int32_t mode) {
  if (handle != kHandle) return 0;
  std::lock_guard cl(capture_mu_);
  if (!open_.load()) return 0;
  // Only the kPromiscuousMode bit of mode is looked at.
  return capture_->SetPromiscuous((mode & kPromiscuousMode) != 0) ? 1 : 0;
}

std::unique_ptr<Packet> Netfence::PacketAllocatePacket() {
  return std::make_unique<Packet>();
}

void Netfence::PacketInitPacket(Packet* packet, uint8_t* buffer, uint32_t size) {
  if (!packet) return;
  packet->buffer = buffer;
  packet->size = size;
}

// Resets the reported length and marks the status busy. It fails when a receive is already posted
// or no adapter is open.
int32_t Netfence::PacketReceivePacket(AdapterHandle handle, Packet* packet, int32_t /*sync*/,
                                      ReceiveStatus* status) {
  if (handle != kHandle || !packet || !packet->buffer || !status || !open_.load()) return 0;
  if (status->busy != 0) return 0;
  status->length = 0;
  status->busy = 1;
  return 1;
}

int32_t Netfence::PacketWaitForPacket(AdapterHandle handle, Packet* packet, ReceiveStatus* status) {
  // busy is cleared even when no frame arrives, so after a time-out, an end of replay or an error
  // the caller must post again before waiting.
  if (handle != kHandle || !packet || !packet->buffer || !status || status->busy == 0) return 0;
  std::lock_guard cl(capture_mu_);
  status->busy = 0;
  read_error_.clear();
  if (!open_.load(std::memory_order_relaxed)) return 0;
  uint32_t captured = 0;
  uint32_t length = 0;
  const auto r = capture_->Read(packet->buffer, packet->size, &captured, &length);
  // An ended replay is recorded in ended_ and, like a time-out, returns 0 with read_error_ left
  // empty.
  if (r == CaptureBackend::ReadResult::End) ended_.store(true, std::memory_order_release);
  if (r == CaptureBackend::ReadResult::Error) {
    read_error_ = capture_->ReadError();
    if (read_error_.empty()) read_error_ = "the adapter cannot be read";
  }
  if (r != CaptureBackend::ReadResult::Frame) return 0;
  captured = std::min(captured, packet->size);
  packet->captured = captured;
  // A frame cut short by the capture's snapshot length: what was not captured reads as zeros,
  // never as a former frame's bytes.
  const uint32_t visible = std::min(length, packet->size);
  if (captured < visible) std::memset(packet->buffer + captured, 0, visible - captured);
  // The reported length is the wire length. With 60 captured bytes of a 100-byte frame in a larger
  // buffer, captured is 60, length is 100, bytes 60 to 99 are zeroed and byte 100 is untouched.
  status->length = std::max(length, captured);
  delivered_.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

std::string Netfence::CaptureError() const {
  std::lock_guard cl(capture_mu_);
  return read_error_;
}

// Changes one entry of the copied tables and announces it. Null data, an unstarted library or an
// unknown kind fail. The entry changes before the announcement and stays even if a backend
// refuses.
int32_t Netfence::PacketSetMassiveElement(int32_t kind, const void* data, int32_t a, int32_t b,
                                          int32_t c) {
  if (data == nullptr) return 0;
  std::lock_guard lk(state_mu_);
  if (!state_.started) return 0;
  switch (kind) {
    case kIndexCellElement: {
      uint32_t value;
      std::memcpy(&value, data, sizeof value);
      // a picks the page, and b and c pick the third and fourth octets within it.
      if (a < 0 || a >= kRanges || b < 0 || b > 255 || c < 0 || c > 255) return 0;
      const auto page = static_cast<uint32_t>(a);
      const auto o3 = static_cast<uint32_t>(b);
      const auto o4 = static_cast<uint32_t>(c);
      state_.index->Cell(page, o3, o4) = value;
      return Notify(
                 [&](EnforcementBackend& e) { return e.OnIndexCell(state_, page, o3, o4, value); })
                 ? 1
                 : 0;
    }
    case kRedirectElement: {
      // The entry is copied raw; its length is clamped at once, so 5000 is stored as
      // kResponseText.
      std::memcpy(&state_.redirect, data, sizeof state_.redirect);
      state_.redirect.length = std::clamp<int32_t>(state_.redirect.length, 0, kResponseText);
      state_.has_redirect = true;
      return Notify([&](EnforcementBackend& e) { return e.OnRedirect(state_); }) ? 1 : 0;
    }
    case kUserRecordElement: {
      if (a < 0 || a >= kSlots) return 0;
      // The record is copied byte for byte into slot a, which must lie in 0..kSlots-1.
      std::memcpy(&(*state_.users)[static_cast<size_t>(a)], data, sizeof(DriverUserRecord));
      return Notify([&](EnforcementBackend& e) { return e.OnUserRecord(state_, a); }) ? 1 : 0;
    }
    case kBlockedPortElement: {
      uint32_t number;
      std::memcpy(&number, data, sizeof number);
      // a is the port. The blocked-port number comes from data and must not exceed
      // kMaxBlockedPortNumber; it is stored in one byte.
      if (a < 0 || a > 65535 || number > kMaxBlockedPortNumber) return 0;
      const auto port = static_cast<uint16_t>(a);
      state_.blocked_ports[port] = static_cast<uint8_t>(number);
      return Notify([&](EnforcementBackend& e) { return e.OnBlockedPort(state_, port, number); })
                 ? 1
                 : 0;
    }
    default:
      return 0;
  }
}

}  // namespace qm::netfence
