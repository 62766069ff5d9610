/*
 * Creates a throwaway database for one test and removes it again when the object is destroyed. For
 * SQLite it makes a fresh temporary directory and loads the schema from the source tree into a new
 * file there. For PostgreSQL it uses the admin connection string in QM_TEST_PG to copy qm_template
 * into a database named from the process id and a process-wide counter. Run and the constructor
 * both go through RunOn, which opens a new console session, executes the script one statement at a
 * time and stops at the first failure, leaving its message in error_.
 */
#include "qm/db/testdb.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qm/db/session.h"

namespace qm::db::testing {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits on semicolons that lie outside single or double quotes and drops "--" comments outside
// quotes up to and including their newline; pieces of only whitespace are skipped, so "a; -- x;\n
// b" gives "a" and "  b".
std::vector<std::string> SplitStatements(const std::string& sql) {
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (!quote && c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n') ++i;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
  return out;
}

// Each call opens its own session, with credentials taken only from the connection string.
// Statements that ran before a failing one are not undone, and the error reads "statement:
// message".
bool RunOn(const std::string& conn, const std::string& sql, std::string& error) {
  DbSession s(SessionRole::Console);
  s.SetErrorSink(nullptr, nullptr);
  if (!s.Connect(conn, "", "")) {
    error = "connect: " + s.LastError();
    return false;
  }
  for (const auto& stmt : SplitStatements(sql)) {
    s.Execute(stmt, FetchAll);
    if (s.LastFailed()) {
      error = stmt + ": " + s.LastError();
      return false;
    }
  }
  return true;
}

// Atomic so that databases made on several threads in one process still get distinct numbers.
std::atomic<int> counter{0};

}  // namespace

std::string SourcePath(const std::string& relative) {
  std::string root = Env("QM_SOURCE_DIR");
  // QM_SOURCE_DIR, when set, overrides the root compiled into the binary.
  if (root.empty()) root = QM_SOURCE_ROOT;
  return root + "/" + relative;
}

std::vector<Backend> AvailableBackends() {
  std::vector<Backend> out{Backend::SQLite};
  if (!Env("QM_TEST_PG").empty()) out.push_back(Backend::PostgreSQL);
  return out;
}

std::string BackendName(Backend b) {
  return b == Backend::SQLite ? "SQLite" : "PostgreSQL";
}

TestDatabase::TestDatabase(Backend backend) : backend_(backend) {
  // Taken for SQLite too, so PostgreSQL database numbers need not run in sequence.
  const int n = counter++;
  if (backend == Backend::SQLite) {
    std::string base = Env("TMPDIR").empty() ? "/tmp" : Env("TMPDIR");
    std::string templ = base + "/qmdb-XXXXXX";
    if (!mkdtemp(templ.data())) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = templ;
    file_ = dir_ + "/bill.db";
    conn_ = "Driver=SQLite3;Database=" + file_ + ";Timeout=10000";
    // The result is not checked; a schema that fails to load shows only in error_.
    RunOn(conn_, ReadFile(SourcePath("schema/sqlite.sql")), error_);
    return;
  }
  const std::string admin = Env("QM_TEST_PG");
  // For example, pid 4242 with n = 2 gives qm_t_4242_2.
  name_ = "qm_t_" + std::to_string(getpid()) + "_" + std::to_string(n);
  // The test script loads the schema once into qm_template; copying it is fast.
  if (!RunOn(admin,
             "DROP DATABASE IF EXISTS " + name_ + "; CREATE DATABASE " + name_ +
                 " TEMPLATE qm_template",
             error_)) {
    return;
  }
  std::string conn = admin;
  // Swaps only the Database= part, up to the next ';' or the end:
  // "Host=h;Database=postgres;Port=1" becomes "Host=h;Database=qm_t_4242_2;Port=1".
  auto pos = conn.find("Database=");
  if (pos != std::string::npos) {
    auto end = conn.find(';', pos);
    conn.replace(pos, (end == std::string::npos ? conn.size() : end) - pos, "Database=" + name_);
  } else {
    conn += ";Database=" + name_;
  }
  conn_ = conn;
}

TestDatabase::~TestDatabase() {
  if (backend_ == Backend::SQLite) {
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
    return;
  }
  if (!name_.empty()) {
    std::string ignored;
    // FORCE ends sessions still open on the database. Failures are ignored, and IF EXISTS covers a
    // database whose creation failed.
    RunOn(Env("QM_TEST_PG"), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", ignored);
  }
}

bool TestDatabase::Run(const std::string& sql) {
  return RunOn(conn_, sql, error_);
}

}  // namespace qm::db::testing
