#include "qm/db/session.h"

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace qm::db {
namespace {

constexpr size_t kMaxMarkers = 64;
// Prepared handles kept per session. A program runs a few dozen distinct texts again and again;
// the bound keeps texts with literal values in them (run once each) from piling up handles.
constexpr size_t kMaxPrepared = 128;
static_assert(sizeof(SQLLEN) == sizeof(long), "indicators are kept as long");

bool Ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string out;
  if (!handle) return out;
  SQLCHAR state[6];
  SQLCHAR text[512];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT rec = 1; rec <= 3; ++rec) {
    if (!Ok(SQLGetDiagRec(type, handle, rec, state, &native, text, sizeof text, &len))) break;
    if (!out.empty()) out += "; ";
    out += reinterpret_cast<const char*>(state);
    out += ": ";
    out += reinterpret_cast<const char*>(text);
  }
  return out;
}

// Markers outside string literals and quoted names.
size_t CountMarkers(std::string_view sql) {
  size_t count = 0;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '?') {
      ++count;
    }
  }
  return count;
}

void DefaultSink(void*, const std::string& message) {
  std::fprintf(stderr, "database: %s\n", message.c_str());
}

bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                        });
  return it != haystack.end();
}

// Connection strings never reach a log: the password would be in them.
std::string RedactedTarget(std::string_view dsn) {
  if (dsn.find('=') == std::string_view::npos) return std::string(dsn);
  return "(connection string)";
}

}  // namespace

DbSession::DbSession(SessionRole role) : role_(role), bound_(kMaxMarkers), sink_(DefaultSink) {}

DbSession::~DbSession() {
  Disconnect();
}

std::string DbSession::HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name);
}

bool DbSession::CheckRc(short rc, const char* what, short handle_type, void* handle) {
  if (Ok(rc) || rc == SQL_NO_DATA) return true;
  Fail(what, handle_type, handle);
  return false;
}

void DbSession::Fail(const char* what, short handle_type, void* handle) {
  std::string message = std::string(what) + ": " + Diagnostics(handle_type, handle);
  ++failures_;
  // A failing database fails every statement of a pass; one line per streak says enough.
  if (!last_failed_ || message != last_error_) {
    if (sink_) sink_(sink_ctx_, message);
  }
  last_failed_ = true;
  last_error_ = std::move(message);
}

