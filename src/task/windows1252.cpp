/*
 * Converts Windows-1252 text to UTF-8 by mapping each byte to a code point and writing that as
 * one, two or three bytes.
 */
#include "task/windows1252.h"

#include <cstdint>

namespace mavrel::task {
namespace {

// Code points of the bytes 0x80..0x9F; the rest of the upper half equals Latin-1.
constexpr uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

void appendWindows1252AsUTF8(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size());
  for (char ch : bytes) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the ASCII test below.
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
      continue;
    }
    // For example, 0xE9 stays U+00E9 and becomes C3 A9, while 0x80 maps to U+20AC and becomes E2
    // 82 AC.
    uint32_t c = b < 0xA0 ? kHigh[b - 0x80] : b;
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

Expected<std::string> windows1252BytesToUTF8(std::string_view bytes) {
  std::string out;
  appendWindows1252AsUTF8(out, bytes);
  return out;
}

}  // namespace mavrel::task
