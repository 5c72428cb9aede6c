/*
 * Decodes and encodes UTF-8 and builds trimming, lower-casing, padding and printf-style formatting
 * on top. DecodeRune is the base: it reports a malformed sequence as one invalid byte, so loops
 * that advance by its length always move on and pick up again at the next byte.
 */
#include "util/text.h"

#include <locale.h>
#include <wctype.h>

#include <cstdarg>
#include <cstdio>

namespace util {

// i must be below s.size(). The bytes E2 80 A8 give 2, then 0x80, then 0x2028, as each
// continuation byte adds six bits.
Rune DecodeRune(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  constexpr Rune kBad{kReplacementChar, 1, false};
  if (b0 < 0x80) return Rune{b0, 1, true};
  int len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kBad;
  }
  if (i + len > s.size()) return kBad;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates are refused as
  // well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  return Rune{cp, len, true};
}

// Does not check cp. U+00E9 becomes C3 A9.
void AppendRune(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += DecodeRune(s, i).len) ++n;
  return n;
}

bool IsUnicodeSpace(char32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Rune r = DecodeRune(s, start);
    if (!r.valid || !IsUnicodeSpace(r.cp)) break;
    start += r.len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t p = end - 1;
    while (p > start && end - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    Rune r = DecodeRune(s, p);
    // The length test keeps stray bytes: in "a " followed by 0x80 the step back reaches the blank,
    // whose length 1 does not reach end, so trimming stops.
    if (!r.valid || p + r.len != end || !IsUnicodeSpace(r.cp)) break;
    end = p;
  }
  return s.substr(start, end - start);
}

namespace {

// glibc's C.UTF-8 locale carries the full Unicode simple case mapping.
locale_t Utf8Locale() {
  // Created once on first use and kept for the life of the process; null if the locale is
  // unavailable.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) break;
    char c = s[i];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  // Pure ASCII text finishes here without touching the locale. Otherwise the loop below continues
  // from the first non-ASCII byte.
  if (i == s.size()) return out;
  locale_t loc = Utf8Locale();
  while (i < s.size()) {
    Rune r = DecodeRune(s, i);
    char32_t cp = r.cp;
    if (r.valid) {
      // Without the locale only A to Z are lowered. An invalid byte skips this and is written as
      // U+FFFD, so the result can be longer than the input.
      cp = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc))
               : (cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    }
    AppendRune(&out, cp);
    i += r.len;
  }
  return out;
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  // Width counts code points, not bytes: "é" padded to 3 gets two blanks. Longer text is not cut.
  for (size_t n = CodePoints(s); n < width; ++n) out.push_back(' ');
  return out;
}

std::string StrFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[256];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(buf, sizeof buf, fmt, copy);
  va_end(copy);
  std::string out;
  if (n < 0) {
    va_end(ap);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof buf) {
    out.assign(buf, n);
  } else {
    out.resize(n);
    // The size n + 1 leaves room for the terminator, which falls on the string's own closing NUL.
    // ap is still unread because the first pass used the copy.
    std::vsnprintf(out.data(), n + 1, fmt, ap);
  }
  va_end(ap);
  return out;
}

std::string_view TrimRight(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

}  // namespace util
