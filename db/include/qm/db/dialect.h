// Adapts the system's SQL texts (Access-flavoured: backtick names, #Y/m/d# dates, true/false,
// unquoted current_time) to the connected database. Token-aware: string literals and quoted
// names are left alone.
#pragma once

#include <string>
#include <string_view>

namespace qm::db {

enum class Dialect { SQLite, PostgreSQL };

std::string AdaptSql(std::string_view sql, Dialect dialect);

}  // namespace qm::db
