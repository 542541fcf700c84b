/*
 * Hands out shared database pools from a process-wide map keyed by driver and connection string.
 * One mutex covers lookup, opening and insertion, so a slow open also holds up callers that want
 * another pool.
 */
#include "task/db_cache.h"

#include <map>
#include <mutex>

#include "core/log.h"

namespace mavrel::task {

namespace {

std::mutex dbCacheLock;

// Never destroyed: pools live until the process ends, whichever thread ends it.
std::map<std::string, std::shared_ptr<sql::DB>>& dbCache() {
  static auto* cache = new std::map<std::string, std::shared_ptr<sql::DB>>;
  return *cache;
}
}  // namespace

Expected<std::shared_ptr<sql::DB>> getDB(const DBOpenFn& open, const std::string& driver, const std::string& connStr) {
  std::lock_guard lock(dbCacheLock);
  std::string key = driver + "|" + connStr;
  auto& cache = dbCache();
  if (auto it = cache.find(key); it != cache.end()) {
    log::linef("Using cached DB connection. Open connections: {}", it->second->openConnections());
    return it->second;
  }
  log::line("Opening new DB connection");
  auto db = open(driver, connStr);
  // A failed open is not stored, so the next call for the pair tries again.
  if (!db) return db.error();
  (*db)->setConnMaxIdleTime(dbConnMaxIdleTime);
  cache.emplace(std::move(key), *db);
  return *db;
}

}  // namespace mavrel::task
