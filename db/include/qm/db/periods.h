// Accounting-period rows (traffic_use / time_use, periods 0 day statistics, 1 day allowance,
// 2 month allowance) and the block helpers, in the gateway variant (find or create; blocks with
// reason 2 and keeps the gateway's slots in step) and the console variant (find only; tells the
// running gateway through its remote-admin interface, when connected).
#pragma once

#include <cstdint>

#include "qm/clock.h"
#include "qm/db/session.h"

namespace qm::db {

DbDate ToDbDate(const LocalTime& t);

// What the gateway's user table does when a user or group is blocked or released.
class SlotBlockSink {
 public:
  virtual ~SlotBlockSink() = default;
  // First slot whose user_id is `user` gets `blocked`; mirrored to the packet driver.
  virtual void SetUserSlotBlocked(uint32_t user, bool blocked) = 0;
  // Every slot of the group.
  virtual void SetGroupSlotsBlocked(uint32_t group, bool blocked) = 0;
};

class GatewayPeriods {
 public:
  // `slots` may be null (no slot is changed then).
  GatewayPeriods(DbSession& session, SlotBlockSink* slots, const Clock& clock)
      : s_(session), slots_(slots), clock_(clock) {}

  uint32_t FindUserTrafficRow(uint32_t user, int period);
  uint32_t FindUserTimeRow(uint32_t user, int period);
  uint32_t FindGroupTrafficRow(uint32_t group);
  void BlockUserRow(uint32_t user);
  void UnblockUserRow(uint32_t user);
  void BlockGroupRows(uint32_t group);
  void UnblockGroupRows(uint32_t group);

 private:
  uint32_t FindOrCreate(const char* table, const char* id_col, const char* owner_col,
                        uint32_t owner, int period, bool group);

  DbSession& s_;
  SlotBlockSink* slots_;
  const Clock& clock_;
};

// The console's way into the running gateway for blocks (absent while not connected).
class RemoteBlocker {
 public:
  virtual ~RemoteBlocker() = default;
  virtual void BlockUser(uint32_t user) = 0;
  virtual void UnBlockUser(uint32_t user) = 0;
};

class ConsolePeriods {
 public:
  ConsolePeriods(DbSession& session, const Clock& clock) : s_(session), clock_(clock) {}
  // Null while the console holds no connection to a running gateway.
  void SetRemote(RemoteBlocker* remote) { remote_ = remote; }

  uint32_t FindUserTrafficRow(uint32_t user, int period);
  uint32_t FindUserTimeRow(uint32_t user, int period);
  uint32_t FindGroupTrafficRow(uint32_t group);
  void BlockUserRow(uint32_t user, uint32_t reason);
  void UnblockUserRow(uint32_t user);
  void BlockGroupRows(uint32_t group, uint32_t reason);
  void UnblockGroupRows(uint32_t group);

 private:
  DbSession& s_;
  const Clock& clock_;
  RemoteBlocker* remote_ = nullptr;
};

}  // namespace qm::db
