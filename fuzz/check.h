#pragma once
// A property that failed is a finding: the message goes to standard error and
// abort() makes libFuzzer keep the input as a crash file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond, what)                                                                    \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      std::fprintf(stderr, "property failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, #cond, what); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)

namespace fuzz {

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, surrogates
// or values above U+10FFFF), 0 when there is none.
inline size_t utf8SequenceAt(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  char32_t cp, min;
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

inline bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The text with each byte that starts no well-formed sequence replaced by U+FFFD.
inline std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8SequenceAt(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A double from eight input bytes, so that every bit pattern (NaNs, subnormals) occurs.
template <typename Provider>
double anyDouble(Provider& p) {
  if (p.ConsumeBool()) return p.template ConsumeFloatingPoint<double>();
  auto bytes = p.template ConsumeBytes<unsigned char>(8);
  bytes.resize(8);
  double f;
  std::memcpy(&f, bytes.data(), 8);
  return f;
}

}  // namespace fuzz
