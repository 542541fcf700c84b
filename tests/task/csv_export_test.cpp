/*
 * Checks the text of an exported CSV from the smallest piece upwards: one quoted field, one float,
 * one time, then a value of a given kind in a given column, and last whole files written from
 * query results. The tables of expected floats and times are backed by slow reference formatters,
 * compared with the real ones over random values. The file tests share a fixture that points
 * TMPDIR at its own directory before an export and puts the old value back afterwards. Its
 * exportOf runs query, export and read-back in one go and turns a failure into text, so a test can
 * compare a single string.
 */
#include "task/csv_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include <fmt/format.h>

#include "sql/postgres_server.h"
#include "task/windows1252.h"
#include "testing/temp_dir.h"

namespace mavrel::task {
namespace {

// Binary mode asks for the bytes unchanged, since the expected texts spell out CRLF. A file that
// can't be opened reads as an empty string and so shows up as a mismatch.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string field(std::string_view text) {
  std::string out;
  appendCsvField(out, text);
  return out;
}

// Quotes are called for by a comma, a quote, a line break, leading white space (Unicode spaces
// too) or a field that is exactly `\.`. A trailing blank or a broken UTF-8 sequence in front
// doesn't count. LF becomes CRLF and CR is dropped, so "crlf\r\ninside" keeps a single CRLF, while
// "lone\rcr" loses its CR and is still quoted.
TEST(CsvField, QuotingRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {" leading blank", "\" leading blank\""},
      {"\tleading tab", "\"\tleading tab\""},
      {"\xc2\xa0no-break space first", "\"\xc2\xa0no-break space first\""},
      {"\xe3\x80\x80ideographic space first", "\"\xe3\x80\x80ideographic space first\""},
      {"trailing blank ", "trailing blank "},
      {"\xc2\x05 invalid UTF-8 first", "\xc2\x05 invalid UTF-8 first"},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"line1\nline2", "\"line1\r\nline2\""},
      {"crlf\r\ninside", "\"crlf\r\ninside\""},
      {"lone\rcr", "\"lonecr\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(field(c.in), c.want) << c.in;
}

// The decimal exponent picks the notation: 123456.789 has exponent 5 and stays plain, 1234567 has
// 6 and becomes 1.234567e+06; at the low end 0.0001 is plain and 0.000099 is not.
// 999999.9999999999 must not be rounded up to 1e+06. The literal 9007199254740993.0 has no exact
// double, so the text ends in 992.
TEST(CsvFloat, ShortestRoundTripWithExponentOutsideMinus4To5) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1e6, "1e+06"},
      {123456, "123456"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {2.5, "2.5"},
      {100, "100"},
      {0, "0"},
      {-0.0, "-0"},
      {1234567, "1.234567e+06"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-12.75, "-12.75"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {999999.5, "999999.5"},
      {999999.9999999999, "999999.9999999999"},
      {100000, "100000"},
      {0.00012345, "0.00012345"},
      {-0.0001, "-0.0001"},
      {0.000099, "9.9e-05"},
      {123456.789, "123456.789"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.0 / 3 * 1000, "-666.6666666666666"},
      {9007199254740993.0, "9.007199254740992e+15"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendFloat(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// The offset is added to the UTC seconds before the date is worked out, and the zone text follows
// the numeric offset as it is, hence "+0130 +0130". -62135596800 is the start of year 1, and 49501
// seconds later is 13:45:01. The odd rows probe the edges: a second before 1970, a leap day, a
// five-digit year and an offset of 100 hours.
TEST(CsvTime, DateTimeFractionOffsetAndZone) {
  struct Case {
    sql::Time in;
    const char* want;
  } cases[] = {
      {{1709649000, 250000000, 0, "UTC"}, "2024-03-05 14:30:00.25 +0000 UTC"},
      {{1709649000, 0, 0, "UTC"}, "2024-03-05 14:30:00 +0000 UTC"},
      {{1709649000, 1, 0, "UTC"}, "2024-03-05 14:30:00.000000001 +0000 UTC"},
      {{1709649000 - 5400, 0, 5400, "+0130"}, "2024-03-05 14:30:00 +0130 +0130"},
      {{1709649000, 0, -18000, "-0500"}, "2024-03-05 09:30:00 -0500 -0500"},
      {{-62135596800 + 49501, 500000000, 0, "UTC"}, "0001-01-01 13:45:01.5 +0000 UTC"},
      {{0, 0, 0, "UTC"}, "1970-01-01 00:00:00 +0000 UTC"},
      {{1709649000, 100000000, 0, "UTC"}, "2024-03-05 14:30:00.1 +0000 UTC"},
      {{1709649000, 123456789, 0, "UTC"}, "2024-03-05 14:30:00.123456789 +0000 UTC"},
      {{1709649000, 1000, 0, "UTC"}, "2024-03-05 14:30:00.000001 +0000 UTC"},
      {{1709649000, 999999000, 19800, "IST"}, "2024-03-05 20:00:00.999999 +0530 IST"},
      {{1709596800 - 1, 0, 3600, "Europe/Berlin"}, "2024-03-05 00:59:59 +0100 Europe/Berlin"},
      {{-1, 500, -34200, "-0930"}, "1969-12-31 14:29:59.0000005 -0930 -0930"},
      {{253402300799, 0, 0, "UTC"}, "9999-12-31 23:59:59 +0000 UTC"},
      {{253402300800, 0, 0, "UTC"}, "10000-01-01 00:00:00 +0000 UTC"},
      {{951782400, 0, 0, "UTC"}, "2000-02-29 00:00:00 +0000 UTC"},
      {{0, 0, 360000, "+10000"}, "1970-01-05 04:00:00 +10000 +10000"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendTime(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// The texts above written the plain way (runtime format strings, a second
// conversion for plain notation), for comparing many values against.
std::string referenceFloat(double f) {
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  // stoi accepts the sign and leading zeros, so "+06" gives 6. NaN and infinity have no exponent
  // to parse and would make it throw, so callers must keep them out.
  int exp = std::stoi(s.substr(s.find('e') + 1));
  if (exp < -4 || exp >= 6) return s;
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed).ptr);
}

std::string referenceTime(const sql::Time& t) {
  using namespace std::chrono;
  int64_t local = t.unixSeconds + t.offsetSeconds;
  // Division in C++ truncates towards zero, so times before 1970 need rounding down by hand: local
  // = -1 gives day -1 and, below, second 86399 of that day. Plain division would give day 0 and a
  // negative time of day.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600,
                                secs / 60 % 60, secs % 60);
  if (t.nanos != 0) {
    std::string frac = fmt::format("{:09}", t.nanos);
    // 250000000 is cut to "25", and 1000 is padded to "000001000" and cut to "000001". A nonzero
    // digit is sure to be found because zero was ruled out above.
    out += "." + frac.substr(0, frac.find_last_not_of('0') + 1);
  }
  // The sign is printed apart from the digits, since an offset such as -1800 has zero whole hours
  // and would otherwise lose it.
  int a = std::abs(t.offsetSeconds);
  return out + fmt::format(" {}{:02}{:02} {}", t.offsetSeconds < 0 ? '-' : '+', a / 3600, a / 60 % 60, t.zone);
}

TEST(CsvNumbersAndTimes, SameTextsAsFormatStringsOverManyValues) {
  // The fixed seed makes a run repeatable, so the index printed on a failure leads back to the
  // same value.
  std::mt19937_64 rng(17);
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = rng();
    double f;
    std::memcpy(&f, &bits, sizeof f);
    // Raw random bits mostly give huge or tiny numbers in exponent form. Every third value is
    // therefore an integer within ten million of zero, divided by a power of ten from 0 to 11,
    // which lands on both sides of the plain notation limits.
    if (i % 3 == 1) f = static_cast<double>(static_cast<int64_t>(rng() % 20000000) - 10000000) / std::pow(10, rng() % 12);
    if (std::isnan(f) || std::isinf(f)) continue;
    std::string out;
    appendFloat(out, f);
    ASSERT_EQ(out, referenceFloat(f)) << i;
  }
  const char* zones[] = {"UTC", "+0130", "America/New_York"};
  for (int i = 0; i < 200000; ++i) {
    sql::Time t;
    t.unixSeconds = static_cast<int64_t>(rng() % 253402300800ULL) - 62135596800LL;
    // Mixes no fraction, whole milliseconds and full nanoseconds, so that both the missing
    // fraction and the trimming of zeros get exercised.
    t.nanos = i % 4 == 0 ? 0 : static_cast<int32_t>(i % 4 == 1 ? rng() % 1000 * 1000000 : rng() % 1000000000);
    // Even rounds take an offset of up to 14 hours either way, in seconds rather than whole
    // minutes. The odd seconds shift the local time but don't appear in the printed offset.
    t.offsetSeconds = i % 2 ? 0 : static_cast<int32_t>(rng() % 100800) - 50400;
    t.zone = zones[i % 3];
    std::string out;
    appendTime(out, t);
    ASSERT_EQ(out, referenceTime(t)) << i;
  }
}

TEST(CsvFieldText, ValuesByKind) {
  sql::Column plain{"c", "VARCHAR"};
  sql::Column guid{"g", "uniqueidentifier"};
  SerializerConfig off, ce{true};
  std::string scratch;
  auto text = [&](const sql::Value& v, const sql::Column& c, const SerializerConfig& cfg) {
    // The result is copied into a string of its own, so it stays valid when the next call reuses
    // scratch.
    return std::string(fieldText(v, c, cfg, scratch));
  };
  std::string guidBytes;
  // Gives the bytes 00, 11, 22 up to FF, so the expected GUID shows where each one went: the bytes
  // are reversed within each of the five groups.
  for (int i = 0; i < 16; ++i) guidBytes += static_cast<char>(i * 0x11);
  EXPECT_EQ(text(sql::Value::bytes(guidBytes), guid, off), "33221100-5544-7766-9988-FFEEDDCCBBAA");
  EXPECT_EQ(text(sql::Value::bytes(guidBytes), guid, ce), "33221100-5544-7766-9988-FFEEDDCCBBAA");
  EXPECT_EQ(text(sql::Value::null(), guid, off), "");
  // A GUID that arrives as text is already in reading order and is only put in upper case.
  EXPECT_EQ(text(sql::Value::text("33221100-5544-7766-9988-ffeeddccbbaa"), guid, off),
            "33221100-5544-7766-9988-FFEEDDCCBBAA");
  EXPECT_EQ(text(sql::Value::bytes("\x01\x02"), guid, off), "\x01\x02");  // not a GUID: bytes as they are
  // The declared column type decides: the same 16 bytes in a VARCHAR column come out raw.
  EXPECT_EQ(text(sql::Value::bytes(guidBytes), plain, off), guidBytes);

  // With the flag set, bytes are decoded from Windows-1252, where E9 is é, or C3 A9 in UTF-8.
  // Without it they pass through.
  EXPECT_EQ(text(sql::Value::bytes("caf\xe9"), plain, ce), "caf\xc3\xa9");
  EXPECT_EQ(text(sql::Value::bytes("caf\xe9"), plain, off), "caf\xe9");
  EXPECT_EQ(text(sql::Value::bytes(""), plain, ce), "");
  EXPECT_EQ(text(sql::Value::text("caf\xc3\xa9"), plain, ce), "caf\xc3\xa9");  // texts are never decoded

  EXPECT_EQ(text(sql::Value::integer(-42), plain, off), "-42");
  EXPECT_EQ(text(sql::Value::integer(INT64_MIN), plain, off), "-9223372036854775808");
  EXPECT_EQ(text(sql::Value::boolean(true), plain, off), "true");
  EXPECT_EQ(text(sql::Value::boolean(false), plain, off), "false");
  EXPECT_EQ(text(sql::Value::floating(1e6), plain, off), "1e+06");
  EXPECT_EQ(text(sql::Value::time({1709649000, 250000000, 0, "UTC"}), plain, off), "2024-03-05 14:30:00.25 +0000 UTC");
  EXPECT_EQ(text(sql::Value::null(), plain, off), "");
}

// From A0 to FF the byte equals the code point, while 80 to 9F holds characters from elsewhere,
// such as the euro sign at 80. Byte 81 has no character assigned and maps to the control code
// U+0081.
TEST(Windows1252, DecodesTheWholeUpperHalf) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xe9", "\xc3\xa9"},
      {"\x80", "\xe2\x82\xac"},
      {"\x9f", "\xc5\xb8"},
      {"\x81", "\xc2\x81"},
      {"\xa0\xff", "\xc2\xa0\xc3\xbf"},
      {"\x93quoted\x94", "\xe2\x80\x9cquoted\xe2\x80\x9d"},
  };
  for (const auto& c : cases) {
    auto got = windows1252BytesToUTF8(c.in);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }
}

// The serializer against real result sets.
class Serializer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) saved = t;
    ::setenv("TMPDIR", exportDir.path().c_str(), 1);
    auto d = sql::open("sqlite3", dbDir.emptyFile("export.db"));
    ASSERT_TRUE(d);
    db = *d;
  }
  void TearDown() override {
    if (saved.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", saved.c_str(), 1);
    }
  }
  // lastFile changes on a successful export only. The prefixes tell a refused query from an export
  // that failed later.
  std::string exportOf(std::string_view sql, SerializerConfig cfg = {}) {
    auto rows = db->query(sql);
    if (!rows) return "query failed: " + rows.error().text();
    auto file = serializer(**rows, cfg);
    if (!file) return "export failed: " + file.error().text();
    lastFile = *file;
    return readAll(*file);
  }
  std::string saved, lastFile;
  testing::TempDir dbDir, exportDir;
  // Declared after the directories, so this handle is released before they are destroyed.
  std::shared_ptr<sql::DB> db;
};

