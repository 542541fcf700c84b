// Values as the ComputerEase writers put them into statements, read back by an
// in-memory SQLite: `SELECT <literal>` parses as one whole statement and gives
// back the text (invalid UTF-8 bytes replaced) or the number written; an
// INSERT of the value and a WHERE condition on it find the same value.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "check.h"
#include "computerease/statement/sql_builder.h"

namespace {

namespace sqlb = mavrel::computerease::sqlb;

sqlite3* db() {
  static sqlite3* d = [] {
    sqlite3* h = nullptr;
    if (sqlite3_open(":memory:", &h) != SQLITE_OK) std::abort();
    if (sqlite3_exec(h, "CREATE TABLE \"t\" (\"c\")", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    return h;
  }();
  return d;
}

// Prepares the whole text as exactly one statement and steps it once.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

void run(Stmt& st, const std::string& sql, int want) {
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db(), sql.data(), static_cast<int>(sql.size()), &st.s, &tail);
  if (rc != SQLITE_OK) std::fprintf(stderr, "statement: %s\nerror: %s\n", sql.c_str(), sqlite3_errmsg(db()));
  FUZZ_CHECK(rc == SQLITE_OK && st.s, "the statement does not parse");
  FUZZ_CHECK(tail == sql.data() + sql.size(), "the statement does not end where the text ends");
  FUZZ_CHECK(sqlite3_step(st.s) == want, "the statement did not run as expected");
}

std::string render(const sqlb::Value& v) {
  std::string out;
  mavrel::Error e = v.render(out);
  FUZZ_CHECK(e.ok(), "a text or finite number could not be rendered");
  return out;
}

std::string columnText(sqlite3_stmt* s, int i) {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
}

void checkText(const std::string& in) {
  std::string lit = render(sqlb::Value(in));
  const std::string expected = fuzz::replaceInvalidUtf8(in);
  {
    Stmt st;
    run(st, "SELECT " + lit, SQLITE_ROW);
    FUZZ_CHECK(sqlite3_column_type(st.s, 0) == SQLITE_TEXT, "the literal is not a text");
    std::string back = columnText(st.s, 0);
    FUZZ_CHECK(fuzz::isValidUtf8(back), "the text read back is not valid UTF-8");
    FUZZ_CHECK(back == expected, "the text read back differs");
  }
  // Placeholders of a literal expression take the values in order.
  {
    Stmt st;
    run(st, "SELECT " + render(sqlb::lit("? || ?", in, "|")), SQLITE_ROW);
    FUZZ_CHECK(columnText(st.s, 0) == expected + "|", "literal expression");
  }
  // Written by an INSERT, found by a condition on it.
  sqlite3_exec(db(), "DELETE FROM \"t\"", nullptr, nullptr, nullptr);
  auto ins = sqlb::Dialect().insertInto("t").values({{"c", in}}).toSQL();
  FUZZ_CHECK(static_cast<bool>(ins), "INSERT not rendered");
  {
    Stmt st;
    run(st, *ins, SQLITE_DONE);
  }
  auto sel = sqlb::Dialect().from("t").select({"c"}).where(sqlb::eq("c", in)).toSQL();
  FUZZ_CHECK(static_cast<bool>(sel), "SELECT not rendered");
  Stmt st;
  run(st, *sel, SQLITE_ROW);
  FUZZ_CHECK(columnText(st.s, 0) == expected, "the inserted text differs");
}

void checkInt(int64_t i) {
  Stmt st;
  run(st, "SELECT " + render(sqlb::Value(i)), SQLITE_ROW);
  FUZZ_CHECK(sqlite3_column_type(st.s, 0) == SQLITE_INTEGER && sqlite3_column_int64(st.s, 0) == i,
             "the integer read back differs");
}

void checkFloat(double f) {
  std::string out;
  mavrel::Error e = sqlb::Value(f).render(out);
  if (!std::isfinite(f)) {
    FUZZ_CHECK(e.failed(), "NaN or an infinity was rendered");
    return;
  }
  FUZZ_CHECK(e.ok(), "a finite number could not be rendered");
  FUZZ_CHECK(out.find_first_of("eE") == std::string::npos, "a number in exponent form");
  // The text is the exact decimal that reads back as the same double (strtod
  // rounds correctly; SQLite's own reader may be one unit off for long texts).
  FUZZ_CHECK(std::strtod(out.c_str(), nullptr) == f, "the decimal does not read back as the same double");
  Stmt st;
  run(st, "SELECT " + out, SQLITE_ROW);
  double back = sqlite3_column_double(st.s, 0);
  // SQLite's reader is not correctly rounded: allow a few units in the last place,
  // and a subnormal (where those units are coarse) to come back within the smallest normal.
  double tolerance = std::fpclassify(f) == FP_SUBNORMAL ? DBL_MIN : std::fabs(f) * 4e-16;
  FUZZ_CHECK(std::fabs(back - f) <= tolerance, "SQLite reads another number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  switch (p.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      // A NUL ends the statement text for SQLite (and for drivers taking C strings).
      std::string s = p.ConsumeRemainingBytesAsString();
      for (char& c : s)
        if (c == '\0') c = ' ';
      checkText(s);
      break;
    }
    case 1: checkInt(p.ConsumeIntegral<int64_t>()); break;
    default: checkFloat(fuzz::anyDouble(p)); break;
  }
  return 0;
}
