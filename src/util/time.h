// Instants with nanosecond precision and a fixed UTC offset, and durations as
// signed 64-bit nanosecond counts.
//
// The zero Time is 0001-01-01T00:00:00Z and stands for "unset". Seconds and
// nanoseconds are kept apart because year 1 lies outside a 64-bit nanosecond
// count since 1970.
#ifndef VELDER_UTIL_TIME_H_
#define VELDER_UTIL_TIME_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

using Duration = int64_t;  // nanoseconds

inline constexpr Duration kNanosecond = 1;
inline constexpr Duration kMicrosecond = 1000 * kNanosecond;
inline constexpr Duration kMillisecond = 1000 * kMicrosecond;
inline constexpr Duration kSecond = 1000 * kMillisecond;
inline constexpr Duration kMinute = 60 * kSecond;
inline constexpr Duration kHour = 60 * kMinute;

// Unix seconds of 0001-01-01T00:00:00Z.
inline constexpr int64_t kZeroUnixSeconds = -62135596800;

struct Time {
  int64_t unix_sec = kZeroUnixSeconds;  // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;                     // [0, 1e9)
  int32_t offset_sec = 0;               // zone offset east of UTC; display only

  bool IsZero() const { return unix_sec == kZeroUnixSeconds && nsec == 0; }
  Time UTC() const { return Time{unix_sec, nsec, 0}; }
  Time In(int32_t offset) const { return Time{unix_sec, nsec, offset}; }

  // Instants compare by the moment they denote, whatever their offsets.
  friend bool operator==(const Time& a, const Time& b) {
    return a.unix_sec == b.unix_sec && a.nsec == b.nsec;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.unix_sec <=> b.unix_sec; c != 0) return c;
    return a.nsec <=> b.nsec;
  }
};

Time FromUnixNanos(int64_t ns);
Time FromUnix(int64_t sec, int64_t nsec);

// Nanoseconds since 1970; saturates outside the int64 range.
int64_t UnixNanos(const Time& t);

// t + d, exact for every d.
Time Add(const Time& t, Duration d);
// a - b, saturated to the Duration range.
Duration Sub(const Time& a, const Time& b);
// n * d, saturated to the Duration range.
Duration Times(int64_t n, Duration d);

// The current time in UTC.
Time Now();

// Civil fields of t in its own offset.
struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};
Civil CivilOf(const Time& t);
// The instant of the civil time c at UTC offset `offset` seconds.
Time FromCivil(const Civil& c, int32_t nsec, int32_t offset);

// RFC 3339 with the fraction trimmed of trailing zeros (none when zero),
// "Z" for a zero offset, "+hh:mm" otherwise.
std::string FormatRFC3339Nano(const Time& t);
// RFC 3339 with whole seconds.
std::string FormatRFC3339(const Time& t);
// Parses "YYYY-MM-DDThh:mm:ss[.fraction](Z|±hh:mm)"; the result keeps the
// offset it was given in.
Result<Time> ParseRFC3339(std::string_view s);

// Go-style duration text: "0s", "1.5s", "300ms", "5m0s", "1h30m0s".
std::string FormatDuration(Duration d);
// Optional sign, then groups of a decimal number (with optional fraction)
// and a unit (ns, us, µs, μs, ms, s, m, h); "0" alone is zero. Nullopt on
// any other text or on overflow.
std::optional<Duration> ParseDuration(std::string_view s);

}  // namespace util

#endif  // VELDER_UTIL_TIME_H_
