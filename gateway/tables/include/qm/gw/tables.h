// The gateway's live state: station slots, portal logins, the address index and the port and
// time block lists, plus the copies the packet driver reads in place. Every thread of the
// service meets here; see README.md next to this folder for how to use it.
//
// Locking: every field below is guarded by the table lock (`Lock()`), except where a comment
// says otherwise. A thread that also needs the database session takes the session lock first
// and the table lock second. Methods say whether they take the lock themselves ("locks") or
// expect the caller to hold it ("caller holds the lock").
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "qm/db/periods.h"
#include "qm/db/session.h"
#include "qm/gw/fixed_text.h"
#include "qm/netfence/address.h"
#include "qm/netfence/driver.h"
#include "qm/netfence/layout.h"
#include "qm/periodic_thread.h"

namespace qm::gw {

using netfence::DriverUserRecord;
using netfence::kExcluded;
using netfence::kNoRange;
using netfence::kNoStation;
using netfence::kSlots;
using netfence::Octets;

inline constexpr int kLogins = 1000;
inline constexpr int kSiteHits = 50;  // hits a slot holds until the accounting pass takes them
inline constexpr int kBlockDays = 8;  // day of week 0..7 (1 Monday .. 7 Sunday; 0 never applies)
inline constexpr int kBlockIntervals = 10;

inline constexpr std::string_view kUnknownMac = "000000000000";   // MAC not yet known
inline constexpr std::string_view kConflictMac = "111111111111";  // MAC of a quarantined slot
inline constexpr std::string_view kMovedAddress = "0.0.0.0";      // address handed to another slot

using Mac = std::array<uint8_t, 6>;

// ---- Text forms -----------------------------------------------------------------------------

// Splits at the first three dots; each part's leading decimal number, low 8 bits kept. Parts
// that are missing or not numbers read as 0.
Octets ParseAddress(std::string_view text);
// The address as a 32-bit value, first octet most significant (the index's key).
inline uint32_t ParseAddressValue(std::string_view text) {
  return netfence::ToValue(ParseAddress(text));
}
std::string FormatAddress(const Octets& address);
std::string FormatAddress(uint32_t address);
// Writes the dotted text and a terminating zero into `out` (at least 16 bytes); returns its length.
size_t FormatAddress(uint32_t address, char* out);
// 12 lowercase hexadecimal digits, nothing between.
std::string FormatMac(const uint8_t* mac);
inline std::string FormatMac(const Mac& mac) {
  return FormatMac(mac.data());
}
// Exactly 12 hexadecimal digits (either case) give the bytes; any other text (another length,
// a character that is not a hexadecimal digit) gives six zeros.
Mac DecodeMac(std::string_view text);
// True when `text` (a mac_addr) names `mac`: letter case ignored, or counted when `exact`.
bool MacTextEquals(std::string_view text, const uint8_t* mac, bool exact);

// ---- Records --------------------------------------------------------------------------------

// One recorded web request, left in the station's slot for the accounting pass.
struct SiteHit {
  FixedText<19> site_address;  // dotted address of the web server
  FixedText<49> host;          // Host header
  int32_t port = 0;            // TCP destination port
  FixedText<19> time;          // "%Y.%m.%d %H:%M:%S", local time
};

// One station slot. A slot whose ip_addr is empty is free; slots fill from 0 upwards and are
// never freed while the service runs.
struct alignas(64) UserEntry {
  // Fields the packet path reads on every frame come first, in one cache line.
  int32_t user_id = 0;  // users.user_id; 0 new station not yet registered; -1 quarantined
  bool blocked = false;
  bool monitored = false;  // traffic counted and controlled
  bool online = false;     // portal logon in force; on-line time counted
  bool authreq = false;    // must log on through the portal
  // Byte counters since the last flush. 64-bit: a busy station overruns 32 bits within one
  // accounting period of an hour.
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
  uint32_t online_seconds = 0;
  FixedText<254> mac_addr;  // 12 hex digits; kUnknownMac; kConflictMac
  FixedText<63> ip_addr;    // "" free; "0.0.0.0" address handed to another slot

  int32_t group_id = 0;
  int32_t login_index = -1;  // LoginTable row of the login that logged on here; -1 none
  bool guest_login = false;
  bool domain_logon = false;
  bool address_changed = false;  // ip_addr/mac_addr must be written to the database
  bool timeblocked = false;      // the schedule blocks the station now
  bool timeaccess = false;       // time-of-day rules apply
  bool portaccess = false;       // port rules apply
  FixedText<511> user_name;      // "DOMAIN\user" of a domain logon
  FixedText<511> requested_url;  // "http://host" asked for while the station had to log on

