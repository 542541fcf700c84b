#pragma once
// The connection pools of the generic SQL tasks: one per driver and
// connection string, opened on first use and kept for the life of the process.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sql/db.h"

namespace mavrel::task {

using DBOpenFn = std::function<Expected<std::shared_ptr<sql::DB>>(std::string_view driver, std::string_view connStr)>;

// Idle connections of cached pools are closed after this long.
inline constexpr auto dbConnMaxIdleTime = std::chrono::seconds(300);

// The cached pool for the pair, opened with `open` when there is none yet
// (the cache's lock is held meanwhile, so a pool is opened once).
Expected<std::shared_ptr<sql::DB>> getDB(const DBOpenFn& open, const std::string& driver, const std::string& connStr);

}  // namespace mavrel::task
