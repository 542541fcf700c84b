#pragma once
// Whether a client's database is a ComputerEase company the writers can work
// in: every table they use answers a SELECT that reads no row, and the single
// rows they read before any write are there (computerease/writer/schema.h).
// Reads only, on the caller's open handle; any driver.
#include <string>

#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::check {

// The detail of a passing check: "23 tables readable, job-cost counter
// jcunique at 1000, equipment counter ecunique at 1000" (or "..., no
// equipment module (ecunique: <why>)"). Otherwise an error naming every table
// that cannot be read, then every missing row, each part with the first error
// of its kind:
//   "3 of 23 tables missing or unreadable: icpo, icpoitem, icpodist (no such table: icpo)"
//   "no row in jcunique (the job-cost counter)"
// joined by "; ". A row is looked for only in a table that could be read.
// When not one of the tables can be read the error is a `NotACompany`: the
// database may serve the SQL tasks alone (a site without ComputerEase).
[[nodiscard]] Expected<std::string> proveComputerEaseTables(sql::DB& db);

class NotACompany : public ErrorNode {
 public:
  explicit NotACompany(std::string text) : text_(std::move(text)) {}
  std::string text() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace mavrel::check
