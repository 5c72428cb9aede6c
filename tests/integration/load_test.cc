// The event loader against a real ClickHouse server: the table contract,
// the range, FINAL, the user-agent fallback, trace context from stored spans,
// and the earliest-time query.
#include "alerts/load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "integration/ch_testing.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Each call starts a fresh 120 s limit, so statements of one test do not share a deadline.
util::Context Ctx() { return util::Context::WithTimeout(120 * util::kSecond); }

const util::Time kStart = util::FromUnix(1714557600, 0);  // 2024-05-01T10:00:00Z
// The loader treats the range as half-open: a row at kStart is read, a row at kEnd (3600 s later)
// is not.
const util::Time kEnd = util::Add(kStart, util::kHour);

// Negative seconds give times before the range; the tests use them for rows that must be left out
// or reached only through the widened span range.
util::Time At(int64_t sec) { return util::Add(kStart, sec * util::kSecond); }

// The row defaults to an error, so the loader picks it up unless a test clears is_error. It sets
// no span or trace ids, so by itself it has no trace context.
chtest::EventRow Row(int64_t sec, std::string service = "api") {
  chtest::EventRow r;
  r.timestamp = At(sec);
  r.service = std::move(service);
  r.kind = "span";
  r.is_error = 1;
  return r;
}

// A span of trace "t1" with its parent, peer address and status.
chtest::EventRow Span(int64_t sec, std::string service, std::string id, std::string parent,
                      std::string peer, uint8_t isError, uint16_t status) {
  // Row sets is_error to 1, so the isError argument has to be stored after this call to take
  // effect.
  chtest::EventRow r = Row(sec, std::move(service));
  r.trace_id = "t1";
  r.span_id = std::move(id);
  r.parent_span_id = std::move(parent);
  r.peer_ip = std::move(peer);
  r.is_error = isError;
  r.status_code = status;
  return r;
}

