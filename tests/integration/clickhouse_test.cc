// The ClickHouse client against a real server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clickhouse/client.h"
#include "integration/ch_testing.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the ClickHouse client end to end and checks the rows, the error texts and whether the
// connection outlives each kind of failure. Fixture tests use the connection and fresh database
// that SetUp prepares, while the connect and server-death tests open their own. Calls made here
// run under a context from Ctx(), 60 seconds unless a test passes another limit. Query hands back
// a stream: Next() moves through it, Scan() reads the current row, and Err() must be asked
// afterwards, since Next() returns false both at the end and on failure.
util::Context Ctx(util::Duration d = 60 * util::kSecond) { return util::Context::WithTimeout(d); }

// Each test gets its own database, so plain table names such as x and t cannot collide between
// tests.
class ClickHouseClient : public chtest::ServerTest {};

TEST_F(ClickHouseClient, HandshakeReportsTheServer) {
  const clickhouse::ServerInfo& info = conn().server();
  EXPECT_EQ(info.name, "ClickHouse");
  EXPECT_GT(info.revision, 54000u);
  std::string version;
  ASSERT_TRUE(conn().QueryRow(Ctx(), "SELECT version()", {}, &version));
  // Only the prefix is compared, because version() may carry a further build number after the
  // patch number.
  EXPECT_THAT(version, StartsWith(std::to_string(info.major) + "." + std::to_string(info.minor) +
                                  "." + std::to_string(info.patch)));
  EXPECT_TRUE(conn().connected());
}

TEST_F(ClickHouseClient, WrongPasswordReturnsTheServersText) {
  auto c = clickhouse::Open(Ctx(), {addr(), "default", "default", "not-the-password"});
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().text, StartsWith("Code: "));
  EXPECT_THAT(c.error().text, HasSubstr("assword"));  // "Wrong password", "password is incorrect"
}

// A plain TEST without the fixture, so it runs even when no ClickHouse server is configured.
TEST(ClickHouseClientConnect, RefusedPortIsAnError) {
  // A port that was just free: bind, read the port, close.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Zeroing the struct leaves sin_port at 0, which asks the kernel to pick a free port;
  // getsockname then reads back the one it chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t len = sizeof(a);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(fd);
  std::string addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  auto c = clickhouse::Open(Ctx(), {addr, "default", "default", ""});
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().text, HasSubstr("Connection refused"));
  EXPECT_THAT(c.error().text, HasSubstr(addr));
}

TEST(ClickHouseClientConnect, BadAddressIsAnError) {
  // The address has no colon and port, so the error must be about its form; like the refused port,
  // this needs no server.
  auto c = clickhouse::Open(Ctx(), {"127.0.0.1", "default", "default", ""});
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().text, HasSubstr("missing port"));
}

TEST_F(ClickHouseClient, StringParametersStayData) {
  std::string all_bytes;
  // The counter is an int because a char could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) all_bytes.push_back(char(b));
  // Each string must come back byte for byte. The one with a NUL inside passes its length, 3 + 1 +
  // 6 = 10, since building it from the bare literal would stop at the NUL and test only "nul".
  const std::vector<std::string> cases = {
      "plain",
      "",
      "O'Brien",
      "''",
      "back\\slash",
      "ends with a backslash\\",
      "\\'",
      "'; DROP TABLE x; --",
      "?",
      "'?' ? \"?\" `?`",
      "tab\tnewline\ncr\r",
      std::string("nul\0inside", 10),
      "h\xC3\xA9llo \xE2\x9C\x93",
      "invalid \xFF\xFE utf-8",
      all_bytes,
  };
  for (const std::string& s : cases) {
    std::string got;
    auto st = conn().QueryRow(Ctx(), "SELECT ?", {s}, &got);
    ASSERT_TRUE(st) << st.error().text;
    EXPECT_EQ(got, s);
  }
  // The statement still has its table after the injection attempt.
  ASSERT_TRUE(conn().Exec(Ctx(), "CREATE TABLE x (s String) ENGINE = Memory"));
  // The table has the very name that the parameter tries to drop, so if the text ran as SQL, the
  // SELECT that follows would fail. INSERT ... SELECT lets the server build the row, with no data
  // block to come from the client.
  ASSERT_TRUE(conn().Exec(Ctx(), "INSERT INTO x SELECT ?", {"'; DROP TABLE x; --"}));
  std::string stored;
  ASSERT_TRUE(conn().QueryRow(Ctx(), "SELECT s FROM x", {}, &stored));
  EXPECT_EQ(stored, "'; DROP TABLE x; --");
}

