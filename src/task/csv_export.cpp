/*
 * Writes a query result to a new temporary CSV file and returns its path. serializer() writes a
 * header from the column names, then pulls one row at a time, builds its record in a reused string
 * and hands it to a BlockWriter, which gathers records into blocks. Values are turned into text by
 * kind, and quoting is decided on the finished text. A failure on the way closes and removes the
 * file; on success the file stays and belongs to the caller.
 */
#include "task/csv_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/activity.h"
#include "task/windows1252.h"

namespace mavrel::task {
namespace {

constexpr size_t kBufferSize = 4096;

// Output to a file descriptor in 4096-byte blocks.
class BlockWriter {
 public:
  // Borrows the descriptor. Nothing is flushed on destruction, so the owner must call flush()
  // before closing it, or the last partial block is lost.
  explicit BlockWriter(int fd) : fd_(fd) {}

  void write(std::string_view s) {
    while (!s.empty() && err_.ok()) {
      // Going around the buffer is allowed only while it is empty, otherwise these bytes would
      // overtake the ones waiting in it. For 10000 bytes, 8192 go out directly and the remaining
      // 1808 are buffered.
      if (used_ == 0 && s.size() >= kBufferSize) {  // whole blocks go out directly
        size_t whole = s.size() - s.size() % kBufferSize;
        writeAll(s.data(), whole);
        s.remove_prefix(whole);
        continue;
      }
      size_t n = std::min(s.size(), kBufferSize - used_);
      std::memcpy(buf_ + used_, s.data(), n);
      used_ += n;
      s.remove_prefix(n);
      if (used_ == kBufferSize) static_cast<void>(flush());  // a failure stays in err_ for the caller
    }
  }

  // The buffer is emptied even after an error. The first error stays in err_, and from then on
  // write() and flush() put out nothing more.
  Error flush() {
    if (used_ > 0 && err_.ok()) writeAll(buf_, used_);
    used_ = 0;
    return err_;
  }
  const Error& error() const { return err_; }

