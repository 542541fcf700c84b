#include "task/csv_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "task/windows1252.h"

namespace mavrel::task {
namespace {

constexpr size_t kBufferSize = 4096;

// Output to a file descriptor in 4096-byte blocks.
class BlockWriter {
 public:
  explicit BlockWriter(int fd) : fd_(fd) {}

  void write(std::string_view s) {
    while (!s.empty() && !err_) {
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
      if (used_ == kBufferSize) flush();
    }
  }

  Error flush() {
    if (used_ > 0 && !err_) writeAll(buf_, used_);
    used_ = 0;
    return err_;
  }
  const Error& error() const { return err_; }

 private:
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
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0 == ' ' || (b0 >= '\t' && b0 <= '\r');
  auto cont = [&](size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  uint32_t c = 0;
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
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
  auto sci = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
  int exp = 0;
  size_t e = s.find('e');
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  if (exp < -4 || exp >= 6) {
    out += s;  // "1e+06", "1.5e-05": the exponent already has at least two digits
    return;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  out.append(buf, static_cast<size_t>(fixed.ptr - buf));
}

void appendTime(std::string& out, const sql::Time& t) {
  using namespace std::chrono;
  int64_t local = t.unixSeconds + t.offsetSeconds;
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  int y = static_cast<int>(ymd.year());
  char buf[64];
  auto* p = fmt::format_to(buf, "{}{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y < 0 ? "-" : "", y < 0 ? -y : y,
                           static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600,
                           secs / 60 % 60, secs % 60);
  out.append(buf, p);
  if (t.nanos != 0) {
    char frac[10];
    fmt::format_to(frac, "{:09}", t.nanos);
    int n = 9;
    while (n > 0 && frac[n - 1] == '0') --n;
    out += '.';
    out.append(frac, n);
  }
  int off = t.offsetSeconds;
  int a = off < 0 ? -off : off;
  p = fmt::format_to(buf, " {}{:02}{:02} ", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  out.append(buf, p);
  out += t.zone;
}

std::string_view fieldText(const sql::Value& v, const sql::Column& column, const SerializerConfig& config,
                           std::string& scratch) {
  using K = sql::Value::Kind;
  if (v.kind == K::Null) return {};
  if ((v.kind == K::Bytes || v.kind == K::Text) && sameNoCase(column.typeName, "UNIQUEIDENTIFIER")) {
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
  if (field == "\\.") return true;
  for (char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return startsWithSpace(field);
}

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

Expected<std::string> serializer(sql::Rows& rows, const SerializerConfig& config, int64_t* rowsWritten) {
  const char* envDir = std::getenv("TMPDIR");
  std::string dir = envDir && *envDir ? envDir : "/tmp";
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string path = dir + "/XXXXXX.csv";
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
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) record += ',';
    appendCsvField(record, columns[i].name);
  }
  record += "\r\n";
  out.write(record);

  std::string scratch;
  for (;;) {
    auto more = rows.next();
    if (!more) return fail(more.error());
    if (!*more) break;
    const auto& values = rows.row();
    record.clear();
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) record += ',';
      appendCsvField(record, fieldText(values[i], columns[i], config, scratch));
    }
    record += "\r\n";
    out.write(record);
    if (out.error()) return fail(out.error());
    if (rowsWritten) ++*rowsWritten;
  }
  if (Error e = out.flush()) return fail(e);
  if (::close(fd) != 0) {
    Error e = Error::format("close {}: {}", path, std::strerror(errno));
    ::unlink(path.c_str());
    return e;
  }
  return path;
}

}  // namespace mavrel::task