// Reads the script from the repository, so the tests run against that schema and not a copy of it.
// The stream state is not checked: a missing file gives an empty string, which shows up at the
// caller as a failed find or a refused statement.
std::string TableDDL() {
  std::ifstream f(chtest::RepoPath("scripts/normalized_events.sql"));
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The log lines written while f runs, without their time prefix.
template <class F>
std::vector<std::string> LoggedBy(F f) {
  // googletest allows one stderr capture at a time, so f must not start another one. Whatever f
  // writes to stderr is held back until GetCapturedStderr ends the capture and returns the text.
  testing::internal::CaptureStderr();
  f();
  std::stringstream out(testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) {
    EXPECT_THAT(line, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*"));
    // The prefix is a 10-character date, a space, an 8-character time and a space, 20 characters
    // in all. A line with nothing after the prefix is kept whole, so that it still counts as a
    // logged line.
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  return lines;
}

// The fixture creates no table by itself: each test calls CreateTable, with the script's DDL or an
// edited one, and some tests depend on the table being absent. Insert and Load then work on the
// same database through db().
class LoadTest : public chtest::ServerTest {
 protected:
  void CreateTable(const std::string& ddl = TableDDL()) {
    auto st = conn().Exec(Ctx(), ddl);
    // A fatal assertion in a helper returns from the helper only; the test body goes on and fails
    // at its own checks.
    ASSERT_TRUE(st) << st.error().text;
  }
  void Insert(const std::vector<chtest::EventRow>& rows) {
    auto st = chtest::InsertEvents(addr(), db(), rows);
    ASSERT_TRUE(st) << st.error().text;
  }
  std::vector<features::Event> Load(util::Time start = kStart, util::Time end = kEnd) {
    auto evs = alerts::LoadErrorEvents(Ctx(), conn(), db(), start, end);
    // The error text is evaluated only when the load failed. An empty vector is then returned, so
    // callers assert the size before they index. Tests that expect an error call LoadErrorEvents
    // directly instead.
    EXPECT_TRUE(evs) << evs.error().text;
    return evs ? *evs : std::vector<features::Event>{};
  }
};

TEST_F(LoadTest, ReadsErrorRowsOfTheRangeInTimeOrder) {
  CreateTable();
  chtest::EventRow full = Row(30, "checkout");
  full.release = "v1.2";
  full.kind = "log";
  full.source = "otel";
  // 65535 is the largest value of the UInt16 column; it must arrive without being cut or turning
  // negative.
  full.status_code = 65535;
  full.span_name = "POST /pay";
  full.route = "/pay";
  full.exception_type = "TimeoutError";
  full.message_normalized = "upstream timed out after <n>s";
  full.pattern_signature = "sig-1";
  full.is_timeout = 1;
  full.is_cancellation = 1;
  full.is_retry = 1;
  full.trace_id = "trace-1";
  full.span_id = "span-1";
  full.ua_class = "monitor";
  full.user_agent = "curl/8.4.0";  // the stored class wins
  chtest::EventRow flags = Row(10);
  // Only a stored 1 counts as true. The values 2, 255 and 0 here must all load as false, while the
  // ones in the row above load as true.
  flags.is_timeout = 2;
  flags.is_cancellation = 255;
  flags.is_retry = 0;
  flags.user_agent = "curl/8.4.0";  // class computed: library
  chtest::EventRow noError = Row(20);
  noError.is_error = 0;
  // The rows go in out of time order, so the order of the result has to come from the query. Of
  // the six, noError, the row at 3600 s and the row at -1 s drop out, which leaves 0 s, 10 s and
  // 30 s.
  Insert({full, flags, noError, Row(0, "at-start"), Row(3600, "at-end"), Row(-1, "before")});

  std::vector<features::Event> evs = Load();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].Service, "at-start");
  EXPECT_EQ(evs[0].Timestamp, kStart);
  EXPECT_EQ(evs[0].StatusCode, 0);
  EXPECT_EQ(evs[0].UAClass, "");  // no class, no user agent

  const features::Event& f = evs[1];
  EXPECT_EQ(f.Timestamp, At(10));
  EXPECT_FALSE(f.IsTimeout);
  EXPECT_FALSE(f.IsCancellation);
  EXPECT_FALSE(f.IsRetry);
  EXPECT_EQ(f.UAClass, "library");

  const features::Event& e = evs[2];
  EXPECT_EQ(e.Timestamp, At(30));
  EXPECT_EQ(e.Service, "checkout");
  EXPECT_EQ(e.Release, "v1.2");
  EXPECT_EQ(e.Kind, "log");
  EXPECT_EQ(e.Source, "otel");
  EXPECT_TRUE(e.IsError);
  EXPECT_EQ(e.StatusCode, 65535);
  EXPECT_EQ(e.SpanName, "POST /pay");
  EXPECT_EQ(e.Route, "/pay");
  EXPECT_EQ(e.ExceptionType, "TimeoutError");
  EXPECT_EQ(e.Message, "upstream timed out after <n>s");
  EXPECT_EQ(e.PatternSignature, "sig-1");
  EXPECT_TRUE(e.IsTimeout);
  EXPECT_TRUE(e.IsCancellation);
  EXPECT_TRUE(e.IsRetry);
  EXPECT_EQ(e.TraceID, "trace-1");
  EXPECT_EQ(e.UAClass, "monitor");
  // Loading leaves these fields empty even for a row with every flag set; ClientIP is empty
  // because the row carries no peer address.
  EXPECT_EQ(e.StatusClass, "");
  EXPECT_EQ(e.IssueFingerprint, "");
  EXPECT_EQ(e.BadActor, "");
  EXPECT_EQ(e.ClientIP, "");
}

TEST_F(LoadTest, FractionalBoundsSelectWholeSecondsAsTheNanosecondBoundsWould) {
  CreateTable();
  // The service letters tell which seconds were selected. Rounding both bounds up gives [1s, 3s),
  // the same rows as [0.5s, 2.5s). Cutting them down would give [0s, 2s), with "a" wrongly in and
  // "c" missing.
  Insert({Row(0, "a"), Row(1, "b"), Row(2, "c"), Row(3, "d")});
  // [0.5s, 2.5s) holds the rows at 1s and 2s only.
  std::vector<features::Event> evs =
      Load(util::Add(kStart, 500 * util::kMillisecond), util::Add(At(2), 500 * util::kMillisecond));
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].Service, "b");
  EXPECT_EQ(evs[1].Service, "c");
  // A bound in another zone is the same instant.
  evs = Load(kStart.In(2 * 3600), At(1).In(-5 * 3600));
  // The range is [0s, 1s), given with offsets of +2 h and -5 h. If the local clock fields were
  // used instead of the instant, the start would come after the end and nothing would match.
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Service, "a");
}