TEST_F(Serializer, QueryWithoutRowsGivesTheHeaderOnly) {
  ASSERT_TRUE(db->exec("CREATE TABLE t (id integer, \"odd, name\" text)"));
  EXPECT_EQ(exportOf("SELECT * FROM t"), "id,\"odd, name\"\r\n");
}

TEST_F(Serializer, EdgeCasesByteExact) {
  // Each row aims at one or two rules. Rows 3 to 5 show that NULL, an empty text and an empty blob
  // all become a bare empty field.
  ASSERT_TRUE(db->exec(
      "CREATE TABLE e (k integer, v text, g uniqueidentifier, b blob, f real);"
      "INSERT INTO e VALUES (1, 'a,b', x'00112233445566778899AABBCCDDEEFF', x'E9', 1000000.0);"
      "INSERT INTO e VALUES (2, 'say \"hi\"', NULL, NULL, 123456.0);"
      "INSERT INTO e VALUES (3, ' lead', NULL, x'', 0.00001);"
      "INSERT INTO e VALUES (4, '', NULL, NULL, NULL);"
      "INSERT INTO e VALUES (5, NULL, NULL, NULL, -2.5);"
      "INSERT INTO e VALUES (6, 'two' || char(10) || 'lines', NULL, NULL, NULL);"
      "INSERT INTO e VALUES (7, '\\.', NULL, NULL, NULL);"));
  const std::string want =
      "k,v,g,b,f\r\n"
      "1,\"a,b\",33221100-5544-7766-9988-FFEEDDCCBBAA,\xe9,1e+06\r\n"
      "2,\"say \"\"hi\"\"\",,,123456\r\n"
      "3,\" lead\",,,1e-05\r\n"
      "4,,,,\r\n"
      "5,,,,-2.5\r\n"
      "6,\"two\r\nlines\",,,\r\n"
      "7,\"\\.\",,,\r\n";
  EXPECT_EQ(exportOf("SELECT * FROM e ORDER BY k"), want);

  std::string ce = want;
  // The blob's E9 is the one byte outside ASCII here, as the GUID is written as hex digits, so the
  // first match is the right one.
  ce.replace(ce.find('\xe9'), 1, "\xc3\xa9");
  EXPECT_EQ(exportOf("SELECT * FROM e ORDER BY k", SerializerConfig{true}), ce);
}