TEST_F(ClickHouseClient, PlaceholdersOnlyOutsideLiteralsAndComments) {
  std::string a, b, c;
  // Of the seven question marks only two are placeholders; the others sit in a literal, a quoted
  // alias, both comment styles and a literal with an escaped quote. The \n ends the -- comment, so
  // concat is still part of the query. In SQL the last literal is '\'?', whose value is a quote
  // and a question mark, so c becomes y'?. A scanner that took the escaped quote for the end of
  // the literal would count a third placeholder.
  auto st = conn().QueryRow(Ctx(), "SELECT '?' AS `col?`, ? /* ? */, -- ?\n concat(?, '\\'?')",
                            {"x", "y"}, &a, &b, &c);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(a, "?");
  EXPECT_EQ(b, "x");
  EXPECT_EQ(c, "y'?");

  // A wrong parameter count must fail in Query in both directions, with too few as well as with
  // too many.
  auto few = conn().Query(Ctx(), "SELECT ?, ?", {"only one"});
  ASSERT_FALSE(few);
  EXPECT_THAT(few.error().text, HasSubstr("2 placeholders but 1 parameters"));
  auto many = conn().Query(Ctx(), "SELECT 1", {"extra"});
  ASSERT_FALSE(many);
  EXPECT_THAT(many.error().text, HasSubstr("0 placeholders but 1 parameters"));
}

TEST_F(ClickHouseClient, IntegerParameters) {
  uint64_t big = 0, small = 0;
  uint8_t neg = 0;
  // The first value is the largest uint64_t and would be spoiled by a trip through a signed type.
  // Adding 1 to 41 on the server shows that the parameter arrives as a number, and the comparison
  // yields 1 only if the minus sign survives.
  auto st = conn().QueryRow(Ctx(), "SELECT toUInt64(?), toUInt64(? + 1), ? = -5",
                            {uint64_t(18446744073709551615u), 41, -5}, &big, &small, &neg);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(big, 18446744073709551615u);
  EXPECT_EQ(small, 42u);
  EXPECT_EQ(neg, 1);
}

TEST_F(ClickHouseClient, QuotedIdentifiers) {
  // Holds a backtick and a backslash, the characters that can end or alter a backquoted
  // identifier.
  const std::string table = "we`ird\\name";
  const std::string t = clickhouse::QuoteIdentifier(table);
  ASSERT_TRUE(conn().Exec(Ctx(), "CREATE TABLE " + t + " (n UInt64) ENGINE = Memory"));
  ASSERT_TRUE(conn().Exec(Ctx(), "INSERT INTO " + t + " SELECT number FROM numbers(5)"));
  uint64_t n = 0;
  // Here the raw name goes in as a string parameter, so a match proves that the quoted identifier
  // was read by the server as exactly the same bytes.
  ASSERT_TRUE(conn().QueryRow(Ctx(),
                              "SELECT count() FROM system.tables WHERE database = ? AND name = ?",
                              {db(), table}, &n));
  EXPECT_EQ(n, 1u);
  // Numbers 0 to 4 add up to 10; n is reused and must be overwritten from its earlier 1.
  ASSERT_TRUE(conn().QueryRow(Ctx(), "SELECT sum(n) FROM " + t, {}, &n));
  EXPECT_EQ(n, 10u);
}

