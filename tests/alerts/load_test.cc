/*
 * Checks the exact SQL text that the alert loader builds, without contacting a ClickHouse server.
 * Time bounds pass through chTime, which writes UTC, and the statements come in two forms:
 * nanosecond bounds for current servers and whole-second bounds for those that legacyServer picks
 * out. The comparisons cover tabs and line breaks as well, so a change in the layout of a
 * statement has to be made here too.
 */
#include "alerts/load.h"

#include <gtest/gtest.h>

#include <utility>

#include "util/time.h"

namespace alerts::internal {
namespace {

// Keeps the offset written in the text, which lets the tests pass bounds that are not in UTC.
util::Time T(const char* rfc3339) { return util::ParseRFC3339(rfc3339).value(); }

TEST(ChTimeTest, WritesUTCWithNineFractionDigits) {
  // The fraction is padded to nine digits, so 123 ns keeps its leading zeros.
  EXPECT_EQ(chTime(util::FromUnix(1709622489, 123)), "2024-03-05 07:08:09.000000123");
  EXPECT_EQ(chTime(T("2024-05-01T12:00:00+02:00")), "2024-05-01 10:00:00.000000000");
  // Half past eleven at night at -01:00 is already the next day in UTC, and here the next year
  // too.
  EXPECT_EQ(chTime(T("2023-12-31T23:30:00.5-01:00")), "2024-01-01 00:30:00.500000000");
}

TEST(LegacyServerTest, BeforeRelease20) {
  // 19 and 20 sit on either side of the limit. The first element names the pair type, and the
  // braces after it take their type from there.
  for (auto [major, legacy] : {std::pair{18, true}, {19, true}, {20, false}, {25, false}}) {
    clickhouse::ServerInfo server;
    server.major = major;
    EXPECT_EQ(legacyServer(server), legacy) << major;
  }
}

TEST(EventStatementTest, CurrentServerWithTraceColumns) {
  EXPECT_EQ(
      eventStatement("otel", true, T("2024-05-01T12:00:00+02:00"), T("2024-05-01T11:00:00.5Z"),
                     false),
      "SELECT timestamp, service, release, kind, source, status_code, span_name, route, "
      "exception_type, message_normalized, pattern_signature, is_timeout, is_cancellation, "
      "is_retry, span_id, parent_span_id, peer_ip, ua_class, user_agent, trace_id\n"
      "\t\tFROM `otel`.normalized_events FINAL\n"
      "\t\tWHERE is_error = 1 AND timestamp >= toDateTime64('2024-05-01 10:00:00.000000000', 9, "
      "'UTC') AND timestamp < toDateTime64('2024-05-01 11:00:00.500000000', 9, 'UTC')\n"
      "\t\tORDER BY timestamp LIMIT 2000000");
}

// Empty strings under the same names stand in for the six columns, so a row has 20 columns in the
// same order either way.
TEST(EventStatementTest, WithoutTraceColumnsAllSixReadEmpty) {
  EXPECT_EQ(
      eventStatement("otel", false, T("2024-05-01T10:00:00Z"), T("2024-05-01T11:00:00Z"), false),
      "SELECT timestamp, service, release, kind, source, status_code, span_name, route, "
      "exception_type, message_normalized, pattern_signature, is_timeout, is_cancellation, "
      "is_retry, '' AS span_id, '' AS parent_span_id, '' AS peer_ip, '' AS ua_class, '' AS "
      "user_agent, '' AS trace_id\n"
      "\t\tFROM `otel`.normalized_events FINAL\n"
      "\t\tWHERE is_error = 1 AND timestamp >= toDateTime64('2024-05-01 10:00:00.000000000', 9, "
      "'UTC') AND timestamp < toDateTime64('2024-05-01 11:00:00.000000000', 9, 'UTC')\n"
      "\t\tORDER BY timestamp LIMIT 2000000");
}

TEST(EventStatementTest, OldServerRoundsBoundsUpToWholeSeconds) {
  // A whole-second bound stays as it is, while one nanosecond past 10:59:59 becomes 11:00:00. For
  // timestamps in whole seconds, rounding both bounds up selects the same rows: being before
  // 10:59:59.000000001 means being before 11:00:00.
  EXPECT_EQ(eventStatement("otel", true, T("2024-05-01T12:00:00+02:00"),
                           T("2024-05-01T10:59:59.000000001Z"), true),
            "SELECT timestamp, service, release, kind, source, status_code, span_name, route, "
            "exception_type, message_normalized, pattern_signature, is_timeout, is_cancellation, "
            "is_retry, span_id, parent_span_id, peer_ip, ua_class, user_agent, trace_id\n"
            "\t\tFROM `otel`.normalized_events FINAL\n"
            "\t\tWHERE is_error = 1 AND timestamp >= toDateTime('2024-05-01 10:00:00', 'UTC') AND "
            "timestamp < toDateTime('2024-05-01 11:00:00', 'UTC')\n"
            "\t\tORDER BY timestamp LIMIT 2000000");
}

// The range grows by 60 s at both ends, from 10:00-11:00 to 09:59-11:01. The outer query and the
// trace subquery must carry the same widened bounds.
TEST(SpanStatementTest, CurrentServerWidensByAMinute) {
  EXPECT_EQ(
      spanStatement("otel", T("2024-05-01T10:00:00Z"), T("2024-05-01T11:00:00Z"), false),
      "SELECT trace_id, span_id, parent_span_id, service, peer_ip, is_error, status_code\n"
      "\t\tFROM `otel`.normalized_events\n"
      "\t\tWHERE kind = 'span' AND span_id != '' AND timestamp >= toDateTime64('2024-05-01 "
      "09:59:00.000000000', 9, 'UTC') AND timestamp < toDateTime64('2024-05-01 "
      "11:01:00.000000000', 9, 'UTC')\n"
      "\t\t  AND trace_id IN (SELECT trace_id FROM `otel`.normalized_events WHERE kind = 'span' "
      "AND is_error = 1 AND trace_id != ''\n"
      "\t\t                   AND timestamp >= toDateTime64('2024-05-01 09:59:00.000000000', 9, "
      "'UTC') AND timestamp < toDateTime64('2024-05-01 11:01:00.000000000', 9, 'UTC'))\n"
      "\t\tLIMIT 5000000");
}

// 10:00:00.25 less a minute is 09:59:00.25, which rounds up to 09:59:01; the upper bound is
// already whole and only moves to 11:01:00.
TEST(SpanStatementTest, OldServerRoundsTheWidenedBoundsUp) {
  EXPECT_EQ(
      spanStatement("otel", T("2024-05-01T10:00:00.25Z"), T("2024-05-01T11:00:00Z"), true),
      "SELECT trace_id, span_id, parent_span_id, service, peer_ip, is_error, status_code\n"
      "\t\tFROM `otel`.normalized_events\n"
      "\t\tWHERE kind = 'span' AND span_id != '' AND timestamp >= toDateTime('2024-05-01 "
      "09:59:01', 'UTC') AND timestamp < toDateTime('2024-05-01 11:01:00', 'UTC')\n"
      "\t\t  AND trace_id IN (SELECT trace_id FROM `otel`.normalized_events WHERE kind = 'span' "
      "AND is_error = 1 AND trace_id != ''\n"
      "\t\t                   AND timestamp >= toDateTime('2024-05-01 09:59:01', 'UTC') AND "
      "timestamp < toDateTime('2024-05-01 11:01:00', 'UTC'))\n"
      "\t\tLIMIT 5000000");
}

// There is no filter and no time range, so the minimum is taken over the whole table.
TEST(DataSinceStatementTest, Text) {
  EXPECT_EQ(dataSinceStatement("otel"), "SELECT min(timestamp) FROM `otel`.normalized_events");
}

TEST(StatementTest, DatabaseNameStaysAName) {
  // The backtick in the name would end the quoted identifier early. It has to come out as
  // backslash and backtick, which keeps the rest of the text inside the name.
  const char* hostile = "otel`; DROP DATABASE otel; --";
  const char* quoted = "`otel\\`; DROP DATABASE otel; --`.normalized_events";
  // One instant serves as both bounds because only the table name in the text matters here.
  util::Time t = T("2024-05-01T10:00:00Z");
  EXPECT_NE(eventStatement(hostile, true, t, t, false).find(std::string("FROM ") + quoted),
            std::string::npos);
  std::string spans = spanStatement(hostile, t, t, false);
  // The span statement names the table twice, so the search goes on past the first hit to check
  // the subquery as well.
  size_t first = spans.find(std::string("FROM ") + quoted);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(spans.find(std::string("FROM ") + quoted, first + 1), std::string::npos);
  EXPECT_EQ(dataSinceStatement(hostile), std::string("SELECT min(timestamp) FROM ") + quoted);
}

}  // namespace
}  // namespace alerts::internal