// A lone empty field would make a blank line, which readers such as Go's
// encoding/csv or Python's DictReader skip: the row would be lost.
TEST_F(Serializer, SingleColumnEmptyValuesStayRecords) {
  ASSERT_TRUE(db->exec("CREATE TABLE s (k integer, v text);"
                       "INSERT INTO s VALUES (1, 'a'), (2, NULL), (3, ''), (4, 'b');"));
  struct Case {
    const char* query;
    const char* want;
  } cases[] = {
      {"SELECT v FROM s ORDER BY k", "v\r\na\r\n\"\"\r\n\"\"\r\nb\r\n"},
      {"SELECT v AS \"\" FROM s WHERE k = 4", "\"\"\r\nb\r\n"},  // the header is a record too
      {"SELECT k, v FROM s WHERE k IN (2, 3) ORDER BY k", "k,v\r\n2,\r\n3,\r\n"},  // more fields: bare as before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string csv = exportOf(c.query);
    EXPECT_EQ(csv, c.want);
    EXPECT_EQ(csv.find("\r\n\r\n"), std::string::npos) << "no blank line";
    // With a start of 0, rfind can match at the very beginning only, so a result of 0 would mean a
    // blank header line.
    EXPECT_NE(csv.rfind("\r\n", 0), 0u) << "no blank first line";
  }
}

