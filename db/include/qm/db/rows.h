// Reading every row of a query: the KeepCursor / FetchNext / CloseCursor loop written once.
// Parameters are bound on the session before the call, as for Execute.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qm/db/session.h"

namespace qm::db {

// One row's columns as text ("" for NULL), 1-based through At().
class Row {
 public:
  explicit Row(const DbSession& s) : s_(s) {}
  const char* Text(int n) const { return s_.ColumnText(n); }
  int Int(int n) const { return s_.ColumnInt(n); }
  double Double(int n) const { return s_.ColumnDouble(n); }

 private:
  const DbSession& s_;
};

// Calls fn(const Row&) for each row in order, under the session lock; fn returning false (when it
// returns bool) stops early. Returns the number of rows seen; a failed statement reads as none.
template <class Fn>
int ForEachRow(DbSession& s, std::string_view sql, Fn&& fn) {
  SessionLock lock(s.Mutex());
  if (s.Execute(sql, KeepCursor) != 1) return 0;
  int n = 0;
  while (s.FetchNext()) {
    ++n;
    const Row row(s);
    if constexpr (std::is_same_v<decltype(fn(row)), bool>) {
      if (!fn(row)) break;
    } else {
      fn(row);
    }
  }
  s.CloseCursor();
  return n;
}

// Every row, each as its first `columns` column texts.
std::vector<std::vector<std::string>> ReadRows(DbSession& s, std::string_view sql, int columns);

// Reading the rows of many ids in a few statements: an IN list of a fixed number of markers, so
// that the text is prepared once, sent once per kIdsPerStatement ids (a statement binds at most
// 64 markers).
inline constexpr size_t kIdsPerStatement = 60;
// "(?), (?), ..." with kIdsPerStatement markers.
std::string IdMarkers();
// Binds ids[first ...] to the list's markers from `marker` on; a short list is filled up with its
// last id (repeated in an IN list it changes nothing). `ids` must not be empty.
void BindIds(DbSession& s, int marker, const std::vector<uint32_t>& ids, size_t first);

}  // namespace qm::db