 private:
  // write() may take fewer bytes than asked, so the loop goes on from where it stopped; an
  // interrupted call is repeated.
  void writeAll(const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        err_ = Error::format("write: {}", std::strerror(errno));
        return;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  int fd_;
  char buf_[kBufferSize];
  size_t used_ = 0;
  Error err_;
};

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The five byte groups of a stored GUID, each in reverse order, as upper-case hex.
void appendReversedGuid(std::string& out, std::string_view b) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // Each pair is a half-open byte range, so the bytes 00 01 02 03 of the first group come out as
  // "03020100". The caller must pass 16 bytes.
  static constexpr int groups[5][2] = {{0, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 16}};
  for (int g = 0; g < 5; ++g) {
    if (g > 0) out += '-';
    for (int i = groups[g][1] - 1; i >= groups[g][0]; --i) {
      auto c = static_cast<unsigned char>(b[i]);
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

// Accepts the 8-4-4-4-12 layout without braces, which puts the dashes at 8, 13, 18 and 23.
bool looksLikeGuidText(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// unicode.IsSpace of the first character, decoded as UTF-8.
bool startsWithSpace(std::string_view s) {
  // Needs a non-empty string; csvFieldNeedsQuotes() returns earlier for an empty one.
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0 == ' ' || (b0 >= '\t' && b0 <= '\r');
  auto cont = [&](size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  uint32_t c = 0;
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    // The bytes C2 A0 give (2 << 6) | 0x20 = 0xA0, the no-break space.
    c = ((b0 & 0x1F) << 6) | (s[1] & 0x3F);
  } else if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    c = ((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
  } else {
    return false;  // invalid, or a four-byte character: none is white space
  }
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// Plain notation is used for decimal exponents from -4 to 5, scientific outside: 123456 stays
// "123456", 1000000 becomes "1e+06". Both are built from the same shortest digits, so no precision
// is lost between them.
void appendFloat(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific).ptr;
  // "[-]d[.ddd]e(+|-)XX": the shortest digits and their decimal exponent.
  const char* e = end;
  // Searching backwards from the end needs no bound, because scientific output of a finite number
  // has an 'e'.
  while (*--e != 'e') {
  }
  int exp = 0;
  for (const char* q = e + 2; q < end; ++q) exp = exp * 10 + (*q - '0');
  if (e[1] == '-') exp = -exp;
  if (exp < -4 || exp >= 6) {
    out.append(buf, end);  // "1e+06", "1.5e-05": the exponent already has at least two digits
    return;
  }
  // The same digits in plain notation.
  const char* q = buf;
  char fixed[64];
  char* p = fixed;
  if (*q == '-') *p++ = *q++;
  char digits[24];
  int n = 0;
  for (; q < e; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  if (exp < 0) {
    *p++ = '0';
    *p++ = '.';
    // One zero for each place between the point and the first digit: 0.00015 is 1.5e-04, so three
    // zeros precede "15".
    for (int z = -1; z > exp; --z) *p++ = '0';
    std::memcpy(p, digits, static_cast<size_t>(n));
    p += n;
  } else {
    // Places beyond the known digits are filled with zeros: 1500 has the digits "15" and exponent
    // 3, giving "1500". For 12.5, with digits "125" and exponent 1, the loop writes "12" and the
    // rest follows the point.
    for (int k = 0; k <= exp; ++k) *p++ = k < n ? digits[k] : '0';
    if (n > exp + 1) {
      *p++ = '.';
      std::memcpy(p, digits + exp + 1, static_cast<size_t>(n - exp - 1));
      p += n - exp - 1;
    }
  }
  out.append(fixed, p);
}

namespace {

// `v` in decimal with at least `width` digits.
char* putDigits(char* p, uint64_t v, int width) {
  // Short cut for the two-digit fields, which make up most of a time. A larger value takes the
  // general way below and keeps all its digits.
  if (width == 2 && v < 100) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
  }
  char tmp[20];
  int n = static_cast<int>(std::to_chars(tmp, tmp + sizeof tmp, v).ptr - tmp);
  for (; width > n; --width) *p++ = '0';
  std::memcpy(p, tmp, static_cast<size_t>(n));
  return p + n;
}

}  // namespace

// Writes date, time, optional fraction, numeric offset and zone name, as in "2024-01-02
// 03:04:05.12 +0100 CET". The clock shown is local: the offset is added to the Unix seconds first.
void appendTime(std::string& out, const sql::Time& t) {
  using namespace std::chrono;
  int64_t local = t.unixSeconds + t.offsetSeconds;
  // Rounds down, not toward zero, so that times before 1970 land on the right day: local = -1
  // gives day -1 and second 86399, which is 23:59:59.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  auto secs = static_cast<uint64_t>(local - days * 86400);
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  int y = static_cast<int>(ymd.year());
  char buf[80];
  char* p = buf;
  if (y < 0) *p++ = '-';
  p = putDigits(p, static_cast<uint64_t>(y < 0 ? -y : y), 4);
  *p++ = '-';
  p = putDigits(p, static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  p = putDigits(p, static_cast<unsigned>(ymd.day()), 2);
  *p++ = ' ';
  p = putDigits(p, secs / 3600, 2);
  *p++ = ':';
  p = putDigits(p, secs / 60 % 60, 2);
  *p++ = ':';
  p = putDigits(p, secs % 60, 2);
  if (t.nanos != 0) {
    // Nine places, trailing zeros dropped; a value outside 0..999999999 is
    // cut to nine characters as well.
    char frac[24];
    char* end = t.nanos > 0 ? putDigits(frac, static_cast<uint64_t>(t.nanos), 9) : fmt::format_to(frac, "{:09}", t.nanos);
    int n = static_cast<int>(std::min<ptrdiff_t>(end - frac, 9));
    while (n > 0 && frac[n - 1] == '0') --n;
    *p++ = '.';
    std::memcpy(p, frac, static_cast<size_t>(n));
    p += n;
  }
  // The sign is written separately and the hours and minutes come from the absolute value: -12600
  // gives "-0330".
  int off = t.offsetSeconds;
  auto a = static_cast<uint64_t>(off < 0 ? -static_cast<int64_t>(off) : off);
  *p++ = ' ';
  *p++ = off < 0 ? '-' : '+';
  p = putDigits(p, a / 3600, 2);
  p = putDigits(p, a / 60 % 60, 2);
  *p++ = ' ';
  out.append(buf, p);
  out += t.zone;
}

// The result may point into `v`, into `scratch` or at a literal, so it holds only while `v` lives
// and `scratch` is left alone. Null gives the same empty text as an empty string.
std::string_view fieldText(const sql::Value& v, const sql::Column& column, const SerializerConfig& config,
                           std::string& scratch) {
  using K = sql::Value::Kind;
  if (v.kind == K::Null) return {};
  if ((v.kind == K::Bytes || v.kind == K::Text) && sameNoCase(column.typeName, "UNIQUEIDENTIFIER")) {
    // Bytes of another length are no GUID and fall through to the ordinary handling of their kind.
    if (v.kind == K::Bytes && v.str.size() == 16) {
      scratch.clear();
      appendReversedGuid(scratch, v.str);
      return scratch;
    }
    if (v.kind == K::Text && looksLikeGuidText(v.str)) {  // already in text form: only the letter case differs
      scratch = v.str;
      for (char& c : scratch) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return scratch;
    }
  }
  switch (v.kind) {
    case K::Text:
      return v.str;
    case K::Bytes:
      if (config.ConvertFromWindows1252 && !v.str.empty()) {
        scratch.clear();
        appendWindows1252AsUTF8(scratch, v.str);
        return scratch;
      }
      return v.str;
    case K::Int: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.i);
      scratch.assign(buf, r.ptr);
      return scratch;
    }
    case K::Bool:
      return v.b ? "true" : "false";
    case K::Float:
      scratch.clear();
      appendFloat(scratch, v.f);
      return scratch;
    case K::Time:
      scratch.clear();
      appendTime(scratch, v.t);
      return scratch;
    default:
      return {};
  }
}

bool csvFieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  // PostgreSQL's COPY takes a lone \. as the end of the data, so it is quoted.
  if (field == "\\.") return true;
  static constexpr auto special = [] {
    std::array<bool, 256> t{};
    t[','] = t['"'] = t['\r'] = t['\n'] = true;
    return t;
  }();
  for (char c : field) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    if (special[static_cast<unsigned char>(c)]) return true;
  }
  return startsWithSpace(field);
}

// Inside quotes a quote is doubled, a line feed becomes CR LF and a carriage return is dropped. So
// "a\nb" and "a\r\nb" both come out with a single CR LF between the letters.
void appendCsvField(std::string& out, std::string_view field) {
  if (!csvFieldNeedsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\n') {
      out += "\r\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  out += '"';
}

namespace {

// One value as a CSV field. Numbers, booleans and times are written in place:
// their texts never need quotes, which is checked rather than assumed.
void appendField(std::string& record, const sql::Value& v, const sql::Column& column, const SerializerConfig& config,
                 std::string& scratch) {
  using K = sql::Value::Kind;
  // Where this field starts in the record, so that a time can be taken out again and quoted.
  const size_t at = record.size();
  switch (v.kind) {
    case K::Null:
      return;
    case K::Int: {
      char buf[24];
      record.append(buf, std::to_chars(buf, buf + sizeof buf, v.i).ptr);
      return;
    }
    case K::Bool:
      record += v.b ? "true" : "false";
      return;
    case K::Float:
      appendFloat(record, v.f);
      return;
    case K::Time:
      appendTime(record, v.t);
      if (csvFieldNeedsQuotes(std::string_view(record).substr(at))) {
        // The text is copied to scratch before the record is cut back, since appendCsvField()
        // appends to the record it would otherwise be read from. The zone name is free text and
        // may hold a comma.
        scratch.assign(record, at);
        record.resize(at);
        appendCsvField(record, scratch);
      }
      return;
    default:
      appendCsvField(record, fieldText(v, column, config, scratch));
      return;
  }
}

// Ends a record. A record whose only field is empty would be a blank line,
// which many readers skip as no record at all; quoting the field keeps it.
void endRecord(std::string& record, size_t fields) {
  if (fields == 1 && record.empty()) record += "\"\"";
  record += "\r\n";
}

}  // namespace

Expected<std::string> serializer(sql::Rows& rows, const SerializerConfig& config, int64_t* rowsWritten) {
  const char* envDir = std::getenv("TMPDIR");
  std::string dir = envDir && *envDir ? envDir : "/tmp";
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string path = dir + "/XXXXXX.csv";
  // The 4 is the length of ".csv", which mkstemps leaves in place while it replaces the six X
  // before it.
  int fd = ::mkstemps(path.data(), 4);  // created 0600
  if (fd < 0) return Error::format("open {}/*.csv: {}", dir, std::strerror(errno));

  auto fail = [&](Error e) -> Expected<std::string> {
    ::close(fd);
    ::unlink(path.c_str());
    return e;
  };

  BlockWriter out(fd);
  const auto& columns = rows.columns();
  std::string record;
  // An error while writing the header stays in the writer and is reported by the check after the
  // first row, or by the final flush when there are no rows.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) record += ',';
    appendCsvField(record, columns[i].name);
  }
  endRecord(record, columns.size());
  out.write(record);

  std::string scratch;
  for (;;) {
    auto more = rows.next();
    // A failed fetch ends the export with its error, unlike a false value, which marks the normal
    // end of the rows.
    if (!more) return fail(more.error());
    if (!*more) break;
    activity::mark();
    const auto& values = rows.row();
    record.clear();
    // Columns are looked up by value index, so a row must not have more values than there are
    // columns.
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) record += ',';
      appendField(record, values[i], columns[i], config, scratch);
    }
    endRecord(record, values.size());
    out.write(record);
    if (out.error().failed()) return fail(out.error());
    // Adds to the caller's count without resetting it. A counted row may still be in the buffer,
    // so the count is not proof that it reached the file.
    if (rowsWritten) ++*rowsWritten;
  }
  // Must come before close(), as the last partial block is still in memory.
  if (Error e = out.flush(); e.failed()) return fail(e);
  // Handled apart from fail(), which would close the descriptor a second time.
  if (::close(fd) != 0) {
    Error e = Error::format("close {}: {}", path, std::strerror(errno));
    ::unlink(path.c_str());
    return e;
  }
  return path;
}

}  // namespace mavrel::task