bool DbSession::Connect(std::string_view dsn, std::string_view user, std::string_view password) {
  std::lock_guard lk(mu_);
  Disconnect();
  last_failed_ = false;
  last_error_.clear();
  SQLHENV env = SQL_NULL_HENV;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  env_ = env;
  if (!Ok(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                        0))) {
    Disconnect();
    return false;
  }
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    Disconnect();
    return false;
  }
  dbc_ = dbc;
  if (role_ == SessionRole::Viewer) {
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0);
  }
  SQLRETURN rc;
  if (dsn.find('=') != std::string_view::npos) {
    // A connection string (tests, installations without a DSN): credentials are appended.
    std::string conn(dsn);
    if (!user.empty()) conn += ";UID=" + std::string(user);
    if (!password.empty()) conn += ";PWD=" + std::string(password);
    rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(conn.data()), SQL_NTS, nullptr,
                          0, nullptr, SQL_DRIVER_NOPROMPT);
    std::fill(conn.begin(), conn.end(), '\0');
  } else {
    std::string d(dsn), u(user), p(password);
    rc = SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(d.data()), SQL_NTS,
                    reinterpret_cast<SQLCHAR*>(u.data()), SQL_NTS,
                    reinterpret_cast<SQLCHAR*>(p.data()), SQL_NTS);
    std::fill(p.begin(), p.end(), '\0');
  }
  if (!Ok(rc)) {
    std::string message =
        "connect to " + RedactedTarget(dsn) + " failed: " + Diagnostics(SQL_HANDLE_DBC, dbc);
    if (sink_) sink_(sink_ctx_, message);
    last_failed_ = true;
    last_error_ = std::move(message);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc_ = nullptr;
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    env_ = nullptr;
    return false;
  }
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    dbc_ = nullptr;
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    env_ = nullptr;
    return false;
  }
  stmt_ = stmt;
  active_ = stmt;
  active_prepared_ = false;

  char dbms[64] = {};
  SQLSMALLINT len = 0;
  SQLGetInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &len);
  dialect_ = strncasecmp(dbms, "PostgreSQL", 10) == 0 ? Dialect::PostgreSQL : Dialect::SQLite;
  adapted_.clear();
  if (dialect_ == Dialect::SQLite) {
    // Gateway, console and viewer share the file: wait for a writer rather than fail.
    Execute("PRAGMA busy_timeout = 10000", FetchFirst);
  } else if (!plain_protocol_ &&
             (!ContainsNoCase(dsn, "protocol=") || !ContainsNoCase(dsn, "useserversideprepare="))) {
    // Reconnect once with the options the session relies on, unless the data source sets them:
    // - psqlODBC wraps every statement of a transaction in a savepoint by default, which doubles
    //   the round trips of an accounting pass; the pass rolls back as a whole on any failure, so
    //   "roll back the transaction on error" (Protocol=7.4-1) is the right mode;
    // - only with server-side prepare does a prepared statement keep its plan on the server.
    std::string conn =
        dsn.find('=') == std::string_view::npos ? "DSN=" + std::string(dsn) : std::string(dsn);
    if (!ContainsNoCase(dsn, "protocol=")) conn += ";Protocol=7.4-1";
    if (!ContainsNoCase(dsn, "useserversideprepare=")) conn += ";UseServerSidePrepare=1";
    SessionRole role = role_;
    role_ = SessionRole::Console;  // no servers row yet
    Disconnect();
    role_ = role;
    if (Connect(conn, user, password)) return true;
    // A driver that does not take the options keeps its defaults.
    plain_protocol_ = true;
    const bool ok = Connect(dsn, user, password);
    plain_protocol_ = false;
    return ok;
  }
  if (role_ == SessionRole::Gateway) RegisterServer();
  return true;
}

void DbSession::RegisterServer() {
  std::string host = HostName();
  BindText(1, host);
  Execute("INSERT INTO servers (server) VALUES ( (?) )", FetchFirst);
}

void DbSession::UnregisterServer() {
  std::string host = HostName();
  BindText(1, host);
  Execute("DELETE FROM servers WHERE server = (?)", FetchFirst);
}

void DbSession::Disconnect() {
  std::lock_guard lk(mu_);
  if (stmt_) {
    if (tx_depth_ > 0) {
      tx_depth_ = 1;
      Rollback();
    }
    if (cursor_open_) CloseCursor();
    if (role_ == SessionRole::Gateway) UnregisterServer();
    ForgetAllPrepared();
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = nullptr;
    active_ = nullptr;
    active_prepared_ = false;
  }
  if (dbc_) {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = nullptr;
  }
  if (env_) {
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    env_ = nullptr;
  }
  cursor_open_ = false;
}

void DbSession::BindInt(int marker, uint32_t value) {
  if (marker < 1 || static_cast<size_t>(marker) > kMaxMarkers) return;
  if (params_.size() < static_cast<size_t>(marker)) params_.resize(marker);
  params_[marker - 1] = value;
}

void DbSession::BindText(int marker, std::string_view value) {
  if (marker < 1 || static_cast<size_t>(marker) > kMaxMarkers) return;
  if (params_.size() < static_cast<size_t>(marker)) params_.resize(marker);
  params_[marker - 1] = std::string(value.substr(0, kColumnSize - 1));
}

void DbSession::BindReal(int marker, double value) {
  if (marker < 1 || static_cast<size_t>(marker) > kMaxMarkers) return;
  if (params_.size() < static_cast<size_t>(marker)) params_.resize(marker);
  params_[marker - 1] = value;
}

void DbSession::BindDate(int marker, DbDate value) {
  if (marker < 1 || static_cast<size_t>(marker) > kMaxMarkers) return;
  if (params_.size() < static_cast<size_t>(marker)) params_.resize(marker);
  params_[marker - 1] = value;
}