TEST_F(ClickHouseClient, StreamsAMillionRowsOverManyBlocks) {
  constexpr uint64_t kRows = 1500000;
  auto rows = conn().Query(Ctx(), "SELECT number, toString(number) FROM numbers(?)", {kRows});
  ASSERT_TRUE(rows) << rows.error().text;
  uint64_t count = 0, sum = 0;
  bool texts_match = true;
  uint64_t n;
  std::string_view text;
  while ((*rows)->Next()) {
    ASSERT_TRUE((*rows)->Scan(&n, &text));
    // A uint64_t has at most 20 digits, so 24 bytes suffice; to_chars writes no terminator, hence
    // the explicit length in the comparison.
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof(buf), n).ptr;
    // Mismatches are gathered in a flag, so a decoding fault gives one failure instead of up to
    // 1.5 million.
    texts_match = texts_match && text == std::string_view(buf, end - buf);
    sum += n;
    ++count;
  }
  ASSERT_TRUE((*rows)->Err()) << (*rows)->Err().error().text;
  EXPECT_EQ(count, kRows);
  // The sum of 0 to kRows - 1. It catches a row lost while another is repeated, which the count
  // alone would miss; the product is about 2.2e12 and fits in 64 bits.
  EXPECT_EQ(sum, kRows * (kRows - 1) / 2);
  EXPECT_TRUE(texts_match);
  (*rows)->Close();
  EXPECT_TRUE(conn().connected());
}

TEST_F(ClickHouseClient, TextColumnTypes) {
  // The subquery yields v0, v1 and v2. Row 1 is NULL in the three nullable columns, so each of
  // them has a NULL between two real values.
  auto rows = conn().Query(
      Ctx(),
      "SELECT 'abc' AS s, toFixedString('ab', 4) AS fs, toLowCardinality(c) AS lc,"
      " if(number = 1, NULL, c) AS ns, toLowCardinality(if(number = 1, NULL, c)) AS lcn,"
      " if(number = 1, NULL, toFixedString(c, 3)) AS nfs"
      " FROM (SELECT number, concat('v', toString(number)) AS c FROM numbers(3))");
  ASSERT_TRUE(rows) << rows.error().text;
  const auto& cols = (*rows)->columns();
  ASSERT_EQ(cols.size(), 6u);
  EXPECT_EQ(cols[1].type, "FixedString(4)");
  EXPECT_EQ(cols[2].type, "LowCardinality(String)");
  EXPECT_EQ(cols[3].type, "Nullable(String)");
  EXPECT_EQ(cols[4].type, "LowCardinality(Nullable(String))");
  EXPECT_EQ(cols[5].type, "Nullable(FixedString(3))");
  std::vector<std::vector<std::string>> got;
  // These targets live across rows, so a NULL in row 1 has to clear the v0 left by row 0 rather
  // than leave the target untouched.
  std::string s, fs, lc, ns, lcn;
  std::string_view nfs;
  while ((*rows)->Next()) {
    auto st = (*rows)->Scan(&s, &fs, &lc, &ns, &lcn, &nfs);
    ASSERT_TRUE(st) << st.error().text;
    got.push_back({s, fs, lc, ns, lcn, std::string(nfs)});
  }
  ASSERT_TRUE((*rows)->Err()) << (*rows)->Err().error().text;
  const std::string fixed("ab\0\0", 4);  // FixedString keeps its padding
  std::vector<std::vector<std::string>> want = {
      {"abc", fixed, "v0", "v0", "v0", std::string("v0\0", 3)},
      {"abc", fixed, "v1", "", "", ""},  // NULL reads as empty
      {"abc", fixed, "v2", "v2", "v2", std::string("v2\0", 3)},
  };
  EXPECT_EQ(got, want);
}

TEST_F(ClickHouseClient, IntegerColumnsWidenIntoTargets) {
  uint8_t u8 = 0;
  uint16_t a16 = 0, b16 = 0;
  uint64_t a64 = 0, b64 = 0, c64 = 0, d64 = 0;
  // Seven columns go into targets of the same or greater width. The values have their top bit set
  // except for the 7, so sign extension would show: 200 read as a signed byte is -56, which would
  // become a huge uint64_t.
  auto st =
      conn().QueryRow(Ctx(),
                      "SELECT toUInt8(255), toUInt8(7), toUInt16(65535), toUInt8(200),"
                      " toUInt16(40000), toUInt32(4000000000), toUInt64(18446744073709551615)",
                      {}, &u8, &a16, &b16, &a64, &b64, &c64, &d64);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(u8, 255);
  EXPECT_EQ(a16, 7);
  EXPECT_EQ(b16, 65535);
  EXPECT_EQ(a64, 200u);
  EXPECT_EQ(b64, 40000u);
  EXPECT_EQ(c64, 4000000000u);
  EXPECT_EQ(d64, 18446744073709551615u);
}

