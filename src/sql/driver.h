#pragma once
// What a driver supplies to the pool: single connections that run statement
// texts. A connection is used by one caller at a time; the pool guarantees it.
#include <functional>
#include <memory>
#include <string_view>

#include "sql/db.h"

namespace mavrel::sql::driver {

class Conn {
 public:
  virtual ~Conn() = default;
  // The rows may use the connection until they are destroyed; the pool keeps
  // the connection out of circulation until then.
  virtual Expected<std::unique_ptr<Rows>> query(std::string_view sql) = 0;
  virtual Expected<int64_t> exec(std::string_view sql) = 0;
  // True once the connection is known to be unusable (the server went away):
  // the pool then closes it instead of reusing it.
  virtual bool broken() const { return false; }
  // Autocommit off: what runs from here on stays undone until rollback().
  // A driver without transactions keeps the default: errCannotRollBack().
  virtual Error beginTransaction() { return errCannotRollBack(); }
  // Undoes what ran since beginTransaction() and turns autocommit on again.
  // A connection whose rollback failed must report broken().
  virtual Error rollback() { return errCannotRollBack(); }
};

// errCannotRollBack() with the driver's reason after it.
Error cannotRollBack(std::string_view reason);

// Opens one new connection.
using Connector = std::function<Expected<std::unique_ptr<Conn>>()>;

// Per driver: checks the connection string and returns how to connect.
// Nothing connects before the pool needs a connection.
Expected<Connector> sqliteConnector(std::string_view connectionString);
Expected<Connector> odbcConnector(std::string_view connectionString, const Limits& limits = {});
Expected<Connector> sqlServerConnector(std::string_view connectionString, const Limits& limits = {});

}  // namespace mavrel::sql::driver
