// The CSV export read back by a small RFC 4180 reader written here: every
// record ends with CRLF, the header and the row count survive, and every field
// reads back as its value's text (a carriage return inside a quoted field is
// dropped and a line feed written as CRLF, so both sides are compared without
// carriage returns).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "check.h"
#include "task/csv_export.h"
#include "task/windows1252.h"

namespace {

using mavrel::sql::Column;
using mavrel::sql::Value;

class FakeRows : public mavrel::sql::Rows {
 public:
  std::vector<Column> cols;
  std::vector<std::vector<Value>> data;
  const std::vector<Column>& columns() const override { return cols; }
  mavrel::Expected<bool> next() override {
    if (at_ >= data.size()) return false;
    row_ = data[at_++];
    return true;
  }
  const std::vector<Value>& row() const override { return row_; }

 private:
  size_t at_ = 0;
  std::vector<Value> row_;
};

struct Field {
  std::string text;
  bool quoted = false;
};

// RFC 4180: records end with CRLF; a quoted field may hold anything, with "" for
// a quote; a bare field holds no quote, comma, CR or LF. nullopt when malformed.
std::optional<std::vector<std::vector<Field>>> readCsv(std::string_view s) {
  std::vector<std::vector<Field>> records;
  size_t i = 0;
  while (i < s.size()) {
    std::vector<Field> record;
    for (;;) {
      Field f;
      if (i < s.size() && s[i] == '"') {
        f.quoted = true;
        ++i;
        for (;;) {
          if (i >= s.size()) return std::nullopt;  // unterminated
          if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
              f.text += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          f.text += s[i++];
        }
      } else {
        while (i < s.size() && s[i] != ',' && s[i] != '\r' && s[i] != '\n') {
          if (s[i] == '"') return std::nullopt;
          f.text += s[i++];
        }
      }
      record.push_back(std::move(f));
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      if (s.substr(i, 2) != "\r\n") return std::nullopt;  // every record ends with CRLF
      i += 2;
      break;
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::string withoutCR(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

// The 16 stored bytes of a GUID back from its 8-4-4-4-12 text (each group reversed).
std::optional<std::string> guidBytes(std::string_view t) {
  static constexpr int groups[5][2] = {{0, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 16}};
  if (t.size() != 36) return std::nullopt;
  std::string out(16, '\0');
  size_t p = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0 && t[p++] != '-') return std::nullopt;
    for (int k = groups[g][1] - 1; k >= groups[g][0]; --k) {
      int v = 0;
      for (int h = 0; h < 2; ++h) {
        char c = t[p++];
        if (c >= '0' && c <= '9') v = v * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F') v = v * 16 + (c - 'A' + 10);
        else return std::nullopt;  // upper-case hex only
      }
      out[k] = static_cast<char>(v);
    }
  }
  return out;
}

// The time's text computed with glibc's calendar: "2024-03-05 14:30:00.25 +0000 UTC".
std::string expectedTime(const mavrel::sql::Time& t) {
  time_t local = static_cast<time_t>(t.unixSeconds + t.offsetSeconds);
  struct tm tm {};
  gmtime_r(&local, &tm);
  std::string s = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900L, tm.tm_mon + 1, tm.tm_mday,
                              tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (t.nanos != 0) {
    std::string frac = fmt::format("{:09}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  int off = std::abs(t.offsetSeconds);
  s += fmt::format(" {}{:02}{:02} ", t.offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  return s + t.zone;
}

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Checks one field read back against the value written; `lone`: the record's
// only field, which is quoted when empty so the record is no blank line.
void checkField(const Field& f, const Value& v, const Column& col, bool cp1252, bool lone) {
  using K = Value::Kind;
  bool guidColumn = col.typeName == "UNIQUEIDENTIFIER";
  switch (v.kind) {
    case K::Null:
      FUZZ_CHECK(f.text.empty() && f.quoted == lone, "NULL is an empty field, bare unless it is the only one");
      return;
    case K::Int:
      FUZZ_CHECK(f.text == std::to_string(v.i) && !f.quoted, "integer field");
      return;
    case K::Bool:
      FUZZ_CHECK(f.text == (v.b ? "true" : "false"), "boolean field");
      return;
    case K::Float: {
      FUZZ_CHECK(!f.quoted, "a number is never quoted");
      if (std::isnan(v.f)) {
        FUZZ_CHECK(f.text == "NaN", "NaN field");
        return;
      }
      char* end = nullptr;
      double back = std::strtod(f.text.c_str(), &end);
      FUZZ_CHECK(end == f.text.c_str() + f.text.size() || std::isinf(v.f), "float field is not a number");
      if (std::isinf(v.f)) FUZZ_CHECK(f.text == (v.f > 0 ? "+Inf" : "-Inf"), "infinite field");
      else FUZZ_CHECK(back == v.f && std::signbit(back) == std::signbit(v.f), "float field does not read back");
      return;
    }
    case K::Time:
      FUZZ_CHECK(withoutCR(f.text) == withoutCR(expectedTime(v.t)), "time field");
      return;
    case K::Text:
    case K::Bytes:
      break;
  }
  if (guidColumn && v.kind == K::Bytes && v.str.size() == 16) {
    auto bytes = guidBytes(f.text);
    FUZZ_CHECK(bytes && *bytes == v.str, "GUID field does not give back its 16 bytes");
    return;
  }
  std::string expected = v.str;
  if (v.kind == K::Bytes && cp1252 && !v.str.empty()) expected = *mavrel::task::windows1252BytesToUTF8(v.str);
  if (v.kind == K::Text && guidColumn && guidBytes([&] {
        std::string u = v.str;
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
      }())) {
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  FUZZ_CHECK(withoutCR(f.text) == withoutCR(expected), "text field does not read back");
  if (!expected.empty() && (isAsciiSpace(expected[0]) || expected == "\\.")) FUZZ_CHECK(f.quoted, "must be quoted");
  if (expected.empty()) FUZZ_CHECK(f.quoted == lone, "an empty field is bare unless it is the only one");
}

std::string slurpAndRemove(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  ::unlink(path.c_str());
  return ss.str();
}

Value makeValue(FuzzedDataProvider& p) {
  switch (p.ConsumeIntegralInRange(0, 6)) {
    case 0: return Value::null();
    case 1: return Value::text(p.ConsumeRandomLengthString(40));
    case 2: return Value::bytes(p.ConsumeRandomLengthString(40));
    case 3: return Value::integer(p.ConsumeIntegral<int64_t>());
    case 4: return Value::boolean(p.ConsumeBool());
    case 5: return Value::floating(fuzz::anyDouble(p));
    default: {
      // Years 1..9999 (what SQL Server stores), offsets within a day.
      mavrel::sql::Time t;
      t.unixSeconds = p.ConsumeIntegralInRange<int64_t>(-62135596800 + 86400, 253402300799 - 86400);
      t.nanos = p.ConsumeIntegralInRange<int32_t>(0, 999999999);
      t.offsetSeconds = p.ConsumeIntegralInRange<int32_t>(-86399, 86399);
      t.zone = p.ConsumeBool() ? "UTC" : p.ConsumeRandomLengthString(8);
      return Value::time(std::move(t));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The export's files go to a folder of this process, removed at exit.
  static char dir[] = "/tmp/mavrel-csv-fuzz-XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  ::setenv("TMPDIR", dir, 1);
  std::atexit([] { ::rmdir(dir); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  FakeRows rows;
  mavrel::task::SerializerConfig config{p.ConsumeBool()};
  size_t ncols = p.ConsumeIntegralInRange<size_t>(1, 5);
  for (size_t i = 0; i < ncols; ++i) {
    const char* types[] = {"VARCHAR", "UNIQUEIDENTIFIER", "INT"};
    rows.cols.push_back({p.ConsumeRandomLengthString(16), types[p.ConsumeIntegralInRange(0, 2)]});
  }
  size_t nrows = p.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t r = 0; r < nrows; ++r) {
    std::vector<Value> row;
    for (size_t i = 0; i < ncols; ++i) {
      // A GUID column gets 16 bytes now and then.
      if (rows.cols[i].typeName == "UNIQUEIDENTIFIER" && p.ConsumeBool()) row.push_back(Value::bytes(p.ConsumeBytesAsString(16)));
      else row.push_back(makeValue(p));
    }
    rows.data.push_back(std::move(row));
  }

  int64_t written = 0;
  auto path = mavrel::task::serializer(rows, config, &written);
  FUZZ_CHECK(static_cast<bool>(path), path ? "" : path.error().text().c_str());
  std::string csv = slurpAndRemove(*path);
  FUZZ_CHECK(written == static_cast<int64_t>(nrows), "rows written");

  auto records = readCsv(csv);
  FUZZ_CHECK(records.has_value(), "the file is not RFC 4180 CSV");
  FUZZ_CHECK(records->size() == nrows + 1, "record count differs from header + rows");
  for (const auto& rec : *records) {
    FUZZ_CHECK(rec.size() == ncols, "a record has the wrong number of fields");
    // Readers that skip blank lines (Go's encoding/csv, Python's DictReader) would lose it.
    FUZZ_CHECK(rec.size() > 1 || !rec[0].text.empty() || rec[0].quoted, "a record is a blank line");
  }
  for (size_t i = 0; i < ncols; ++i)
    FUZZ_CHECK(withoutCR((*records)[0][i].text) == withoutCR(rows.cols[i].name), "header field");
  for (size_t r = 0; r < nrows; ++r)
    for (size_t i = 0; i < ncols; ++i) checkField((*records)[r + 1][i], rows.data[r][i], rows.cols[i], config.ConvertFromWindows1252,
                                             ncols == 1);
  return 0;
}