TEST_F(ClickHouseClient, DateTimeColumnsReadAsUTCInstants) {
  util::Time plain, zoned;
  // Both columns hold the same instant. The time zone in the second type only affects how the
  // server prints it, so it must change neither the seconds nor the offset.
  auto st = conn().QueryRow(Ctx(),
                            "SELECT toDateTime(1714557600), toDateTime(1714557600, 'Asia/Kolkata')",
                            {}, &plain, &zoned);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(plain, (util::Time{1714557600, 0, 0}));
  EXPECT_EQ(zoned, (util::Time{1714557600, 0, 0}));
  EXPECT_EQ(zoned.offset_sec, 0);
}

TEST_F(ClickHouseClient, DateTime64OnServersThatHaveIt) {
  if (conn().server().major < 20) {
    GTEST_SKIP() << "server " << conn().server().major << "." << conn().server().minor
                 << " has no DateTime64; the decoder tests cover it";
  }
  util::Time t, z;
  auto st = conn().QueryRow(Ctx(),
                            "SELECT toDateTime64('2024-05-01 10:00:00.123456789', 9, 'UTC'),"
                            " toDateTime64('1969-12-31 23:59:59.5', 1, 'Europe/Berlin')",
                            {}, &t, &z);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(t, (util::Time{1714557600, 123456789, 0}));
  // Berlin was one hour ahead of UTC, so the instant is 3600.5 seconds before the epoch. Seconds
  // round down and the fraction stays positive: -3601 plus 500000000 nanoseconds.
  EXPECT_EQ(z, (util::Time{-3600 - 1, 500000000, 0}));
}

TEST_F(ClickHouseClient, UnreadableColumnNamesColumnAndType) {
  struct Case {
    std::string expr, type;
    int target;  // 0 uint8_t, 1 uint16_t, 2 uint64_t, 3 std::string, 4 util::Time
  };
  // The column type decides, not the value: toUInt16(1) would fit in a uint8_t and is still
  // refused, as is a Nullable(UInt8) that holds no NULL.
  const std::vector<Case> cases = {
      {"toInt32(1)", "Int32", 2},
      {"toUInt16(1)", "UInt16", 0},
      {"toUInt64(1)", "UInt64", 1},
      {"toUInt32(1)", "UInt32", 1},
      {"'text'", "String", 2},
      {"toUInt8(1)", "UInt8", 4},
      {"toDateTime(0)", "DateTime", 3},
      {"toFloat64(1.5)", "Float64", 3},
      {"toNullable(toUInt8(1))", "Nullable(UInt8)", 0},
      {"toDate('2024-01-01')", "Date", 4},
      {"['a']", "Array(String)", 3},
  };
  for (const Case& c : cases) {
    // Query and Next must succeed for these types; only Scan may refuse. Each stream is left
    // before its end, and the next turn's query must still work.
    auto rows = conn().Query(Ctx(), "SELECT " + c.expr + " AS col_x");
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_TRUE((*rows)->Next()) << c.expr;
    uint8_t u8;
    uint16_t u16;
    uint64_t u64;
    std::string s;
    util::Time t;
    // Picks the target by its static type. The variables above need no initial value because every
    // Scan here has to fail and they are never read.
    util::Status st = c.target == 0   ? (*rows)->Scan(&u8)
                      : c.target == 1 ? (*rows)->Scan(&u16)
                      : c.target == 2 ? (*rows)->Scan(&u64)
                      : c.target == 3 ? (*rows)->Scan(&s)
                                      : (*rows)->Scan(&t);
    ASSERT_FALSE(st) << c.expr;
    // The space after the type closes the match, so a longer type name that merely begins the same
    // way does not pass.
    EXPECT_THAT(st.error().text, HasSubstr("column col_x of type " + c.type + " ")) << c.expr;
  }
  // Scanning the wrong number of targets is an error too.
  auto rows = conn().Query(Ctx(), "SELECT 1, 2");
  ASSERT_TRUE(rows);
  ASSERT_TRUE((*rows)->Next());
  uint64_t one;
  auto st = (*rows)->Scan(&one);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text, HasSubstr("1 targets for 2 columns"));
}