TEST_F(LoadTest, FinalMergesTheVersionsOfARow) {
  CreateTable();
  chtest::EventRow v1 = Row(5);
  v1.message_normalized = "first version";
  // The copy differs from v1 in its message only, so to the table both are versions of one row.
  chtest::EventRow v2 = v1;
  v2.message_normalized = "second version";
  // Without background merges only FINAL can join the two parts.
  ASSERT_TRUE(conn().Exec(
      Ctx(), "SYSTEM STOP MERGES " + clickhouse::QuoteIdentifier(db()) + ".normalized_events"));
  // Two separate inserts give two parts. In a single insert ClickHouse could already collapse the
  // versions while writing the block, and the test would pass without FINAL.
  Insert({v1});
  Insert({v2});
  std::vector<features::Event> evs = Load();
  ASSERT_EQ(evs.size(), 1u);
  // Of the two versions, the one inserted later is kept.
  EXPECT_EQ(evs[0].Message, "second version");
}

TEST_F(LoadTest, TraceContextFromTheSpansOfFailingTraces) {
  CreateTable();
  // Ten of these rows plus the two added below become events or context: the errors inside the
  // range are events, the two earlier spans with status 200 only supply addresses.
  std::vector<chtest::EventRow> rows = {
      // edge -> svc -> db, all failing; the edge span saw the client.
      Span(10, "envoy", "e", "", "8.8.8.8", 1, 502),
      Span(10, "svc", "s", "e", "10.0.0.1", 1, 503),
      Span(10, "db", "d", "s", "10.0.0.2", 1, 503),
      // A log record carrying svc's span.
      Span(11, "svc", "s", "", "10.0.0.1", 1, 0),
      // A root whose chain holds no trackable address; its log record has a
      // public address of its own, which does not count.
      Span(20, "api", "x", "", "192.168.1.1", 1, 500),
      Span(20, "api", "x", "", "7.7.7.7", 1, 0),
      // A span read only through the widened range (30s before the start)
      // and one left out (2 minutes before).
      Span(-30, "envoy", "w", "", "9.9.9.9", 0, 200),
      Span(30, "api", "wc", "w", "10.0.0.3", 1, 500),
      Span(-120, "envoy", "o", "", "6.6.6.6", 0, 200),
      Span(31, "api", "oc", "o", "10.0.0.4", 1, 500),
  };
  // The positions refer to the list above, so a row added before them shifts both. These rows
  // reuse the span id of the row they belong to, which makes them log records of that span.
  rows[3].kind = "log";
  rows[5].kind = "log";
  // Events without a span: their own addresses, when trackable.
  chtest::EventRow pub = Row(40);
  // The surrounding spaces must not stop the address from being recognised, and the event keeps
  // the text as stored, spaces included.
  pub.peer_ip = " 1.1.1.1 ";
  chtest::EventRow priv = Row(41);
  priv.peer_ip = "10.9.9.9";
  rows.push_back(pub);
  rows.push_back(priv);
  Insert(rows);

  std::vector<std::string> logged;
  std::vector<features::Event> evs;
  // An empty log shows that trace resolution ran and was not skipped, since a skip leaves a line.
  logged = LoggedBy([&] { evs = Load(); });
  EXPECT_THAT(logged, testing::IsEmpty());
  ASSERT_EQ(evs.size(), 10u);  // the two spans before the start are no events
  // Returns the first match, so it does not suit second 20, where two events share the service.
  // The reference points into evs, which must stay unchanged. The fallback evs[0] exists because
  // the size was asserted above.
  auto by = [&](int64_t sec, std::string_view service) -> const features::Event& {
    for (const features::Event& e : evs) {
      if (e.Timestamp == At(sec) && e.Service == service) return e;
    }
    ADD_FAILURE() << "no event " << service << " at " << sec;
    return evs[0];
  };
  const features::Event& edge = by(10, "envoy");
  EXPECT_EQ(edge.ClientIP, "8.8.8.8");
  EXPECT_FALSE(edge.IsDuplicate);
  EXPECT_FALSE(edge.IsRootCause);
  // HasUpstream is set because the svc span below this one fails too; for the same reason the edge
  // is not the root cause.
  EXPECT_TRUE(edge.HasUpstream);
  const features::Event& svc = by(10, "svc");
  EXPECT_EQ(svc.ClientIP, "8.8.8.8");
  EXPECT_FALSE(svc.IsDuplicate);  // 503 under 502
  EXPECT_FALSE(svc.IsRootCause);
  EXPECT_TRUE(svc.HasUpstream);
  const features::Event& dbSpan = by(10, "db");
  EXPECT_EQ(dbSpan.ClientIP, "8.8.8.8");
  EXPECT_TRUE(dbSpan.IsDuplicate);  // 503 under 503
  // Nothing below db fails, which makes it the root cause. It is also a duplicate, as it repeats
  // its parent's status; the two flags do not exclude each other.
  EXPECT_TRUE(dbSpan.IsRootCause);
  EXPECT_FALSE(dbSpan.HasUpstream);
  const features::Event& log = by(11, "svc");
  // The log record has no parent id of its own, yet it gets the address and flags of svc because
  // it carries svc's span id "s".
  EXPECT_EQ(log.ClientIP, "8.8.8.8");
  EXPECT_FALSE(log.IsRootCause);
  EXPECT_TRUE(log.HasUpstream);

  int xs = 0;
  for (const features::Event& e : evs) {
    if (e.Timestamp == At(20)) {
      ++xs;
      EXPECT_EQ(e.ClientIP, "") << e.Kind.view();
      EXPECT_TRUE(e.IsRootCause);
    }
  }
  EXPECT_EQ(xs, 2);

  EXPECT_EQ(by(30, "api").ClientIP, "9.9.9.9");
  EXPECT_EQ(by(31, "api").ClientIP, "");
  EXPECT_EQ(by(40, "api").ClientIP, " 1.1.1.1 ");
  EXPECT_EQ(by(41, "api").ClientIP, "");
}

