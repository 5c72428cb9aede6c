// UTF-8 text helpers: decoding with invalid bytes counted one by one,
// Unicode white-space trimming and lower-casing, code-point padding and
// printf-style formatting into a std::string.
#ifndef VELDER_UTIL_TEXT_H_
#define VELDER_UTIL_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point. An invalid or truncated sequence decodes as
// {kReplacementChar, 1, false}: each of its bytes stands alone.
struct Rune {
  char32_t cp;
  int len;
  bool valid;
};
// Decodes the code point starting at s[i]; requires i < s.size().
Rune DecodeRune(std::string_view s, size_t i);

void AppendRune(std::string* out, char32_t cp);

// Number of code points, each byte of an invalid sequence counting as one.
size_t CodePoints(std::string_view s);

bool IsUnicodeSpace(char32_t cp);
// s without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// Unicode simple lower-casing; bytes of invalid sequences become U+FFFD.
std::string ToLower(std::string_view s);

// s followed by blanks up to `width` code points (never shortened).
std::string PadRight(std::string_view s, size_t width);

// printf into a std::string.
std::string StrFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// s without every trailing c.
std::string_view TrimRight(std::string_view s, char c);

}  // namespace util

#endif  // VELDER_UTIL_TEXT_H_
