// A fresh database with the shared schema for one test: an SQLite file in a temporary folder, or
// a PostgreSQL database made from a template on the test cluster ($QM_TEST_PG, a connection
// string to its maintenance database, set by scripts/test.sh).
#pragma once

#include <string>
#include <vector>

namespace qm::db::testing {

enum class Backend { SQLite, PostgreSQL };

// SQLite always; PostgreSQL when $QM_TEST_PG is set.
std::vector<Backend> AvailableBackends();
std::string BackendName(Backend b);

class TestDatabase {
 public:
  explicit TestDatabase(Backend backend = Backend::SQLite);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  Backend backend() const { return backend_; }
  // For DbSession::Connect (user and password empty).
  const std::string& ConnectionString() const { return conn_; }
  // SQLite only: the database file.
  const std::string& FilePath() const { return file_; }
  // Empty when the database was made.
  const std::string& Error() const { return error_; }

  // Runs statements separated by ';' outside quotes through a fresh session (for fixtures).
  bool Run(const std::string& sql);

 private:
  Backend backend_;
  std::string conn_, file_, dir_, name_, error_;
};

// Path of a file of the source tree ($QM_SOURCE_DIR, set by ctest; else the compile-time root).
std::string SourcePath(const std::string& relative);

}  // namespace qm::db::testing

// For gtest parameter names: INSTANTIATE_TEST_SUITE_P(Db, Suite, ValuesIn(AvailableBackends()),
// BackendParamName);
#define QM_DB_BACKEND_NAME                                                       \
  [](const ::testing::TestParamInfo<::qm::db::testing::Backend>& backend_info) { \
    return ::qm::db::testing::BackendName(backend_info.param);                   \
  }