DbSession::Text& DbSession::Adapt(std::string_view sql) {
  auto it = adapted_.find(sql);
  if (it != adapted_.end()) return it->second;
  // Statements repeat (the same few texts every pass); a bounded cache keeps them adapted once.
  if (adapted_.size() > 4096) adapted_.clear();
  Text t;
  t.adapted = AdaptSql(sql, dialect_);
  t.markers = std::min(CountMarkers(t.adapted), kMaxMarkers);
  return adapted_.emplace(std::string(sql), std::move(t)).first->second;
}

DbSession::Prepared* DbSession::PreparedFor(Text& text) {
  auto it = prepared_.find(text.adapted);
  if (it != prepared_.end()) {
    Prepared* p = it->second.get();
    lru_.splice(lru_.begin(), lru_, p->lru);
    return p;
  }
  if (prepared_.size() >= kMaxPrepared) Forget(prepared_.at(lru_.back()).get());
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) return nullptr;
  std::string copy = text.adapted;  // SQLPrepare wants a mutable buffer
  if (!Ok(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(copy.data()), SQL_NTS))) {
    // Not preparable here: it keeps running directly, as every statement once did.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    text.direct = true;
    return nullptr;
  }
  auto p = std::make_unique<Prepared>();
  p->stmt = stmt;
  p->text = text.adapted;
  p->params.resize(text.markers);
  p->kinds.assign(text.markers, ParamKind::None);
  lru_.push_front(text.adapted);
  p->lru = lru_.begin();
  return prepared_.emplace(text.adapted, std::move(p)).first->second.get();
}

void DbSession::Forget(Prepared* p) {
  if (active_ == p->stmt) {
    active_ = stmt_;
    active_prepared_ = false;
    cursor_open_ = false;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, p->stmt);
  lru_.erase(p->lru);
  prepared_.erase(p->text);  // frees p
}

void DbSession::ForgetAllPrepared() {
  for (auto& [text, p] : prepared_) SQLFreeHandle(SQL_HANDLE_STMT, p->stmt);
  prepared_.clear();
  lru_.clear();
  if (active_prepared_) {
    active_ = stmt_;
    active_prepared_ = false;
  }
}

namespace {

// The ODBC binding of one parameter value into its buffer.
SQLRETURN BindOne(SQLHSTMT stmt, SQLUSMALLINT marker, const auto& param, auto& b) {
  using P = std::decay_t<decltype(param)>;
  b.ind = 0;
  if constexpr (std::is_same_v<P, uint32_t>) {
    return SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_ULONG, SQL_INTEGER, 0, 0, &b.i, 0,
                            &b.ind);
  } else if constexpr (std::is_same_v<P, std::string>) {
    b.ind = SQL_NTS;
    return SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kColumnSize, 0,
                            b.text.data(), kColumnSize, &b.ind);
  } else if constexpr (std::is_same_v<P, double>) {
    return SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &b.d, 0,
                            &b.ind);
  } else if constexpr (std::is_same_v<P, DbDate>) {
    static_assert(sizeof(b.date) == sizeof(SQL_DATE_STRUCT));
    return SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0,
                            &b.date, 0, &b.ind);
  } else {
    // A marker nobody bound: NULL, as an unset parameter would be.
    b.ind = SQL_NULL_DATA;
    return SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kColumnSize, 0,
                            b.text.data(), kColumnSize, &b.ind);
  }
}

// Copies a parameter's value into the buffer its binding points at.
void Store(const auto& param, auto& b) {
  using P = std::decay_t<decltype(param)>;
  if constexpr (std::is_same_v<P, uint32_t>) {
    b.i = param;
  } else if constexpr (std::is_same_v<P, std::string>) {
    std::memcpy(b.text.data(), param.data(), param.size());
    b.text[param.size()] = '\0';
  } else if constexpr (std::is_same_v<P, double>) {
    b.d = param;
  } else if constexpr (std::is_same_v<P, DbDate>) {
    b.date.y = static_cast<short>(param.year);
    b.date.m = param.month;
    b.date.d = param.day;
  }
}

}  // namespace