TEST_F(ClickHouseClient, ServerExceptionInTheMiddleOfAStream) {
  auto rows =
      conn().Query(Ctx(), "SELECT number FROM numbers(1000000) WHERE throwIf(number = 300000) = 0");
  ASSERT_TRUE(rows) << rows.error().text;
  uint64_t count = 0, n;
  while ((*rows)->Next()) {
    ASSERT_TRUE((*rows)->Scan(&n));
    ++count;
  }
  auto err = (*rows)->Err();
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().text, StartsWith("Code: 395."));
  EXPECT_THAT(err.error().text, HasSubstr("throwIf"));
  EXPECT_GT(count, 0u);
  // Rows 0 to 299999 come before the failing one, so 300000 is the upper limit. How many arrive
  // depends on the blocks already sent when the server fails.
  EXPECT_LE(count, 300000u);
  // The server ended the query cleanly: the connection serves the next one.
  EXPECT_TRUE(conn().connected());
  uint64_t one = 0;
  ASSERT_TRUE(conn().QueryRow(Ctx(), "SELECT 1", {}, &one));
  EXPECT_EQ(one, 1u);
}

TEST_F(ClickHouseClient, RefusedQueryFailsInQuery) {
  // Errors found before any row is produced must come from Query itself, not from a later Next()
  // or Err().
  auto rows = conn().Query(Ctx(), "SELEKT 1");
  ASSERT_FALSE(rows);
  EXPECT_THAT(rows.error().text, StartsWith("Code: 62."));
  auto missing = conn().Query(Ctx(), "SELECT * FROM no_such_table");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text, HasSubstr("no_such_table"));
  uint64_t one = 0;
  ASSERT_TRUE(conn().QueryRow(Ctx(), "SELECT 1", {}, &one));
  EXPECT_EQ(one, 1u);
}

TEST_F(ClickHouseClient, DeadlineDuringAQueryCancelsAndDrops) {
  // The query sleeps for 3 seconds, ten times the limit, so the deadline passes while the server
  // is still busy.
  util::Context ctx = Ctx(300 * util::kMillisecond);
  util::Status err;
  auto rows = conn().Query(ctx, "SELECT sleep(3)");
  // The deadline may strike while Query waits for the start of the answer or later in Next(), so
  // either place is accepted.
  if (!rows) {
    err = std::unexpected(rows.error());
  } else {
    EXPECT_FALSE((*rows)->Next());
    err = (*rows)->Err();
  }
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text, "context deadline exceeded");
  EXPECT_FALSE(conn().connected());

  // The next query connects again under its own context.
  uint64_t one = 0;
  ASSERT_TRUE(conn().QueryRow(Ctx(), "SELECT 1", {}, &one));
  EXPECT_EQ(one, 1u);
  EXPECT_TRUE(conn().connected());
}

TEST_F(ClickHouseClient, CancelledContextStopsAQuery) {
  util::Context ctx = Ctx();
  // The lambda cancels its own copy of the context, so the test relies on copies sharing their
  // cancelled state.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.Cancel();
  });
  auto rows = conn().Query(ctx, "SELECT sleep(3)");
  // The comma operator makes Next() run before Err() is read; without that call the failure might
  // not have been noticed yet.
  util::Status err = rows ? ((*rows)->Next(), (*rows)->Err()) : std::unexpected(rows.error());
  // Must come before the assertions: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text, "context canceled");
  EXPECT_FALSE(conn().connected());
}

