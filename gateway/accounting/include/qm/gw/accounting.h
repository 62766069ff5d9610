// The accounting flush: once per accounting period every station's counters, on-line time and
// web requests go from its slot into the database, new stations are registered, address changes
// written, and allowances and credits charged.
//
// A pass is one database transaction. Its effects on the slots (registrations, blocks and
// releases) are held back until the transaction is committed. When any statement fails, the
// transaction is rolled back and everything the pass took from the slots (bytes, seconds, web
// requests, pending address changes) is given back to them, so the next pass writes it: an
// outage of the database loses nothing that was counted.
//
// Gateways of several LANs may share the database. The rows they may make at the same moment
// (Sites, period rows) are inserted so that a row another gateway made first is found, not a
// failure; the rows they share and update (those of charged groups) are locked first, in one
// order, so that two passes take turns on them rather than overwrite each other's amounts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "qm/clock.h"
#include "qm/db/periods.h"
#include "qm/db/session.h"
#include "qm/gw/config.h"
#include "qm/gw/limits.h"
#include "qm/gw/registration.h"
#include "qm/gw/tables.h"
#include "qm/settings.h"

namespace qm::gw {

// Slot changes made during a pass, applied in order once it is committed, dropped when it is
// rolled back (a block decided on rows that were never written must not reach the driver).
class SlotEffects : public db::SlotBlockSink {
 public:
  void SetUserSlotBlocked(uint32_t user, bool blocked) override;
  void SetGroupSlotsBlocked(uint32_t group, bool blocked) override;
  void Registered(const Registration& registration) { effects_.push_back(registration); }

  // Takes the table lock (unless this thread holds it) and applies every change in order.
  void ApplyTo(GatewayTables& tables);
  void Clear() { effects_.clear(); }
  size_t size() const { return effects_.size(); }

 private:
  struct UserBlock {
    uint32_t user;
    bool blocked;
  };
  struct GroupBlock {
    uint32_t group;
    bool blocked;
  };
  std::vector<std::variant<Registration, UserBlock, GroupBlock>> effects_;
};

struct PassResult {
  bool ok = true;      // committed, or nothing to write
  int slots = 0;       // slots walked
  int written = 0;     // monitored stations whose counters went into the transaction
  int registered = 0;  // new stations registered
  std::string error;   // the database's message when the pass failed
};

class AccountingPass {
 public:
  AccountingPass(db::DbSession& session, GatewayTables& tables, const GatewayConfig& config,
                 const SettingsStore& settings, const Clock& clock, NameResolver& names)
      : session_(session),
        tables_(tables),
        config_(config),
        settings_(settings),
        clock_(clock),
        names_(names) {}

  // One pass over the slots from slot 0 up to the first free one.
  PassResult Run();

 private:
  struct Taken;
  using SiteKey = std::pair<std::string, std::string>;  // host name, site address
  void GiveBack(const Taken& taken);
  void RecordSites();
  int FindOrAddSite(const SiteKey& site);
  void WriteSiteHit(uint32_t user, const SiteHit& hit);
  void ReadAhead(PassUsers& users, PassCredits& credits, db::GatewayPeriods& periods);

  db::DbSession& session_;
  GatewayTables& tables_;
  const GatewayConfig& config_;
  const SettingsStore& settings_;
  const Clock& clock_;
  NameResolver& names_;
  std::map<SiteKey, int> site_ids_;  // the Sites rows RecordSites made sure of, this pass
};

// Runs a pass every accounting period until stopped. The wait between passes ends at once on
// Stop(), and a last pass runs then, so that a clean stop leaves nothing unwritten.
class AccountingThread {
 public:
  AccountingThread(AccountingPass& pass, std::chrono::milliseconds period)
      : pass_(pass), period_(period) {}
  ~AccountingThread() { Stop(); }
  AccountingThread(const AccountingThread&) = delete;
  AccountingThread& operator=(const AccountingThread&) = delete;

  // Called on the accounting thread after a pass that failed (e.g. to reconnect the session
  // when the database went away), before the wait.
  void SetRecovery(std::function<void(const PassResult&)> recovery) {
    recovery_ = std::move(recovery);
  }

  bool Start();
  // Wakes the wait, lets the running pass end, runs the last pass and joins.
  void Stop();
  uint64_t Passes() const { return passes_.load(); }
  uint64_t FailedPasses() const { return failed_.load(); }

 private:
  void Body();
  void RunOnce();

  AccountingPass& pass_;
  std::chrono::milliseconds period_;
  std::function<void(const PassResult&)> recovery_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
  std::atomic<uint64_t> passes_{0};
  std::atomic<uint64_t> failed_{0};
};

}  // namespace qm::gw
