// Accounting-period rows (traffic_use / time_use, periods 0 day statistics, 1 day allowance,
// 2 month allowance) and the block helpers, in the gateway variant (find or create; blocks with
// reason 2 and keeps the gateway's slots in step) and the console variant (find only; tells the
// running gateway through its remote-admin interface, when connected).
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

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

// The two tables of period rows.
enum class UseTable { Traffic, Time };  // traffic_use, time_use

// A period row's values as the database gave them to an accounting pass.
struct PeriodRow {
  double data = 0;
  double senddata = 0;  // traffic_use only
  bool blocked = true;  // the column reads other than "0"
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

  // For an accounting pass, inside its transaction: reads today's rows of these users (and the
  // newest month row of the `month` ones) in a few statements, locked on PostgreSQL as the
  // pass's updates would lock them. From then on, for the rest of the day, a find answers from
  // what was read or found before in the pass, and a row none was read for is made without
  // looking again. Without this call every find asks the database.
  void LoadPassRows(UseTable table, const std::vector<uint32_t>& users,
                    const std::vector<uint32_t>& month);
  // The values of a row the pass read or made and has not written since; null otherwise.
  const PeriodRow* Known(UseTable table, uint32_t id) const;
  // The pass writes the row: its values are read from the database again (as the database
  // renders them, which need not be the exact double written).
  void Written(UseTable table, uint32_t id);

 private:
  uint32_t FindOrCreate(UseTable table, uint32_t owner, int period, bool group);
  bool PassRowsHold(const DbDate& today);

  // Row in force for an owner's period: id 0 when there is none.
  struct Found {
    uint32_t id = 0;
    bool current = false;  // a month row of this month (day rows are today's)
  };
  using OwnerKey = std::tuple<UseTable, bool, uint32_t, int>;  // table, group, owner, period

  DbSession& s_;
  SlotBlockSink* slots_;
  const Clock& clock_;
  bool pass_ = false;
  DbDate day_{};
  std::map<OwnerKey, Found> found_;
  std::map<uint32_t, int> group_periods_;  // group -> period of its traffic row
  std::map<std::pair<UseTable, uint32_t>, PeriodRow> values_;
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