TEST_F(ClickHouseClient, ExpiredContextFailsBeforeSending) {
  auto rows = conn().Query(Ctx(0), "SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text, "context deadline exceeded");
  // Nothing was sent, so the connection is still in step and is kept, unlike after a deadline in
  // the middle of a query.
  EXPECT_TRUE(conn().connected());
}

TEST_F(ClickHouseClient, ClosingAnUnfinishedStreamKeepsTheConnection) {
  auto rows = conn().Query(Ctx(), "SELECT number FROM numbers(100000000)");
  ASSERT_TRUE(rows) << rows.error().text;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE((*rows)->Next());
  (*rows)->Close();
  EXPECT_FALSE((*rows)->Next());
  // Checked before the next query, because a query on a dropped connection opens a new one and
  // would hide the loss.
  EXPECT_TRUE(conn().connected());
  uint64_t one = 0;
  ASSERT_TRUE(conn().QueryRow(Ctx(), "SELECT 1", {}, &one));
  EXPECT_EQ(one, 1u);
}

TEST_F(ClickHouseClient, ALaterQueryEndsAnOpenStream) {
  auto first = conn().Query(Ctx(), "SELECT number FROM numbers(100000000)");
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE((*first)->Next());
  uint64_t n = 0;
  ASSERT_TRUE(conn().QueryRow(Ctx(), "SELECT 7", {}, &n));
  EXPECT_EQ(n, 7u);
  EXPECT_FALSE((*first)->Next());
  // The overtaken stream must report an error; a plain end would make its partial result look
  // complete.
  ASSERT_FALSE((*first)->Err());
  EXPECT_THAT((*first)->Err().error().text, HasSubstr("later query"));
}

TEST_F(ClickHouseClient, EmptyResultsAndMissingRows) {
  auto rows = conn().Query(Ctx(), "SELECT number AS n, 'x' AS s FROM numbers(10) WHERE n > 100");
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ((*rows)->columns().size(), 2u);
  EXPECT_EQ((*rows)->columns()[0].name, "n");
  EXPECT_EQ((*rows)->columns()[0].type, "UInt64");
  EXPECT_FALSE((*rows)->Next());
  // A result without rows is a success for Query, while QueryRow below turns the same situation
  // into an error.
  EXPECT_TRUE((*rows)->Err());
  uint64_t v;
  auto scan = (*rows)->Scan(&v, &v);
  EXPECT_FALSE(scan);

  auto st = conn().QueryRow(Ctx(), "SELECT 1 WHERE 0", {}, &v);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text, HasSubstr("no rows"));
}

TEST_F(ClickHouseClient, OtherServerPacketsAreSkipped) {
  // Totals, extremes, server logs and progress arrive beside the rows.
  auto rows = conn().Query(Ctx(),
                           "SELECT number % 3 AS k, count() AS c FROM numbers(30) GROUP BY k"
                           " WITH TOTALS ORDER BY k"
                           " SETTINGS extremes = 1, send_logs_level = 'trace'");
  ASSERT_TRUE(rows) << rows.error().text;
  std::vector<std::pair<uint64_t, uint64_t>> got;
  // number % 3 has the type UInt8 on the server, so a one-byte target is wide enough; count()
  // needs the full uint64_t.
  uint8_t k;
  uint64_t c;
  while ((*rows)->Next()) {
    ASSERT_TRUE((*rows)->Scan(&k, &c));
    got.emplace_back(k, c);
  }
  ASSERT_TRUE((*rows)->Err()) << (*rows)->Err().error().text;
  // Thirty numbers fall into three groups of ten. A totals or extremes row taken for data would
  // appear here as an extra pair.
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 10}, {1, 10}, {2, 10}}));
}

TEST_F(ClickHouseClient, ExecRunsStatementsAndRefusesRowsItCannotSend) {
  ASSERT_TRUE(conn().Exec(Ctx(), "CREATE TABLE t (n UInt64) ENGINE = Memory"));
  ASSERT_TRUE(conn().Exec(Ctx(), "INSERT INTO t SELECT number FROM numbers(?)", {100}));
  // 1000 lies outside the 0 to 99 already stored, so the maximum shows whether this row got in.
  auto st = conn().Exec(Ctx(), "INSERT INTO t VALUES (1000)");
  uint64_t count = 0, max = 0;
  ASSERT_TRUE(conn().QueryRow(Ctx(), "SELECT count(), max(n) FROM t", {}, &count, &max));
  if (st) {
    // Servers that take the rows written in the statement insert them.
    EXPECT_EQ(count, 101u);
    EXPECT_EQ(max, 1000u);
  } else {
    EXPECT_THAT(st.error().text, HasSubstr("nothing was inserted"));
    // A refused insert has to leave the table as it was.
    EXPECT_EQ(count, 100u);
  }
}