TEST_F(LoadTest, WithoutATraceColumnNoneOfTheSixIsRead) {
  std::string ddl = TableDDL();
  const std::string peer = "    peer_ip String,\n";
  // The search text must match the script exactly, indentation and comma included. Without this
  // assertion a changed script would make erase throw on npos.
  ASSERT_NE(ddl.find(peer), std::string::npos);
  ddl.erase(ddl.find(peer), peer.size());
  CreateTable(ddl);
  // The row fills the other trace and user-agent columns on purpose: if they were read, TraceID
  // would be "t1" and UAClass "browser". One absent column turns off the whole group.
  ASSERT_TRUE(conn().Exec(
      Ctx(),
      "INSERT INTO normalized_events (timestamp, service, kind, is_error, span_id, "
      "parent_span_id, ua_class, user_agent, trace_id) SELECT toDateTime(?), 'api', 'span', 1, "
      "'s1', '', 'browser', 'curl/8.4.0', 't1'",
      {kStart.unix_sec}));
  std::vector<features::Event> evs;
  std::vector<std::string> logged = LoggedBy([&] { evs = Load(); });
  // An absent column is an accepted table layout and not an error, so nothing is logged.
  EXPECT_THAT(logged, testing::IsEmpty());
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].Service, "api");
  EXPECT_EQ(evs[0].TraceID, "");
  EXPECT_EQ(evs[0].UAClass, "");
  EXPECT_EQ(evs[0].ClientIP, "");
}