  std::array<SiteHit, kSiteHits> site_hits{};
  int32_t site_hit_count = 0;

  std::array<int32_t, netfence::kPortBlocks> port_blocks{};  // [n] = 1: blocked port n applies
  // Time_blocked windows per day of week: texts of up to 19 characters ("%H:%M:%S").
  std::array<std::array<FixedText<19>, kBlockIntervals>, kBlockDays> block_start{};
  std::array<std::array<FixedText<19>, kBlockIntervals>, kBlockDays> block_stop{};
  std::array<int32_t, kBlockDays> block_count{};

  bool IsFree() const { return ip_addr.empty(); }
};

// One portal login. A row whose login is empty (or whose userid is -1) is free.
struct LoginEntry {
  int32_t userid = -1;  // logins.userid; 0 not yet bound to a station
  FixedText<254> login;
  FixedText<254> pwd;       // password digest
  int32_t is_virtual = 0;   // logins.virtual: usable from any station
  int32_t limitpc = 0;      // bound to one station
  int32_t limitpcmode = 0;  // 0 by limitip, 1 by limitmac
  FixedText<254> limitip;
  FixedText<254> limitmac;
  int32_t prev_slot = -1;     // slot that held the station's address before this logon
  uint32_t prev_address = 0;  // that station's address (first octet most significant)
  int32_t allowstats = 1;

  bool IsFree() const { return login.empty() || userid == -1; }
};

using UserTable = std::array<UserEntry, kSlots>;
using LoginTable = std::array<LoginEntry, kLogins>;

// The table lock: one mutex that also knows its holder, so helpers can check their contract.
class TableMutex {
 public:
  void lock() {
    mu_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mu_.unlock();
  }
  bool HeldByMe() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};
using TableLock = std::unique_lock<TableMutex>;

// A users row as the configuration load hands it over.
struct StationRow {
  int32_t user_id = 0;
  std::string_view ip_addr;
  std::string_view mac_addr;
  bool blocked = false;
  bool monitored = false;
  int32_t group_id = 0;
  bool portaccess = false;
  bool timeaccess = false;
  bool timeblocked = false;
  bool authreq = false;
};

// A logins row as the configuration load hands it over.
struct LoginRow {
  std::string_view login;
  int32_t userid = 0;
  int32_t is_virtual = 0;
  int32_t limitpc = 0;
  int32_t limitpcmode = 0;
  std::string_view limitip;
  std::string_view limitmac;
  int32_t allowstats = 0;
  std::string_view pwd;
};

// Every table of the gateway in one object, created once per process (it is large: use
// Create()). Implements the block helpers' slot sink, so
// `db::GatewayPeriods(session, &tables, clock)` keeps the slots in step with blocks.
class GatewayTables : public db::SlotBlockSink {
 public:
  static std::unique_ptr<GatewayTables> Create();
  ~GatewayTables() override = default;
  GatewayTables(const GatewayTables&) = delete;
  GatewayTables& operator=(const GatewayTables&) = delete;

  TableMutex& Lock() { return lock_; }

  // ---- The tables (table lock) ----
  UserTable users;
  LoginTable logins;
  netfence::AddressIndex index;
  netfence::LocalRangeTable ranges{};
  netfence::ExcludeList excludes{};
  netfence::PortMap blocked_ports{};    // BlockedPortMap: 0 or blocked-port number 1..99
  netfence::PortMap monitored_ports{};  // MonitoredPortMap: filled by the configuration load
  // Read in place by the driver from its start on; the service fills it before the start only.
  netfence::DriverUserTable driver_users;
  // Answers 1..4 (entry 0 empty); filled at engine start before the driver starts.
  netfence::ResponseTable responses{};

  // ---- The driver ----
  // Announcements go to `driver` from now on (null: none are sent and MirrorSlot reports false).
  void AttachDriver(netfence::PacketDriver* driver) { driver_ = driver; }
  netfence::PacketDriver* driver() const { return driver_; }
  // Addresses for PacketStartLib.
  netfence::DriverTables DriverTablesView() const;

