/*
 * Converts between instants, calendar fields, RFC 3339 text and Go-style duration text. Calendar
 * work goes through a day count: FromCivil turns fields into days and then seconds, and CivilOf
 * goes back after shifting by the zone offset. Formatting builds on CivilOf, while parsing checks
 * the ranges first and then hands the fields to FromCivil. Instants before 1970 have negative
 * seconds, so splitting relies on FloorDiv, which keeps remainders non-negative. Arithmetic that
 * could leave 64 bits is done in 128 bits and then saturated or rejected.
 */
#include "util/time.h"

#include <chrono>
#include <climits>
#include <cstdio>

namespace util {
namespace {

constexpr int64_t kNanosPerSec = 1000000000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last in its year.
  y -= m <= 2;
  // An era is 400 years or 146097 days. Subtracting 399 from a negative year makes the truncating
  // division round down, which keeps yoe in [0, 399].
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 in this count: era 4, yoe 369 and doy 306 give 584388 +
  // 135080, so that date yields 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, with the same March-based years and 400-year eras.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The divisions take out the leap days passed so far, so that dividing by 365 gives the year of
  // the era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0, so 10 and 11 are January and February, which fall in the
  // next calendar year.
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Division rounding towards minus infinity, where C++ truncates towards zero: -1 over 86400 gives
// -1, not 0. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Requires m in 1 to 12, since it indexes the table directly.
int DaysIn(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::string FormatBase(const Time& t, bool with_fraction) {
  Civil c = CivilOf(t);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                        static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, n);
  if (with_fraction && t.nsec != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09d", t.nsec);
    // Trailing zeros are cut from the nine digits, so 500000000 becomes ".5". The loop stops
    // because nsec is known to be non-zero here.
    int len = 9;
    while (frac[len - 1] == '0') --len;
    out += '.';
    out.append(frac, len);
  }
  if (t.offset_sec == 0) {
    out += 'Z';
  } else {
    int off = t.offset_sec;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so that division and remainder work on a positive number: -5400
    // is written as "-01:30".
    if (off < 0) off = -off;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out.append(buf, n);
  }
  return out;
}

}  // namespace

// Accepts any nsec, negative or above a second, and carries whole seconds into sec: (0, -1)
// becomes second -1 with nsec 999999999. The carry must be added before nsec is reduced.
Time FromUnix(int64_t sec, int64_t nsec) {
  sec += FloorDiv(nsec, kNanosPerSec);
  nsec -= FloorDiv(nsec, kNanosPerSec) * kNanosPerSec;
  return Time{sec, static_cast<int32_t>(nsec), 0};
}

Time FromUnixNanos(int64_t ns) { return FromUnix(0, ns); }

int64_t UnixNanos(const Time& t) {
  // Widened because the product overflows 64 bits for distant years; the zero Time, for one,
  // saturates to INT64_MIN.
  __int128 v = static_cast<__int128>(t.unix_sec) * kNanosPerSec + t.nsec;
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

Time Add(const Time& t, Duration d) {
  // Splitting d first keeps the nanosecond sum below two seconds, so FromUnix carries at most one.
  // With nsec 200000000 and d of -500000000 the parts are -1 s and 500000000 ns, giving nsec
  // 700000000 one second earlier.
  Time r = FromUnix(t.unix_sec + FloorDiv(d, kNanosPerSec),
                    t.nsec + (d - FloorDiv(d, kNanosPerSec) * kNanosPerSec));
  // FromUnix returns offset 0, so the zone of t has to be put back.
  r.offset_sec = t.offset_sec;
  return r;
}

Duration Sub(const Time& a, const Time& b) {
  __int128 v = (static_cast<__int128>(a.unix_sec) - b.unix_sec) * kNanosPerSec + (a.nsec - b.nsec);
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<Duration>(v);
}

Duration Times(int64_t n, Duration d) {
  __int128 v = static_cast<__int128>(n) * d;
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<Duration>(v);
}

Time Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return FromUnixNanos(ns);
}

Civil CivilOf(const Time& t) {
  // Shifting by the offset and then splitting as if in UTC gives the local fields. Flooring puts
  // second -1 at 23:59:59 on day -1.
  int64_t local = t.unix_sec + t.offset_sec;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  Civil c{};
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

// Does no range checks of its own: the month, day and nsec must already be valid, as ParseRFC3339
// ensures before calling.
Time FromCivil(const Civil& c, int32_t nsec, int32_t offset) {
  int64_t days = DaysFromCivil(c.year, c.month, c.day);
  int64_t sec = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second - offset;
  return Time{sec, nsec, offset};
}

std::string FormatRFC3339Nano(const Time& t) { return FormatBase(t, true); }
std::string FormatRFC3339(const Time& t) { return FormatBase(t, false); }

Result<Time> ParseRFC3339(std::string_view s) {
  const std::string quoted = "parsing time \"" + std::string(s) + "\"";
  auto bad = [&](const char* why) { return Fail(quoted + ": " + why); };
  size_t i = 0;
  // Reads exactly n digits at the cursor i and moves it only on success.
  auto digits = [&](int n, int* out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char ch = s[i + k];
      if (ch < '0' || ch > '9') return false;
      v = v * 10 + (ch - '0');
    }
    i += n;
    *out = v;
    return true;
  };
  auto lit = [&](char ch) {
    if (i < s.size() && s[i] == ch) {
      ++i;
      return true;
    }
    return false;
  };
  int year, month, day, hour, minute, second;
  // The chain stops at the first mismatch, and the fields are used only after the whole chain has
  // matched.
  if (!digits(4, &year) || !lit('-') || !digits(2, &month) || !lit('-') || !digits(2, &day) ||
      !lit('T') || !digits(2, &hour) || !lit(':') || !digits(2, &minute) || !lit(':') ||
      !digits(2, &second)) {
    return bad("not in the form YYYY-MM-DDThh:mm:ss followed by Z or an offset");
  }
  int32_t nsec = 0;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    ++i;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past the ninth are consumed but dropped, so the fraction is truncated, not rounded.
      if (n < 9) nsec = nsec * 10 + (s[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) return bad("missing digits after the decimal point");
    // Scales short fractions up to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times.
    for (int k = n; k < 9; ++k) nsec *= 10;
  }
  int32_t offset = 0;
  if (lit('Z')) {
    offset = 0;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    bool neg = s[i] == '-';
    ++i;
    int oh, om;
    if (!digits(2, &oh) || !lit(':') || !digits(2, &om)) return bad("bad zone offset");
    if (oh > 23 || om > 59) return bad("zone offset out of range");
    offset = (oh * 3600 + om * 60) * (neg ? -1 : 1);
  } else {
    return bad("missing zone (Z or an offset such as +02:00)");
  }
  // Shape is checked before ranges, so malformed text is reported as such even when a field is
  // also out of range.
  if (i != s.size()) return bad("extra text after the time");
  if (month < 1 || month > 12) return bad("month out of range");
  // The month has to be checked first because DaysIn indexes its table with it.
  if (day < 1 || day > DaysIn(year, month)) return bad("day out of range");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  // A leap second written as 60 is refused.
  if (second > 59) return bad("second out of range");
  return FromCivil(Civil{year, month, day, hour, minute, second}, nsec, offset);
}

namespace {

// Writes v / 10^prec with the fraction trimmed of trailing zeros into the
// buffer ending at *w, moving *w left; returns v / 10^prec.
uint64_t FormatFrac(char* buf, int* w, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Digits come from the right, so nothing is written until the first non-zero one. For
    // 1500000000 and prec 9 this leaves ".5" and returns 1.
    print = print || digit != 0;
    if (print) buf[--*w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--*w] = '.';
  return v;
}

void FormatInt(char* buf, int* w, uint64_t v) {
  // The loop below writes nothing for zero, so it needs its own digit.
  if (v == 0) {
    buf[--*w] = '0';
    return;
  }
  while (v > 0) {
    buf[--*w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

// The text is built from its end towards the front of buf, with w marking the first character
// written. The longest result, for INT64_MIN, has 25 characters.
std::string FormatDuration(Duration d) {
  char buf[40];
  int w = sizeof buf;
  bool neg = d < 0;
  // Negating after the cast to unsigned gives the right magnitude even for INT64_MIN, which has no
  // positive int64 counterpart.
  uint64_t u = neg ? -static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  if (u < static_cast<uint64_t>(kSecond)) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < static_cast<uint64_t>(kMicrosecond)) {
      buf[--w] = 'n';
    } else if (u < static_cast<uint64_t>(kMillisecond)) {
      prec = 3;
      // U+00B5 MICRO SIGN
      buf[--w] = '\xb5';
      // The second byte of the UTF-8 pair goes in before the first because writing runs backwards.
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = FormatFrac(buf, &w, u, prec);
    FormatInt(buf, &w, u);
  } else {
    buf[--w] = 's';
    u = FormatFrac(buf, &w, u, 9);
    // Once minutes exist, the lower units are written even when zero: 3600 s gives "1h0m0s", and
    // 90 s gives "1m30s".
    FormatInt(buf, &w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      FormatInt(buf, &w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        FormatInt(buf, &w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

std::optional<Duration> ParseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The bare zero is the one number allowed without a unit; it is tested after the sign, so "-0"
  // passes too.
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  unsigned __int128 total = 0;
  // A negative value may reach 2^63, one more than a positive one, so that INT64_MIN can be
  // parsed.
  const unsigned __int128 limit =
      neg ? (static_cast<unsigned __int128>(1) << 63) : static_cast<unsigned __int128>(INT64_MAX);
  while (!s.empty()) {
    unsigned __int128 whole = 0;
    size_t i = 0;
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + (s[i] - '0');
      // Checking after every digit keeps a long digit run from wrapping the 128-bit value.
      if (whole > limit) return std::nullopt;
      ++i;
      any = true;
    }
    unsigned __int128 frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Digits beyond 18 cannot change a nanosecond result.
        if (scale < static_cast<unsigned __int128>(1000000000000000000ULL)) {
          frac = frac * 10 + (s[i] - '0');
          scale *= 10;
        }
        ++i;
        any = true;
      }
    }
    if (!any) return std::nullopt;
    // The unit runs up to the next digit or point, so a sign inside the text becomes part of the
    // unit and is refused.
    size_t u = i;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    int64_t mult;
    if (unit == "ns") {
      mult = kNanosecond;
    } else if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") {
      mult = kMicrosecond;
    } else if (unit == "ms") {
      mult = kMillisecond;
    } else if (unit == "s") {
      mult = kSecond;
    } else if (unit == "m") {
      mult = kMinute;
    } else if (unit == "h") {
      mult = kHour;
    } else {
      return std::nullopt;
    }
    // For "1.5h" whole is 1, frac 5 and scale 10, so an hour plus 5/10 of an hour is added.
    // Anything below a nanosecond is cut off per group.
    unsigned __int128 v = whole * mult + frac * mult / scale;
    total += v;
    if (v > limit || total > limit) return std::nullopt;
    s.remove_prefix(u);
  }
  // Negated in 128 bits because 2^63 does not fit a positive Duration.
  if (neg) return static_cast<Duration>(-static_cast<__int128>(total));
  return static_cast<Duration>(total);
}

}  // namespace util
