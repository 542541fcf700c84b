#pragma once
// Query results as a CSV file: RFC 4180 records ended by CRLF, a header
// record of column names, one record per row, streamed through a 4096-byte
// buffer so memory does not grow with the number of rows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "sql/db.h"

namespace mavrel::task {

struct SerializerConfig {
  // Decode byte-string values from Windows-1252 (ComputerEase tasks).
  bool ConvertFromWindows1252 = false;
};

// Writes the rows into a new file "<random>.csv" (owner-only permissions) in
// $TMPDIR, or /tmp when it is empty or unset, and returns the file's path.
// On failure nothing is left behind. `rowsWritten`, when given, receives the
// number of data records.
Expected<std::string> serializer(sql::Rows& rows, const SerializerConfig& config, int64_t* rowsWritten = nullptr);

// The field text of one value; `scratch` holds it when it is not the value's
// own text. Exposed for tests.
std::string_view fieldText(const sql::Value& v, const sql::Column& column, const SerializerConfig& config,
                           std::string& scratch);

// Shortest text that reads back as the same double; exponent form when the
// decimal exponent is below -4 or above 5 (1e+06, 123456, 1e-05).
void appendFloat(std::string& out, double f);
// "2024-03-05 14:30:00.25 +0000 UTC".
void appendTime(std::string& out, const sql::Time& t);

// Appends one CSV field to `out`, quoted when it must be.
void appendCsvField(std::string& out, std::string_view field);
bool csvFieldNeedsQuotes(std::string_view field);

}  // namespace mavrel::task
