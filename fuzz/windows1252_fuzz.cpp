// Every byte string decodes from Windows-1252, into valid UTF-8 that glibc's
// own CP1252 table agrees with (the five bytes it leaves unassigned become the
// C1 controls of the same number).
#include <iconv.h>

#include <array>
#include <cstdint>
#include <string>

#include "check.h"
#include "task/windows1252.h"

namespace {

iconv_t cp1252() {
  static iconv_t cd = iconv_open("UTF-8", "CP1252");
  return cd;
}

// One byte through iconv; empty when iconv does not assign it.
std::string viaIconv(unsigned char b) {
  char in[1] = {static_cast<char>(b)};
  char out[8];
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  iconv(cp1252(), nullptr, nullptr, nullptr, nullptr);
  if (iconv(cp1252(), &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return {};
  return std::string(out, op);
}

const std::string& expectedFor(unsigned char b) {
  static const auto table = [] {
    std::array<std::string, 256> t;
    for (int i = 0; i < 256; ++i) {
      t[i] = viaIconv(static_cast<unsigned char>(i));
      if (t[i].empty()) t[i] = {static_cast<char>(0xC2), static_cast<char>(i)};  // U+0080..U+009F
    }
    return t;
  }();
  return table[b];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_CHECK(cp1252() != reinterpret_cast<iconv_t>(-1), "iconv has no CP1252");
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto out = mavrel::task::windows1252BytesToUTF8(in);
  FUZZ_CHECK(static_cast<bool>(out), "a byte string failed to decode");
  FUZZ_CHECK(fuzz::isValidUtf8(*out), "the decoded text is not valid UTF-8");
  std::string expected;
  for (unsigned char b : in) expected += expectedFor(b);
  FUZZ_CHECK(*out == expected, "the decoded text differs from glibc's CP1252 table");

  // The appending form adds the same text after what is already there.
  std::string appended = "x";
  mavrel::task::appendWindows1252AsUTF8(appended, in);
  FUZZ_CHECK(appended == "x" + expected, "appending differs from decoding");
  return 0;
}
