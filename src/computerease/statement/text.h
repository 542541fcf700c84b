#pragma once
// UTF-8 text handling shared by the SQL renderer and the value functions.
// Invalid bytes are treated one by one, each as U+FFFD, the way the cloud's
// own tooling reads such texts.
#include <cstddef>
#include <string>
#include <string_view>

namespace mavrel::computerease::text {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t cp;   // kReplacement for an invalid byte
  size_t width;  // bytes consumed, at least 1
};

// Decodes the code point starting at s[i] (i < s.size()).
Rune decodeRune(std::string_view s, size_t i);
void appendRune(std::string& out, char32_t cp);

// The text with every invalid byte replaced by U+FFFD.
std::string toValidUTF8(std::string_view s);
// Number of code points, an invalid byte counting as one.
size_t runeCount(std::string_view s);

// White space at both ends removed (Unicode white space).
std::string_view trimSpace(std::string_view s);
bool isSpace(char32_t cp);

// Unicode simple upper-case mapping of one code point / of a whole text.
char32_t toUpper(char32_t cp);
std::string toUpper(std::string_view s);

}  // namespace mavrel::computerease::text
