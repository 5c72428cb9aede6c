/*
 * Checks time stamps and durations: conversion from Unix time, RFC 3339 text in both directions,
 * arithmetic and duration text. A Time holds seconds, nanoseconds and a zone offset; the offset
 * affects how it is printed but not how it compares.
 */
#include "util/time.h"

#include <gtest/gtest.h>

namespace util {
namespace {

// A default Time is the start of year 1, not the Unix epoch, so an epoch time stamp still counts
// as set.
TEST(Time, ZeroTimeIsYearOne) {
  Time z;
  EXPECT_TRUE(z.IsZero());
  EXPECT_EQ(FormatRFC3339Nano(z), "0001-01-01T00:00:00Z");
  EXPECT_FALSE(FromUnixNanos(0).IsZero());
  EXPECT_EQ(FormatRFC3339Nano(FromUnixNanos(0)), "1970-01-01T00:00:00Z");
}

TEST(Time, FormatTrimsFractionAndWritesOffsets) {
  Time t = FromUnix(1714557600, 120000000);  // 2024-05-01T10:00:00.12Z
  EXPECT_EQ(FormatRFC3339Nano(t), "2024-05-01T10:00:00.12Z");
  EXPECT_EQ(FormatRFC3339(t), "2024-05-01T10:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano(FromUnix(1714557600, 1)), "2024-05-01T10:00:00.000000001Z");
  EXPECT_EQ(FormatRFC3339Nano(t.In(2 * 3600)), "2024-05-01T12:00:00.12+02:00");
  // In changes the offset and keeps the instant: 10:00 UTC less 5h30m prints as 04:30.
  EXPECT_EQ(FormatRFC3339(t.In(-(5 * 3600 + 30 * 60))), "2024-05-01T04:30:00-05:30");
}

TEST(Time, ParseRFC3339) {
  auto t = ParseRFC3339("2024-05-01T12:00:00.5+02:00");
  ASSERT_TRUE(t.has_value()) << t.error().text;
  // The stored seconds are in UTC: 12:00 at +02:00 is 10:00Z, or 1714557600.
  EXPECT_EQ(t->unix_sec, 1714557600);
  EXPECT_EQ(t->nsec, 500000000);
  EXPECT_EQ(t->offset_sec, 7200);
  EXPECT_EQ(FormatRFC3339Nano(*t), "2024-05-01T12:00:00.5+02:00");

  auto leap = ParseRFC3339("2024-02-29T23:59:59Z");
  ASSERT_TRUE(leap.has_value());
  EXPECT_EQ(FormatRFC3339(*leap), "2024-02-29T23:59:59Z");

  // Near misses: a missing zone or time, a space for the T, dates and hours out of range, an empty
  // fraction, trailing text and an offset without its colon.
  for (const char* bad :
       {"", "2024-05-01", "2024-05-01T10:00:00", "2024-05-01 10:00:00Z", "2023-02-29T00:00:00Z",
        "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:00:00.Z",
        "2024-05-01T10:00:00Zjunk", "2024-05-01T10:00:00+0200"}) {
    auto r = ParseRFC3339(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    if (!r) {
      EXPECT_NE(r.error().text.find(bad), std::string::npos);
    }
  }
}

TEST(Time, ArithmeticAcrossEpochAndCompareByInstant) {
  // Nanoseconds stay in 0 to 999999999 before the epoch too, so -1 ns is stored as second -1 plus
  // 999999999.
  Time t = FromUnixNanos(-1);
  EXPECT_EQ(t.unix_sec, -1);
  EXPECT_EQ(t.nsec, 999999999);
  EXPECT_EQ(Sub(Add(t, 5 * kMinute), t), 5 * kMinute);
  EXPECT_EQ(Add(FromUnix(10, 0), -1), FromUnix(9, 999999999));
  EXPECT_EQ(FromUnix(10, 0).In(3600), FromUnix(10, 0));
  EXPECT_LT(FromUnix(10, 0), FromUnix(10, 1));
  // The zero time lies far outside the nanosecond range: Sub saturates.
  EXPECT_EQ(Sub(FromUnix(0, 0), Time{}), INT64_MAX);
}

// Smaller units are kept once a larger one appears, as in 5m0s. INT64_MIN is the edge case, since
// its magnitude doesn't fit in an int64.
TEST(Duration, Format) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1500, "1.5\u00b5s"},
      {300 * kMillisecond, "300ms"},
      {kSecond, "1s"},
      {1500 * kMillisecond, "1.5s"},
      {90 * kSecond, "1m30s"},
      {5 * kMinute, "5m0s"},
      {90 * kMinute, "1h30m0s"},
      {-5 * kMinute, "-5m0s"},
      {INT64_MIN, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

// Each number needs a unit, except a bare 0. Terms add up: 1m30.25s is 60000 ms + 30250 ms = 90250
// ms. The negative limit reaches one nanosecond further than the positive one, and 3000000h, about
// 1.08e19 ns, is too large for either.
TEST(Duration, Parse) {
  struct Case {
    const char* in;
    std::optional<Duration> want;
  } cases[] = {
      {"0", 0},
      {"90s", 90 * kSecond},
      {"1h30m", 90 * kMinute},
      {"1.5h", 90 * kMinute},
      {".5s", 500 * kMillisecond},
      {"1.s", kSecond},
      {"300ms", 300 * kMillisecond},
      {"2us", 2000},
      {"2\u00b5s", 2000},
      {"2\u03bcs", 2000},
      {"-1m", -kMinute},
      {"+7s", 7 * kSecond},
      {"1m30.25s", 90250 * kMillisecond},
      {"9223372036854775807ns", INT64_MAX},
      {"-9223372036854775808ns", INT64_MIN},
      {"9223372036854775808ns", std::nullopt},
      {"3000000h", std::nullopt},
      {"", std::nullopt},
      {"10", std::nullopt},
      {"1d", std::nullopt},
      {".s", std::nullopt},
      {"1 m", std::nullopt},
      {"-", std::nullopt},
      {"5m ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDuration(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace util
