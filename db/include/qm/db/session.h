// DbSession: the one database session of a program, over unixODBC. One connection, SQL text with
// ? markers, every result column fetched as text into 15 buffers of 255 bytes. Statements are
// adapted to the connected database before they are sent (see dialect.h).
//
// To its callers the session behaves as one statement handle: one statement at a time, a cursor
// left open by KeepCursor fails the next statement. Underneath, a text that runs a second time is
// prepared on a handle of its own and kept for the rest of the session, so the database parses and
// plans it once (the same few texts run for every station of every accounting pass).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qm/db/dialect.h"

namespace qm::db {

enum FetchMode : int { FetchAll = 0, FetchFirst = 1, KeepCursor = 2 };
inline constexpr int NoColumns = 100;
inline constexpr int kColumns = 15;
inline constexpr int kColumnSize = 255;

struct DbDate {
  uint16_t year = 0, month = 0, day = 0;
};

enum class SessionRole {
  Gateway,  // registers its host name in `servers` while connected
  Console,
  Viewer,  // 5-second login time-out
};

class DbSession {
 public:
  explicit DbSession(SessionRole role = SessionRole::Console);
  ~DbSession();
  DbSession(const DbSession&) = delete;
  DbSession& operator=(const DbSession&) = delete;

  // Data source name, user name, password. True when connected and the statement handle exists.
  // Gateway sessions then insert their host name into `servers`.
  bool Connect(std::string_view dsn, std::string_view user, std::string_view password);
  // Gateway sessions remove their `servers` row first.
  void Disconnect();
  bool Connected() const { return stmt_ != nullptr; }
  Dialect dialect() const { return dialect_; }

  // Parameters are copied when bound; markers are numbered from 1. Bindings stay until replaced.
  void BindInt(int marker, uint32_t value);
  void BindText(int marker, std::string_view value);  // cut to 254 characters
  void BindReal(int marker, double value);            // bound as SQL_DOUBLE: no precision lost
  void BindDate(int marker, DbDate value);

  // Runs the statement. Returns 1 when it produced a result set, NoColumns (100) otherwise (an
  // INSERT/UPDATE/DELETE, or a failure). A failure reads as no row; LastFailed() tells it apart.
  int Execute(std::string_view sql, int mode);
  // Only after KeepCursor: true while another row was fetched into the buffers.
  bool FetchNext();
  // Closes the cursor and removes the column bindings.
  void CloseCursor();

  // Column n (1..15) of the row fetched last; "" for n out of range.
  const char* ColumnText(int n) const;
  int ColumnInt(int n) const;        // decimal parse of the leading number; "" -> 0
  double ColumnDouble(int n) const;  // "" -> 0.0

  // Rows changed by the last INSERT/UPDATE/DELETE (-1 when unknown).
  long RowCount() const { return row_count_; }
  // True when the last Execute/FetchNext failed at the database (also when not connected).
  bool LastFailed() const { return last_failed_; }
  const std::string& LastError() const { return last_error_; }
  // Failures since the last call; lets a multi-statement unit (an accounting pass) notice that
  // any of its statements failed.
  uint64_t FailureCount() const { return failures_; }

  // Transactions (autocommit is on otherwise). Nested Begin calls join the outer transaction.
  bool Begin();
  bool Commit();
  void Rollback();
  bool InTransaction() const { return tx_depth_ > 0; }

  // The session lock: held around one unit (bind, execute, read). Re-entrant.
  std::recursive_mutex& Mutex() { return mu_; }

  // Failures are logged once each through this hook (never with a password); default: stderr.
  using ErrorSink = void (*)(void* ctx, const std::string& message);
  void SetErrorSink(ErrorSink sink, void* ctx) {
    sink_ = sink;
    sink_ctx_ = ctx;
  }

  // Host name as registered in `servers`.
  static std::string HostName();

 private:
  using Param = std::variant<std::monostate, uint32_t, std::string, double, DbDate>;
  void ClearColumns();
  void Fail(const char* what, short handle_type, void* handle);
  bool CheckRc(short rc, const char* what, short handle_type, void* handle);
  struct Text;
  struct Prepared;
  Text& Adapt(std::string_view sql);
  Prepared* PreparedFor(Text& text);
  void Forget(Prepared* p);
  void ForgetAllPrepared();
  bool BindParams(void* stmt, size_t markers);
  bool BindPrepared(Prepared& p);
  void RegisterServer();
  void UnregisterServer();

  SessionRole role_;
  Dialect dialect_ = Dialect::SQLite;
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  void* stmt_ = nullptr;    // statements run once so far are sent directly on this handle
  void* active_ = nullptr;  // the handle of the statement run last (its cursor, if open)
  bool active_prepared_ = false;
  bool cursor_open_ = false;
  std::array<std::array<char, kColumnSize>, kColumns> columns_{};
  std::array<long, kColumns> indicators_{};
  std::vector<Param> params_;
  // Storage that must stay put while a statement runs (bound by address).
  struct Bound {
    uint32_t i = 0;
    double d = 0;
    std::array<char, kColumnSize> text{};
    struct {
      short y;
      unsigned short m, d;
    } date{};
    long ind = 0;
  };
  std::vector<Bound> bound_;
  struct Text {
    std::string adapted;
    size_t markers = 0;
    bool seen = false;    // ran once already: the next run prepares it
    bool direct = false;  // the driver would not prepare it
  };
  // Looked up by the caller's text as it is, without a copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Text, TextHash, std::equal_to<>> adapted_;
  enum class ParamKind : char { None, Int, Text, Real, Date, Null };  // Param's order
  // A statement prepared on its own handle. Parameters are bound to its own buffers, so a binding
  // stays valid until the handle is freed and is only renewed when a marker changes its type.
  struct Prepared {
    void* stmt = nullptr;
    std::string text;
    std::vector<Bound> params;
    std::vector<ParamKind> kinds;
    int columns = -1;  // result columns bound on the handle (-1: none)
    std::list<std::string>::iterator lru;
  };
  std::unordered_map<std::string, std::unique_ptr<Prepared>> prepared_;  // by adapted text
  std::list<std::string> lru_;                                           // most recently run first
  long row_count_ = -1;
  bool last_failed_ = false;
  std::string last_error_;
  uint64_t failures_ = 0;
  int tx_depth_ = 0;
  bool plain_protocol_ = false;
  std::recursive_mutex mu_;
  ErrorSink sink_ = nullptr;
  void* sink_ctx_ = nullptr;
};

// RAII for one unit under the session lock.
using SessionLock = std::unique_lock<std::recursive_mutex>;

}  // namespace qm::db