TEST_F(Serializer, FileIsPrivateAndNamedLikeACsv) {
  exportOf("SELECT 1 AS one");
  ASSERT_FALSE(lastFile.empty());
  std::filesystem::path p(lastFile);
  EXPECT_EQ(p.parent_path().string(), exportDir.path());
  EXPECT_EQ(p.extension().string(), ".csv");
  EXPECT_GT(p.stem().string().size(), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(lastFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Serializer, MissingTempFolderFailsWithTheCreationError) {
  ::setenv("TMPDIR", (exportDir.path() + "/missing").c_str(), 1);
  // TMPDIR changes after SetUp, so this also shows that it is read at export time.
  EXPECT_EQ(exportOf("SELECT 1"), "export failed: open " + exportDir.path() + "/missing/*.csv: No such file or directory");
}

TEST_F(Serializer, FetchErrorMidwayLeavesNoFile) {
  // abs() of the minimum integer overflows when the second row is computed.
  auto out = exportOf("SELECT abs(x) FROM (SELECT 1 AS x UNION ALL SELECT -9223372036854775808)");
  // The "export failed" prefix shows that the query opened and that the error came up while rows
  // were being fetched.
  EXPECT_EQ(out, "export failed: integer overflow");
  EXPECT_TRUE(std::filesystem::is_empty(exportDir.path()));
}

TEST_F(Serializer, ManyRowsCrossBufferBoundaries) {
  ASSERT_TRUE(db->exec("CREATE TABLE n (i integer, s text);"
                       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000)"
                       " INSERT INTO n SELECT x, 'row ' || x FROM c"));
  std::string want = "i,s\r\n";
  // The rows add up to roughly 72 KB, so the text can't pass through a 64 KiB buffer in one piece.
  for (int i = 1; i <= 5000; ++i) want += std::to_string(i) + ",row " + std::to_string(i) + "\r\n";
  EXPECT_EQ(exportOf("SELECT i, s FROM n ORDER BY i"), want);
}

// Exports from PostgreSQL through ODBC: the field texts of its types.
TEST_F(Serializer, PostgresTypesThroughOdbc) {
  if (testing::PostgresServer::binDir().empty()) GTEST_SKIP() << "PostgreSQL binaries not found under /usr/lib/postgresql";
  testing::PostgresServer pg;
  ASSERT_EQ(pg.start(), "");
  // BoolsAsChar=0 stops the driver from reporting booleans as character data, so the field can
  // come out as "true".
  auto d = sql::open("odbc", pg.odbcConnectionString() + ";BoolsAsChar=0");
  ASSERT_TRUE(d);
  db = *d;
  ASSERT_TRUE(db->exec("CREATE TABLE p (n numeric(10,2), m money, ts timestamp, b boolean, y bytea, t text);"
                       "INSERT INTO p VALUES (12.5, 3.5, '2024-03-05 14:30:00.25', true, '\\x41e9'::bytea, 'x, y');"
                       "INSERT INTO p VALUES (NULL, NULL, NULL, NULL, NULL, NULL)")
                  .ok());
  // Numeric keeps its two decimals, money has no currency sign, and the bytea 41 E9 is written
  // raw. The row of NULLs has six fields and hence five commas.
  EXPECT_EQ(exportOf("SELECT * FROM p ORDER BY n NULLS LAST"),
            "n,m,ts,b,y,t\r\n"
            "12.50,3.50,2024-03-05 14:30:00.25 +0000 UTC,true,A\xe9,\"x, y\"\r\n"
            ",,,,,\r\n");
}

}  // namespace
}  // namespace mavrel::task