bool DbSession::BindParams(void* stmt, size_t markers) {
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  for (size_t k = 0; k < markers; ++k) {
    Bound& b = bound_[k];
    const Param& p = k < params_.size() ? params_[k] : Param{};
    const SQLRETURN rc = std::visit(
        [&](const auto& v) {
          Store(v, b);
          return BindOne(stmt, static_cast<SQLUSMALLINT>(k + 1), v, b);
        },
        p);
    if (!CheckRc(rc, "bind", SQL_HANDLE_STMT, stmt)) return false;
  }
  return true;
}

bool DbSession::BindPrepared(Prepared& prep) {
  bool rebound = false;
  for (size_t k = 0; k < prep.params.size(); ++k) {
    Bound& b = prep.params[k];
    const Param& p = k < params_.size() ? params_[k] : Param{};
    // The kinds follow the alternatives of Param; an unbound marker is a NULL.
    const ParamKind kind =
        p.index() == 0 ? ParamKind::Null : static_cast<ParamKind>(static_cast<char>(p.index()));
    std::visit([&](const auto& v) { Store(v, b); }, p);
    if (prep.kinds[k] == kind) continue;
    const SQLRETURN rc = std::visit(
        [&](const auto& v) { return BindOne(prep.stmt, static_cast<SQLUSMALLINT>(k + 1), v, b); },
        p);
    if (!CheckRc(rc, "bind", SQL_HANDLE_STMT, prep.stmt)) return false;
    rebound = rebound || prep.kinds[k] != ParamKind::None;
    prep.kinds[k] = kind;
  }
  if (rebound) {
    // A marker now carries another type than the one the statement was prepared with (the
    // server fixed its parameter types then): prepare it again.
    std::string copy = prep.text;
    if (!CheckRc(SQLPrepare(prep.stmt, reinterpret_cast<SQLCHAR*>(copy.data()), SQL_NTS), "prepare",
                 SQL_HANDLE_STMT, prep.stmt))
      return false;
    prep.columns = -1;
  }
  return true;
}

void DbSession::ClearColumns() {
  for (auto& c : columns_) c[0] = '\0';
  indicators_.fill(0);
}

int DbSession::Execute(std::string_view sql, int mode) {
  std::lock_guard lk(mu_);
  ClearColumns();
  row_count_ = -1;
  last_failed_ = false;
  if (!stmt_) {
    last_failed_ = true;
    last_error_ = "not connected";
    ++failures_;
    return NoColumns;
  }
  if (cursor_open_) {
    // A cursor left open by a KeepCursor caller makes this statement fail (it reads as no row);
    // the stale cursor is closed so that the statements after it work again.
    CloseCursor();
    last_failed_ = true;
    last_error_ = "statement run while a cursor was open";
    ++failures_;
    if (sink_) sink_(sink_ctx_, last_error_);
    return NoColumns;
  }
  Text& text = Adapt(sql);
  Prepared* prep = nullptr;
  if (text.seen && !text.direct) prep = PreparedFor(text);
  text.seen = true;
  SQLHSTMT stmt = prep ? prep->stmt : stmt_;
  SQLRETURN rc;
  if (prep) {
    if (!BindPrepared(*prep)) {
      Forget(prep);
      return NoColumns;
    }
    rc = SQLExecute(stmt);
  } else {
    if (!BindParams(stmt, text.markers)) return NoColumns;
    std::string copy = text.adapted;  // SQLExecDirect wants a mutable buffer
    rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(copy.data()), SQL_NTS);
  }
  if (!CheckRc(rc, "execute", SQL_HANDLE_STMT, stmt)) {
    SQLFreeStmt(stmt, SQL_CLOSE);
    // A failure can leave the server's plan unusable (a table changed under it); the next run
    // prepares the text afresh.
    if (prep) Forget(prep);
    return NoColumns;
  }
  SQLSMALLINT ncols = 0;
  if (rc != SQL_NO_DATA) SQLNumResultCols(stmt, &ncols);
  if (ncols <= 0) {
    SQLLEN rows = -1;
    if (rc != SQL_NO_DATA) SQLRowCount(stmt, &rows);
    row_count_ = rc == SQL_NO_DATA ? 0 : static_cast<long>(rows);
    SQLFreeStmt(stmt, SQL_CLOSE);
    return NoColumns;
  }
  if (ncols > kColumns) ncols = kColumns;
  // A prepared handle keeps its column bindings (always these buffers) between runs.
  if (!prep || prep->columns != ncols) {
    if (prep && prep->columns >= 0) SQLFreeStmt(stmt, SQL_UNBIND);
    for (SQLSMALLINT k = 0; k < ncols; ++k) {
      SQLBindCol(stmt, static_cast<SQLUSMALLINT>(k + 1), SQL_C_CHAR, columns_[k].data(),
                 kColumnSize, reinterpret_cast<SQLLEN*>(&indicators_[k]));
    }
    if (prep) prep->columns = ncols;
  }
  active_ = stmt;
  active_prepared_ = prep != nullptr;
  cursor_open_ = true;
  if (mode == KeepCursor) return 1;
  if (mode == FetchAll) {
    // The buffers must hold the last row; a fetch that finds none must not wipe it.
    std::array<std::array<char, kColumnSize>, kColumns> last{};
    bool any = false;
    while (FetchNext()) {
      last = columns_;
      any = true;
    }
    if (any) columns_ = last;
  } else if (mode == FetchFirst) {
    FetchNext();
  }
  CloseCursor();
  return 1;
}

