/*
 * Runs statements for the writers; execBuilt returns a build error before anything is logged or
 * run, and otherwise goes through execLogged to execQuiet.
 */
#include "computerease/writer.h"

#include "core/log.h"

namespace mavrel::computerease {

Error execQuiet(sql::DB& db, std::string_view statement) { return db.exec(statement).error(); }

Error execLogged(sql::DB& db, std::string_view statement) {
  log::line(statement);
  return execQuiet(db, statement);
}

Error execBuilt(sql::DB& db, const Expected<std::string>& statement) {
  if (!statement) return statement.error();
  return execLogged(db, *statement);
}

}  // namespace mavrel::computerease