TEST_F(ClickHouseClient, EventTableHelpersAndEarliestTime) {
  ASSERT_TRUE(chtest::CreateEventsTable(addr(), db()));
  util::Time earliest;
  auto st = conn().QueryRow(Ctx(), "SELECT min(timestamp) FROM normalized_events", {}, &earliest);
  ASSERT_TRUE(st) << st.error().text;
  EXPECT_EQ(earliest.unix_sec, 0);  // an empty table's minimum

  chtest::EventRow a, b;
  a.timestamp = util::Time{1714557600, 0, 0};
  a.service = "api";
  a.is_error = 1;
  a.status_code = 503;
  // Tab, newline and backslash have meaning in TabSeparated; without the escaping in
  // AppendTSVField the tab would shift the later columns and the newline would split the row.
  a.message_normalized = "tab\there, newline\nthere, back\\slash";
  b = a;
  // Ten minutes earlier than a but inserted after it, so the minimum cannot simply be the first
  // row.
  b.timestamp = util::Time{1714557000, 0, 0};
  b.service = "web";
  ASSERT_TRUE(chtest::InsertEvents(addr(), db(), {a, b}));

  ASSERT_TRUE(
      conn().QueryRow(Ctx(), "SELECT min(timestamp) FROM normalized_events", {}, &earliest));
  EXPECT_EQ(earliest, b.timestamp);
  std::string message;
  uint16_t status = 0;
  // b is a copy of a with the same message and status, so the filter on service is what makes this
  // a single row.
  ASSERT_TRUE(conn().QueryRow(Ctx(),
                              "SELECT message_normalized, status_code FROM normalized_events"
                              " WHERE service = ?",
                              {"api"}, &message, &status));
  EXPECT_EQ(message, a.message_normalized);
  EXPECT_EQ(status, 503);
}

// Runs scripts/clickhouse with the given action; returns its standard output.
std::string RunScript(const std::string& action, const std::string& dir) {
  // dir is wrapped in single quotes for the shell and must not contain one itself.
  std::string cmd = chtest::RepoPath("scripts/clickhouse") + " " + action + " '" + dir + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  // An empty result fails the caller's check of the output prefix, so a script that could not be
  // run is reported there.
  if (!p) return "";
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(ClickHouseClientServerDeath, KilledServerMidStreamIsAnErrorNotAHang) {
  // Only the skip rule is wanted here. The test kills its server, so it starts a private one
  // instead of using the shared address.
  CHTEST_REQUIRE_SERVER(unused);
  std::string dir = std::filesystem::temp_directory_path() / chtest::UniqueDatabaseName("chkill");
  std::filesystem::create_directories(dir);
  std::string out = RunScript("start", dir);
  const std::string prefix = "export VELDER_CLICKHOUSE_ADDR=";
  ASSERT_THAT(out, StartsWith(prefix)) << "scripts/clickhouse start failed";
  std::string addr = out.substr(prefix.size());
  while (!addr.empty() && (addr.back() == '\n' || addr.back() == ' ')) addr.pop_back();

  auto conn = chtest::Connect(addr);
  ASSERT_TRUE(conn) << conn.error().text;
  util::Context ctx = Ctx();
  // A billion rows cannot all have been received by the time of the kill, so the stream is certain
  // to be cut short.
  auto rows = (*conn)->Query(ctx, "SELECT number, toString(number) FROM numbers(1000000000)");
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_TRUE((*rows)->Next());

  pid_t pid = 0;
  std::ifstream(dir + "/pid") >> pid;
  // pid stays 0 if the file cannot be read, and kill(0, ...) would signal the test's own process
  // group.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);

  // Rows that were received before the kill may still be delivered, so the count is not checked;
  // the loop only has to end.
  uint64_t read = 0;
  while ((*rows)->Next()) ++read;
  auto err = (*rows)->Err();
  // Cleanup comes before the assertions on err, so a failure there does not leave the directory
  // behind.
  RunScript("stop", dir);
  std::filesystem::remove_all(dir);

  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().text, StartsWith("clickhouse: "));
  // A killed peer shows up as an orderly close or as a reset, depending on what was in flight, so
  // both texts are accepted.
  EXPECT_THAT(err.error().text, ::testing::AnyOf(HasSubstr("connection closed by the server"),
                                                 HasSubstr("reset by peer")));
  EXPECT_FALSE(ctx.Done());  // it was the peer that ended the stream, not the deadline
  EXPECT_FALSE((*conn)->connected());
}

}  // namespace
