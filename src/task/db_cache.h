#pragma once
// The connection pools of the generic SQL tasks: one per driver and
// connection string, opened on first use and kept for the life of the process.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "sql/db.h"

namespace mavrel::task {

using DBOpenFn = std::function<Expected<std::shared_ptr<sql::DB>>(std::string_view driver, std::string_view connStr)>;
// Opens a pool (default: sql::open, which does not connect yet). Tests replace it.
extern DBOpenFn dbOpen;

// Guards the cache; held while a pool is opened.
extern std::mutex dbCacheLock;

// Idle connections of cached pools are closed after this long.
inline constexpr auto dbConnMaxIdleTime = std::chrono::seconds(300);

// The cached pool for the pair, opened with dbOpen when there is none yet.
Expected<std::shared_ptr<sql::DB>> getDB(const std::string& driver, const std::string& connStr);

}  // namespace mavrel::task
