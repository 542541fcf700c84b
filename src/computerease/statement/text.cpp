/*
 * Handles UTF-8 text one code point at a time. decodeRune is the base: the other functions step
 * through a string by the width it returns, and a malformed byte counts as one replacement
 * character of width 1, so the loops always advance. appendRune is the way back to bytes.
 * Upper-casing beyond ASCII uses a C library locale that is created once and shared.
 */
#include "computerease/statement/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace mavrel::computerease::text {

// i must be less than s.size(), as the first byte is read unchecked. The bytes E2 82 AC give 0x2,
// then 0x82, then 0x20AC, with width 3.
Rune decodeRune(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  const size_t left = s.size() - i;
  // Lead byte decides the length and the allowed range of the second byte,
  // which rules out overlong forms, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  size_t n;
  char32_t cp;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  // A sequence cut off by the end of the text uses up only its lead byte; the bytes after it are
  // then decoded on their own.
  if (left < n) return {kReplacement, 1};
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = b(i + k);
    // Only the second byte has the narrowed range; later ones may be anything from 0x80 to 0xBF.
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (c < l || c > h) return {kReplacement, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

void appendRune(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no valid UTF-8 form, so the output stays valid
  // whatever cp is.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    // The width tells the two cases apart: a U+FFFD really present in the text is three bytes wide
    // and is copied unchanged. A bad byte grows from one byte to three, so the result can be
    // longer than s.
    if (r.cp == kReplacement && r.width == 1) appendRune(out, kReplacement);
    else out.append(s.substr(i, r.width));
    i += r.width;
  }
  return out;
}

// Each malformed byte counts as one, so the count equals that of the text after toValidUTF8.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += decodeRune(s, i).width) ++n;
  return n;
}

bool isSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Returns a view into the caller's text, which must outlive it. Spaces between words stay, and a
// text of nothing but spaces gives an empty view.
std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Rune r = decodeRune(s, start);
    if (!isSpace(r.cp)) break;
    start += r.width;
  }
  s.remove_prefix(start);
  // Walk forward remembering where the last non-space rune ended.
  size_t end = 0;
  // UTF-8 is decoded from the lead byte, so the end is found going forward. For "a b " end moves
  // to 1, then 3, and the last space is cut.
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    i += r.width;
    if (!isSpace(r.cp)) end = i;
  }
  return s.substr(0, end);
}

namespace {
// The C library's Unicode tables, through a UTF-8 locale that does not depend
// on the process environment. Falls back to ASCII when no such locale exists.
locale_t unicodeLocale() {
  // Initialised once, even with several threads, and kept for the life of the process. It stays
  // null if neither name is known.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}
}  // namespace

char32_t toUpper(char32_t cp) {
  // ASCII is settled without the locale, so it works the same when none is available.
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 'a' + 'A' : cp;
  locale_t loc = unicodeLocale();
  if (!loc) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

// Malformed bytes come out as U+FFFD, since each decoded rune is written back through appendRune.
// One code point always gives one, so the rune count does not change, though the byte length may.
std::string toUpper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    appendRune(out, toUpper(r.cp));
    i += r.width;
  }
  return out;
}

}  // namespace mavrel::computerease::text