TEST_F(LoadTest, FailingSpanQueryLeavesTheEventsWithoutTraceContext) {
  // is_error as UInt16 filters the main statement fine but cannot be read
  // into the span's unsigned 8-bit value.
  std::string ddl = TableDDL();
  const std::string col = "is_error UInt8";
  ASSERT_NE(ddl.find(col), std::string::npos);
  ddl.replace(ddl.find(col), col.size(), "is_error UInt16");
  CreateTable(ddl);
  // This span has a public address of its own, so the empty ClientIP below can only come from the
  // failed span query.
  chtest::EventRow own = Span(10, "api", "a", "", "8.8.8.8", 1, 500);
  own.user_agent = "curl/8.4.0";
  chtest::EventRow child = Span(10, "db", "b", "a", "10.0.0.1", 1, 500);
  Insert({own, child});

  std::vector<features::Event> evs;
  std::vector<std::string> logged = LoggedBy([&] { evs = Load(); });
  // The failure is reported once for the whole load, not once per event, and the load itself still
  // succeeds.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], StartsWith("alerts: trace resolution skipped: "));
  EXPECT_THAT(logged[0], HasSubstr("is_error"));
  ASSERT_EQ(evs.size(), 2u);
  for (const features::Event& e : evs) {
    EXPECT_EQ(e.ClientIP, "");
    EXPECT_FALSE(e.IsDuplicate);
    EXPECT_FALSE(e.IsRootCause);
    EXPECT_FALSE(e.HasUpstream);
    // The trace id comes from the main statement, so it survives the failure.
    EXPECT_EQ(e.TraceID, "t1");
  }
  // The user-agent class does not depend on the spans either: "api" has a user agent and gets its
  // class, "db" has none and stays empty.
  for (const features::Event& e : evs) EXPECT_EQ(e.UAClass, e.Service == "api" ? "library" : "");
}

TEST_F(LoadTest, StoreErrorsComeBackUnchanged) {
  // No table: the main statement is refused with the server's text.
  auto evs = alerts::LoadErrorEvents(Ctx(), conn(), db(), kStart, kEnd);
  ASSERT_FALSE(evs);
  EXPECT_THAT(evs.error().text, HasSubstr("normalized_events"));
  // Code 60 is ClickHouse's error for an unknown table.
  EXPECT_THAT(evs.error().text, HasSubstr("Code: 60"));

  // A column that cannot be read into its target.
  std::string ddl = TableDDL();
  const std::string col = "status_code UInt16";
  ddl.replace(ddl.find(col), col.size(), "status_code UInt64");
  CreateTable(ddl);
  Insert({Row(1), Row(2)});
  evs = alerts::LoadErrorEvents(Ctx(), conn(), db(), kStart, kEnd);
  ASSERT_FALSE(evs);
  EXPECT_THAT(evs.error().text, HasSubstr("status_code"));

  // An expired context.
  evs = alerts::LoadErrorEvents(util::Context::WithTimeout(0), conn(), db(), kStart, kEnd);
  // A zero timeout has already run out when the load starts, so the deadline text comes back and
  // not a message from the server.
  ASSERT_FALSE(evs);
  EXPECT_EQ(evs.error().text, "context deadline exceeded");
}

TEST_F(LoadTest, DatabaseNameStaysAName) {
  auto admin = chtest::Connect(addr());
  ASSERT_TRUE(admin);
  const std::string canary = db() + "_canary";
  // The backtick would close a quoted identifier early and leave the rest of the name as SQL. If
  // that SQL ran, the canary database would be gone.
  const std::string hostile = db() + "`; DROP DATABASE " + canary + "; --";
  ASSERT_TRUE(chtest::CreateDatabase(**admin, canary));
  ASSERT_TRUE(chtest::CreateDatabase(**admin, hostile));
  auto conn = chtest::Connect(addr(), hostile);
  ASSERT_TRUE(conn) << conn.error().text;
  ASSERT_TRUE((*conn)->Exec(Ctx(), TableDDL()));
  // The row carries a trace and a span id, so the span statement also runs with this database name
  // and not just the main one.
  chtest::EventRow r = Span(5, "api", "a", "", "8.8.8.8", 1, 500);
  ASSERT_TRUE(chtest::InsertEvents(addr(), hostile, {r}));

  auto evs = alerts::LoadErrorEvents(Ctx(), **conn, hostile, kStart, kEnd);
  ASSERT_TRUE(evs) << evs.error().text;
  ASSERT_EQ(evs->size(), 1u);
  EXPECT_EQ((*evs)[0].ClientIP, "8.8.8.8");  // the span statement ran too
  EXPECT_EQ(alerts::DataSince(Ctx(), **conn, hostile), At(5));

  // The canary is counted through the admin connection after both loader calls; exactly one means
  // that no part of the name was executed.
  uint64_t canaries = 0;
  ASSERT_TRUE((*admin)->QueryRow(Ctx(), "SELECT count() FROM system.databases WHERE name = ?",
                                 {canary}, &canaries));
  EXPECT_EQ(canaries, 1u);
  EXPECT_TRUE(chtest::DropDatabase(**admin, hostile));
  EXPECT_TRUE(chtest::DropDatabase(**admin, canary));
}