bool DbSession::FetchNext() {
  std::lock_guard lk(mu_);
  if (!stmt_ || !cursor_open_) return false;
  SQLRETURN rc = SQLFetch(active_);
  if (rc == SQL_NO_DATA) return false;
  if (!Ok(rc)) {
    Fail("fetch", SQL_HANDLE_STMT, active_);
    return false;
  }
  for (int k = 0; k < kColumns; ++k) {
    if (indicators_[k] == SQL_NULL_DATA) columns_[k][0] = '\0';
    columns_[k][kColumnSize - 1] = '\0';
  }
  return true;
}

void DbSession::CloseCursor() {
  std::lock_guard lk(mu_);
  if (!stmt_ || !cursor_open_) return;
  SQLFreeStmt(active_, SQL_CLOSE);
  if (!active_prepared_) SQLFreeStmt(active_, SQL_UNBIND);
  cursor_open_ = false;
}

const char* DbSession::ColumnText(int n) const {
  if (n < 1 || n > kColumns) return "";
  return columns_[n - 1].data();
}

int DbSession::ColumnInt(int n) const {
  return std::atoi(ColumnText(n));
}

double DbSession::ColumnDouble(int n) const {
  return std::strtod(ColumnText(n), nullptr);
}

bool DbSession::Begin() {
  std::lock_guard lk(mu_);
  if (!dbc_) return false;
  if (tx_depth_++ > 0) return true;
  bool ok;
  if (dialect_ == Dialect::SQLite) {
    // IMMEDIATE takes the write lock up front: a deferred transaction that reads first and then
    // writes fails outright when another connection wrote in between.
    Execute("BEGIN IMMEDIATE", FetchFirst);
    ok = !last_failed_;
  } else {
    SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    ok = CheckRc(rc, "begin", SQL_HANDLE_DBC, dbc_);
  }
  if (!ok) tx_depth_ = 0;
  return ok;
}

bool DbSession::Commit() {
  std::lock_guard lk(mu_);
  if (!dbc_ || tx_depth_ == 0) return false;
  if (--tx_depth_ > 0) return true;
  if (dialect_ == Dialect::SQLite) {
    Execute("COMMIT", FetchFirst);
    if (!last_failed_) return true;
    Execute("ROLLBACK", FetchFirst);
    last_failed_ = true;
    return false;
  }
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
  bool ok = CheckRc(rc, "commit", SQL_HANDLE_DBC, dbc_);
  if (!ok) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return ok;
}

void DbSession::Rollback() {
  std::lock_guard lk(mu_);
  if (!dbc_ || tx_depth_ == 0) return;
  tx_depth_ = 0;
  if (dialect_ == Dialect::SQLite) {
    bool failed = last_failed_;
    Execute("ROLLBACK", FetchFirst);
    last_failed_ = failed;
    return;
  }
  SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

}  // namespace qm::db
