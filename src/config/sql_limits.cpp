/*
 * Reads the two database time limits from their configuration texts, turning whatever is unusable
 * into 0.
 */
#include "config/sql_limits.h"

#include <charconv>

#include "core/log.h"

namespace mavrel::config {
namespace {

int seconds(const config::Opt& value, const char* key) {
  if (!value || value->empty()) return 0;
  int n = 0;
  const char* end = value->data() + value->size();
  auto [p, ec] = std::from_chars(value->data(), end, n);
  // p must reach the end, so "30s" is refused although from_chars reads 30; overflow sets ec, and
  // "-5" parses but is negative.
  if (ec != std::errc() || p != end || n < 0) {
    log::linef("Ignoring {} {:?}: not a whole number of seconds", key, *value);
    return 0;
  }
  return n;
}

}  // namespace

SqlLimits sqlLimits(const config::Config& cfg) {
  SqlLimits l;
  l.queryTimeoutSeconds = seconds(cfg.DBQueryTimeout, "DBQueryTimeout");
  l.loginTimeoutSeconds = seconds(cfg.DBLoginTimeout, "DBLoginTimeout");
  return l;
}

}  // namespace mavrel::config