  // ---- Building (configuration load; no thread runs yet, no lock needed) ----
  // Directory cells kNoRange, page cells kNoStation, every slot and login row empty, no ranges,
  // exclusions, blocked ports or port/time blocks. The monitored-port map and the responses are
  // left as they are.
  void Reset();
  // Range n (0..28; the 30th and later are not loaded: false). Later ranges win a shared cell.
  bool AddLocalRange(int n, const Octets& net, const Octets& mask);
  // Exclusion n (0..29): stored and its page cell set to kExcluded (page 29 without a range).
  bool AddExclude(int n, const Octets& address);
  // Fills the next slot (rows take slots 0, 1, 2, ... in order) from a users row, points its
  // address's cell at it and writes its driver record in place. Returns the slot, or -1 when
  // 1000 rows were loaded. Checking the row (empty texts, user_id 0) is the caller's.
  int LoadStation(const StationRow& row);
  // Fills the next login row (0, 1, 2, ... in order); limitip/limitmac only when limitpc is set
  // and the mode matches. Returns the row, or -1 when 1000 rows were loaded.
  int LoadLogin(const LoginRow& row);

  // ---- Lookups (caller holds the lock once threads run) ----
  uint32_t LookupSlot(std::string_view address) const {
    return index.Lookup(ParseAddressValue(address));
  }
  uint32_t LookupSlot(uint32_t address) const { return index.Lookup(address); }
  bool IsLocalAddress(std::string_view address, bool check) const {
    return IsLocalAddress(ParseAddressValue(address), check);
  }
  bool IsLocalAddress(uint32_t address, bool check) const {
    return netfence::IsLocalAddress(index, ranges, address, check);
  }
  // First slot with an empty ip_addr; kSlots (1000) when every slot is taken.
  int FirstFreeSlot() const;
  // First slot below `limit` with this user_id; -1 when none.
  int FindSlotByUserId(int32_t user_id, int limit = kSlots) const;
  // First slot below `limit` whose mac_addr names `mac` (see MacTextEquals); -1 when none.
  int FindSlotByMac(const uint8_t* mac, int limit, bool exact) const;

  // ---- Changes (caller holds the lock) ----
  // Writes `value` into the address's page cell (page 29 without a range) and announces it
  // (kind 3).
  void SetIndexCell(std::string_view address, uint32_t value);
  void SetIndexCell(uint32_t address, uint32_t value);
  // The slot's flags as the driver reads them.
  DriverUserRecord BuildDriverRecord(int slot) const;
  // Hands the slot's record to the driver (kind 7); true when it took it. Never retried.
  bool MirrorSlot(int slot);

  // ---- Database (locks: session lock first, then the table lock per step) ----
  // Reloads port access, time access, blocked ports and time windows of every registered slot
  // from the database. Waits `settle` first so that the console's writes are in. Reads everything
  // first and swaps it in under one hold of the table lock; when a statement fails the rules in
  // force stay and the result is false. The session lock must not be held by a caller that holds
  // the table lock.
  bool ReloadBlocks(db::DbSession& session,
                    std::chrono::milliseconds settle = std::chrono::milliseconds(750));

  // ---- Slot timer (locks) ----
  // One 30-second step: on-line seconds of slots on line; with `release_quarantine` (every
  // second step) quarantined slots are unblocked so the packet path looks at them again.
  void SlotTimerStep(bool release_quarantine);

  // ---- db::SlotBlockSink (locks, unless this thread already holds the lock) ----
  void SetUserSlotBlocked(uint32_t user, bool blocked) override;
  void SetGroupSlotsBlocked(uint32_t group, bool blocked) override;

 private:
  GatewayTables() = default;
  void WriteDriverRecord(int slot) {
    driver_users[static_cast<size_t>(slot)] = BuildDriverRecord(slot);
  }

  TableMutex lock_;
  netfence::PacketDriver* driver_ = nullptr;
  int next_station_ = 0;  // rows of the load fill slots and login rows in order
  int next_login_ = 0;
};

// Runs SlotTimerStep every `period` (30 s) until stopped; every second step releases quarantine.
class SlotTimer {
 public:
  explicit SlotTimer(GatewayTables& tables,
                     std::chrono::milliseconds period = std::chrono::seconds(30))
      : thread_(
            period, [this, &tables] { tables.SlotTimerStep(++step_ % 2 == 0); },
            PeriodicThread::FirstStep::AfterPeriod) {}

  bool Start() { return thread_.Start(); }
  void Stop() { thread_.Stop(); }  // wakes the thread and joins it
  uint64_t Steps() const { return thread_.Steps(); }

 private:
  uint64_t step_ = 0;  // the timer thread's own count
  PeriodicThread thread_;
};

}  // namespace qm::gw