TEST_F(LoadTest, FullBatchIsLoggedWithItsLastTime) {
  CreateTable();
  // 2,000,001 distinct error rows, a thousand per second, generated on the
  // server.
  ASSERT_TRUE(conn().Exec(
      Ctx(),
      "INSERT INTO normalized_events (timestamp, service, kind, is_error, span_id) "
      "SELECT toDateTime(?) + intDiv(number, 1000), 'api', 'span', 1, toString(number) FROM "
      "system.numbers "
      "LIMIT 2000001",
      {kStart.unix_sec}));
  std::vector<features::Event> evs;
  std::vector<std::string> logged =
      LoggedBy([&] { evs = Load(kStart, util::Add(kStart, 24 * util::kHour)); });
  // Numbers 0 to 1,999,999 fill seconds 0 to 1999, and number 2,000,000 falls in second 2000. The
  // limit cuts off just that last row, so the final event is at 1999 s, which is 33 min 19 s after
  // 10:00:00. The distinct span ids keep FINAL from merging rows.
  ASSERT_EQ(evs.size(), 2000000u);
  EXPECT_EQ(evs.back().Timestamp, At(1999));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0],
            "alerts: event limit reached (2000000 rows): events after 2024-05-01T10:33:19Z were "
            "not loaded");
}

TEST_F(LoadTest, DataSince) {
  CreateTable();
  std::vector<std::string> logged;
  // The minimum over no rows is the epoch in ClickHouse; DataSince has to turn it into the zero
  // time, not report data since 1970.
  logged = LoggedBy([&] { EXPECT_TRUE(alerts::DataSince(Ctx(), conn(), db()).IsZero()); });
  EXPECT_THAT(logged, testing::IsEmpty());  // an empty table reads as 1970

  chtest::EventRow late = Row(0);
  late.is_error = 0;  // every row counts
  chtest::EventRow y1999 = late;
  y1999.timestamp = util::ParseRFC3339("1999-12-31T23:59:59Z").value();
  // The minimum is the 1999 row although a 2024 row is present. A time before 2000 is not accepted
  // as a start of data, so the result is zero.
  Insert({late, y1999});
  EXPECT_TRUE(alerts::DataSince(Ctx(), conn(), db()).IsZero());

  // The table is made anew because the 1999 row would otherwise stay the minimum.
  ASSERT_TRUE(conn().Exec(Ctx(), "DROP TABLE normalized_events"));
  CreateTable();
  chtest::EventRow y2000 = late;
  y2000.timestamp = util::ParseRFC3339("2000-01-01T00:00:00Z").value();
  Insert({late, y2000});
  // The first instant of 2000 is accepted, so the bound is inclusive.
  EXPECT_EQ(alerts::DataSince(Ctx(), conn(), db()), y2000.timestamp);
}

TEST_F(LoadTest, DataSinceLogsAnErrorAndTurnsTheGuardOff) {
  util::Time t;
  // No table was created, so the query fails. The result is the same zero time as for an empty
  // table; only the log line tells the two apart.
  std::vector<std::string> logged = LoggedBy([&] { t = alerts::DataSince(Ctx(), conn(), db()); });
  EXPECT_TRUE(t.IsZero());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], StartsWith("alerts: warm-up guard disabled: "));
  EXPECT_THAT(logged[0], HasSubstr("normalized_events"));
}

}  // namespace
