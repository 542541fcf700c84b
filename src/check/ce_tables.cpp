/*
 * Tests the writers' tables and rows with plain SELECTs and turns the findings into one text. The
 * table pass fills `missing`, which the row pass uses to skip tables already reported, and the
 * problems of both passes are joined into one error. The equipment counter is read only when
 * nothing is wrong, and its absence changes the wording of the passing text without failing it.
 */
#include "check/ce_tables.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "computerease/writer/schema.h"

namespace mavrel::check {
namespace {

using computerease::WriterRow;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The row's value as a counter or setting is shown: "at 1000", "MAIN".
Expected<std::string> rowValue(sql::DB& db, const WriterRow& r) {
  auto row = sql::queryRow(db, fmt::format("SELECT {} FROM {}", r.column, r.table));
  if (!row.ok()) return row.error();
  // A row that is there but holds NULL is an error with the text "NULL", so it is reported as
  // unreadable and not as a missing row.
  if (row->empty() || (*row)[0].isNull()) return Error::msg("NULL");
  return sql::asText((*row)[0]);
}

}  // namespace

Expected<std::string> proveComputerEaseTables(sql::DB& db) {
  std::vector<std::string> missing;
  std::string firstTableError;
  // A query that reads no row still needs the table and the right to read it.
  for (const char* table : computerease::kWriterTables) {
    auto rows = db.query(fmt::format("SELECT * FROM {} WHERE 1=0", table));
    if (rows.ok()) continue;
    missing.push_back(table);
    if (firstTableError.empty()) firstTableError = rows.error().text();
  }
  // The separate error type lets the caller tell this case from a damaged company with
  // find<NotACompany>(). One readable table is enough to go on to the list of problems instead.
  if (missing.size() == computerease::kWriterTables.size())
    return Error(std::make_shared<NotACompany>(fmt::format("none of the {} tables the writers use can be read ({})",
                                                           missing.size(), firstTableError)));
  std::vector<std::string> problems;
  if (!missing.empty())
    problems.push_back(fmt::format("{} of {} tables missing or unreadable: {} ({})", missing.size(),
                                   computerease::kWriterTables.size(), joined(missing), firstTableError));

  // Stays empty if jcunique was skipped as missing, but then `problems` is not empty and the
  // function returns before using it.
  std::string counter;
  for (const WriterRow& r : computerease::kWriterRows) {
    if (std::find(missing.begin(), missing.end(), std::string(r.table)) != missing.end()) continue;
    auto value = rowValue(db, r);
    if (!value.ok()) {
      problems.push_back(sql::isNoRows(value.error()) ? fmt::format("no row in {} ({})", r.table, r.what)
                                                      : fmt::format("{}.{} ({}) cannot be read: {}", r.table, r.column,
                                                                    r.what, value.error().text()));
    } else if (std::string_view(r.table) == "jcunique") {
      counter = *value;
    }
  }
  if (!problems.empty()) {
    std::string text;
    for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
    return Error::msg(text);
  }
  const WriterRow& ec = computerease::kEquipmentCounter;
  auto equipment = rowValue(db, ec);
  return fmt::format(
      "{} tables readable, job-cost counter jcunique at {}, {}", computerease::kWriterTables.size(), counter,
      equipment.ok() ? fmt::format("equipment counter {} at {}", ec.table, *equipment)
                     : fmt::format("no equipment module ({}: {})", ec.table,
                                   sql::isNoRows(equipment.error()) ? "no row" : equipment.error().text()));
}

}  // namespace mavrel::check
