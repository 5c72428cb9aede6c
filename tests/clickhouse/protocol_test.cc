// The client against a scripted server on loopback that speaks the native
// protocol as documented, at revisions the test server (18.16, revision
// 54412) does not have: the gated fields of the handshake and the query,
// ProfileEvents, DateTime64 and LowCardinality columns, cancellation.
#include "clickhouse/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clickhouse/bytes.h"
#include "clickhouse/client.h"
#include "clickhouse/wire.h"

namespace clickhouse {
namespace {

using chbytes::Bytes;
using chbytes::Col;
using internal::Reader;
using ::testing::HasSubstr;

// Blocking reads from the accepted connection.
class FdSource : public internal::Source {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  // One recv per call, so a read may return fewer than n bytes, and 0 once the client has closed
  // its end. A receive timeout also comes back from recv as -1 and so becomes the failure here.
  util::Result<size_t> Read(char* buf, size_t n) override {
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r < 0) return util::Fail("recv failed");
    return size_t(r);
  }

 private:
  int fd_;
};

// A server that accepts one connection and runs `script` on it in a thread.
// Script failures are recorded with ADD_FAILURE from the thread.
class ScriptedServer {
 public:
  // Binds and listens before the thread starts, so addr() is final when the constructor returns
  // and a client may connect before accept runs.
  explicit ScriptedServer(std::function<void(int fd, Reader& r)> script) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves sin_port at 0, which makes bind pick a free port; getsockname
    // below reads back the one chosen.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listen_fd_, 1);
    socklen_t len = sizeof(a);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    addr_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // The script is copied, since the parameter is gone once the constructor returns. What it
    // captures by reference must outlive the thread, so tests declare such locals before the
    // server.
    thread_ = std::thread([this, script] {
      // One accept and no loop: a second connection would find nobody to serve it, so two queries
      // that succeed in one test shared a connection.
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      timeval tv{10, 0};  // a broken test fails instead of hanging
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
      FdSource src(fd);
      Reader r(&src, 4096);
      script(fd, r);
      ::close(fd);
    });
  }
  // Blocks until the script has returned. The join comes before the close because the thread may
  // still be using listen_fd_; after it the test can read what the script wrote.
  ~ScriptedServer() {
    thread_.join();
    ::close(listen_fd_);
  }
  const std::string& addr() const { return addr_; }

 private:
  int listen_fd_;
  std::string addr_;
  std::thread thread_;
};

// MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would end
// the whole test process. A failed ASSERT leaves only this function; the script that called it
// goes on.
void Send(int fd, const Bytes& b) {
  ASSERT_EQ(::send(fd, b.b.data(), b.b.size(), MSG_NOSIGNAL), ssize_t(b.b.size()));
}

// Reads the client's Hello and answers as a server of `revision` would to a
// client announcing 54453: the optional fields follow the lower revision.
void Handshake(int fd, Reader& r, uint64_t revision) {
  uint64_t type, major, minor, client_rev;
  std::string name, db, user, password;
  ASSERT_TRUE(r.VarUInt(&type) && r.String(&name) && r.VarUInt(&major) && r.VarUInt(&minor) &&
              r.VarUInt(&client_rev) && r.String(&db) && r.String(&user) && r.String(&password));
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(name, "velder");
  EXPECT_EQ(client_rev, 54453u);
  EXPECT_EQ(db, "events");
  EXPECT_EQ(user, "reader");
  EXPECT_EQ(password, "pw");
  // Server 54485 gives 54453 and server 54412 gives 54412. The reply still announces the server's
  // own revision, so the client has to work out the same minimum for itself.
  uint64_t rev = std::min(revision, client_rev);
  Bytes hello;
  hello.V(0).S("ClickHouse").V(24).V(8).V(revision);
  if (rev >= 54058) hello.S("Europe/Berlin");
  if (rev >= 54372) hello.S("display");
  if (rev >= 54401) hello.V(3);
  Send(fd, hello);
}

// Reads a Query packet and the empty Data packet after it, field by field
// at the negotiated revision, and returns the statement.
std::string ReadQuery(Reader& r, uint64_t rev) {
  // EXPECT is used because ASSERT cannot return from a function with a result; a mismatch is
  // recorded and reading goes on. With rev 54412 the gates at 54032, 54060 and 54401 are open and
  // the others closed; with 54453 all are open.
  uint64_t type, v;
  std::string s;
  uint8_t b;
  EXPECT_TRUE(r.VarUInt(&type) && type == 1);
  EXPECT_TRUE(r.String(&s));  // query id
  if (rev >= 54032) {
    EXPECT_TRUE(r.U8(&b) && b == 1);  // initial query
    // The three reads share s, so only the last string, the address, is compared. The three client
    // strings below work the same way.
    EXPECT_TRUE(r.String(&s) && r.String(&s) && r.String(&s));
    EXPECT_EQ(s, "0.0.0.0:0");
    int64_t start;
    if (rev >= 54449) {
      EXPECT_TRUE(r.Fixed(&start));
    }
    EXPECT_TRUE(r.U8(&b) && b == 1);  // TCP
    EXPECT_TRUE(r.String(&s) && r.String(&s) && r.String(&s));
    EXPECT_EQ(s, "velder");
    EXPECT_TRUE(r.VarUInt(&v) && r.VarUInt(&v) && r.VarUInt(&v));
    EXPECT_EQ(v, 54453u);  // the client's own revision
    if (rev >= 54060) {
      EXPECT_TRUE(r.String(&s));
    }
    if (rev >= 54448) {
      EXPECT_TRUE(r.VarUInt(&v));
    }
    if (rev >= 54401) {
      EXPECT_TRUE(r.VarUInt(&v));
    }
    if (rev >= 54442) {  // no trace context
      EXPECT_TRUE(r.U8(&b) && b == 0);
    }
    if (rev >= 54453) {
      EXPECT_TRUE(r.VarUInt(&v) && r.VarUInt(&v) && r.VarUInt(&v));
    }
  }
  EXPECT_TRUE(r.String(&s) && s.empty());  // no settings
  if (rev >= 54441) {
    EXPECT_TRUE(r.String(&s) && s.empty());
  }
  EXPECT_TRUE(r.VarUInt(&v) && v == 2);  // complete
  EXPECT_TRUE(r.VarUInt(&v) && v == 0);  // no compression
  std::string sql;
  EXPECT_TRUE(r.String(&sql));
  int32_t bucket;
  EXPECT_TRUE(r.VarUInt(&type) && type == 2);
  EXPECT_TRUE(r.String(&s) && s.empty());
  // Block info as chbytes::Block writes it: 1 and a byte, 2 and an int32, then 0 as the end mark.
  // The byte and the int32 are consumed unchecked.
  EXPECT_TRUE(r.VarUInt(&v) && v == 1 && r.U8(&b) && r.VarUInt(&v) && v == 2 && r.Fixed(&bucket) &&
              r.VarUInt(&v) && v == 0);
  EXPECT_TRUE(r.VarUInt(&v) && v == 0 && r.VarUInt(&v) && v == 0);
  return sql;
}

// Three counters, and two more from 54420. On a 54412 connection the extra zeros would be read as
// the start of the next packet.
Bytes Progress(uint64_t rev) {
  Bytes p;
  p.V(3).V(100).V(2000).V(100);
  if (rev >= 54420) p.V(0).V(0);
  return p;
}

Options Opts(const std::string& addr) { return {addr, "events", "reader", "pw"}; }

util::Context Ctx() { return util::Context::WithTimeout(20 * util::kSecond); }

class Revisions : public ::testing::TestWithParam<uint64_t> {};

// The script puts the first answer into one Send, so the client meets packets of different kinds
// back to back and must pick out the two rows meant for the caller.
TEST_P(Revisions, StreamsATypedResultAmidOtherPackets) {
  const uint64_t server_rev = GetParam();
  const uint64_t rev = std::min<uint64_t>(server_rev, 54453);
  ScriptedServer server([&](int fd, Reader& r) {
    Handshake(fd, r, server_rev);
    EXPECT_EQ(ReadQuery(r, rev), "SELECT t, s, n, u FROM x WHERE k = 'a\\'b'");
    Bytes out;
    out.Add(Progress(rev));
    if (rev >= 54451) {  // ProfileEvents arrive only from their revision on
      Bytes pe;
      pe.V(14).S("").Add(
          chbytes::Block(rev, 1,
                         {{"host_name", "String", chbytes::Strings({"h"})},
                          {"current_time", "DateTime", Bytes().F<uint32_t>(1)},
                          {"thread_id", "UInt64", Bytes().F<uint64_t>(7)},
                          {"type", "Enum8('increment' = 1, 'gauge' = 2)", Bytes().U8(1)},
                          {"name", "String", chbytes::Strings({"Query"})},
                          {"value", "Int64", Bytes().F<int64_t>(1)}}));
      out.Add(pe);
    }
    const std::vector<Col> header = {{"t", "DateTime64(9, 'UTC')", {}},
                                     {"s", "LowCardinality(String)", {}},
                                     {"n", "Nullable(String)", {}},
                                     {"u", "UInt16", {}}};
    out.V(1).S("").Add(chbytes::Block(rev, 0, header));
    Bytes log;
    // The log rows form a full block of their own, which has to be read to its end although none
    // of them may show up in Next.
    log.V(10).S("").Add(
        chbytes::Block(rev, 1,
                       {{"event_time", "DateTime", Bytes().F<uint32_t>(1)},
                        {"event_time_microseconds", "UInt32", Bytes().F<uint32_t>(2)},
                        {"host_name", "String", chbytes::Strings({"h"})},
                        {"query_id", "String", chbytes::Strings({"q"})},
                        {"thread_id", "UInt64", Bytes().F<uint64_t>(3)},
                        {"priority", "Int8", Bytes().U8(6)},
                        {"source", "String", chbytes::Strings({"executeQuery"})},
                        {"text", "String", chbytes::Strings({"Read 2 rows"})}}));
    out.Add(log);
    Bytes lc;
    // Three dictionary strings, the empty one, "api" and "web", then a count of two and two
    // one-byte indexes into them: 2 gives "web" for the first row and 1 gives "api" for the
    // second.
    lc.F<uint64_t>(1).F<uint64_t>(0x600).F<uint64_t>(3).S("").S("api").S("web");
    lc.F<uint64_t>(2).U8(2).U8(1);
    // The first time splits into 1714557600 s and 123456789 ns; -1 rounds down to second -1 plus
    // 999999999 ns, which keeps the nanosecond part from going negative. The nullable column has
    // its two flag bytes first, 0 for a value and 1 for null, then both strings: a null row still
    // takes a string, here an empty one, and scans as empty.
    out.V(1).S("").Add(chbytes::Block(
        rev, 2,
        {{"t", "DateTime64(9, 'UTC')", Bytes().F<int64_t>(1714557600123456789).F<int64_t>(-1)},
         {"s", "LowCardinality(String)", lc},
         {"n", "Nullable(String)", Bytes().U8(0).U8(1).S("x").S("")},
         {"u", "UInt16", Bytes().F<uint16_t>(503).F<uint16_t>(65535)}}));
    out.Add(Progress(rev));
    out.V(1).S("").Add(chbytes::Block(rev, 0, {}));  // boundary
    // Packets 7 and 8, totals and extremes, hold ordinary blocks of one and two rows. Taken for
    // data, they would make Next return more than two rows.
    out.V(7).S("").Add(chbytes::Block(rev, 1, {{"u", "UInt16", Bytes().F<uint16_t>(1)}}));
    out.V(8).S("").Add(
        chbytes::Block(rev, 2, {{"u", "UInt16", Bytes().F<uint16_t>(1).F<uint16_t>(2)}}));
    out.V(6).V(2).V(1).V(64).U8(0).V(0).U8(1);  // ProfileInfo
    out.V(5);                                   // EndOfStream
    Send(fd, out);

    // The connection is in step: a second query works on it.
    EXPECT_EQ(ReadQuery(r, rev), "SELECT 1");
    Bytes one;
    one.V(1).S("").Add(chbytes::Block(rev, 1, {{"1", "UInt8", Bytes().U8(1)}})).V(5);
    Send(fd, one);
  });

  auto conn = Open(Ctx(), Opts(server.addr()));
  ASSERT_TRUE(conn) << conn.error().text;
  EXPECT_EQ((*conn)->server().name, "ClickHouse");
  EXPECT_EQ((*conn)->server().major, 24u);
  EXPECT_EQ((*conn)->server().minor, 8u);
  EXPECT_EQ((*conn)->server().patch, 3u);
  EXPECT_EQ((*conn)->server().revision, server_rev);
  EXPECT_EQ((*conn)->server().timezone, "Europe/Berlin");

  auto rows = (*conn)->Query(Ctx(), "SELECT t, s, n, u FROM x WHERE k = ?", {"a'b"});
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ((*rows)->columns().size(), 4u);
  EXPECT_EQ((*rows)->columns()[0].type, "DateTime64(9, 'UTC')");
  util::Time t;
  std::string s;
  std::string_view n;
  uint64_t u;
  ASSERT_TRUE((*rows)->Next());
  ASSERT_TRUE((*rows)->Scan(&t, &s, &n, &u));
  EXPECT_EQ(t, (util::Time{1714557600, 123456789, 0}));
  EXPECT_EQ(s, "web");
  EXPECT_EQ(n, "x");
  EXPECT_EQ(u, 503u);
  ASSERT_TRUE((*rows)->Next());
  ASSERT_TRUE((*rows)->Scan(&t, &s, &n, &u));
  EXPECT_EQ(t, (util::Time{-1, 999999999, 0}));
  EXPECT_EQ(s, "api");
  EXPECT_EQ(n, "");
  EXPECT_EQ(u, 65535u);
  // Next is false both at the end and on an error; Err, which tests true when there was none,
  // tells the two apart.
  EXPECT_FALSE((*rows)->Next());
  EXPECT_TRUE((*rows)->Err()) << (*rows)->Err().error().text;

  uint64_t one = 0;
  ASSERT_TRUE((*conn)->QueryRow(Ctx(), "SELECT 1", {}, &one));
  EXPECT_EQ(one, 1u);
}

// 18.16 as packaged by Debian; the client's own revision; a current server.
INSTANTIATE_TEST_SUITE_P(Servers, Revisions, ::testing::Values(54412, 54453, 54485));

TEST(Cancellation, AnExpiredQuerySendsCancelAndCloses) {
  // Written by the server thread and read here only after server.reset() has joined it.
  std::vector<uint64_t> after_query;
  bool closed = false;
  auto server = std::make_unique<ScriptedServer>([&](int fd, Reader& r) {
    Handshake(fd, r, 54453);
    ReadQuery(r, 54453);
    // Never answer; see what the client sends before it goes away.
    uint64_t type;
    while (r.VarUInt(&type)) after_query.push_back(type);
    closed = true;
  });
  auto conn = Open(Ctx(), Opts(server->addr()));
  ASSERT_TRUE(conn) << conn.error().text;
  auto rows = (*conn)->Query(util::Context::WithTimeout(200 * util::kMillisecond), "SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().text, "context deadline exceeded");
  EXPECT_FALSE((*conn)->connected());
  server.reset();  // waits for the script to see the connection end
  EXPECT_EQ(after_query, std::vector<uint64_t>{3});  // Cancel
  EXPECT_TRUE(closed);
}

TEST(ServerErrors, HandshakeExceptionKeepsTheServersText) {
  ScriptedServer server([](int fd, Reader& r) {
    uint64_t v;
    std::string s;
    ASSERT_TRUE(r.VarUInt(&v) && r.String(&s) && r.VarUInt(&v) && r.VarUInt(&v) && r.VarUInt(&v) &&
                r.String(&s) && r.String(&s) && r.String(&s));
    Bytes e;
    // Exception layout: packet type 2, an int32 code, name, message, stack trace, and a byte
    // saying whether a nested exception follows.
    e.V(2).F<int32_t>(516).S("DB::Exception");
    e.S("reader: Authentication failed: password is incorrect, or there is no user with such "
        "name. (AUTHENTICATION_FAILED)");
    e.S("stack").U8(0);
    Send(fd, e);
  });
  auto conn = Open(Ctx(), Opts(server.addr()));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().text,
            "Code: 516. DB::Exception: reader: Authentication failed: password is incorrect, or "
            "there is no user with such name. (AUTHENTICATION_FAILED)");
}

TEST(ServerErrors, RefusedQueryReportsTheFirstException) {
  ScriptedServer server([](int fd, Reader& r) {
    Handshake(fd, r, 54453);
    ReadQuery(r, 54453);
    Bytes e;
    e.V(2).F<int32_t>(60).S("DB::Exception").S("DB::Exception: Table x doesn't exist").S("");
    // The 1 announces a nested exception in the same layout, and its own 0 ends the chain.
    e.U8(1).F<int32_t>(1).S("DB::Exception").S("inner").S("").U8(0);
    Send(fd, e);
  });
  auto conn = Open(Ctx(), Opts(server.addr()));
  ASSERT_TRUE(conn) << conn.error().text;
  auto rows = (*conn)->Query(Ctx(), "SELECT * FROM x");
  ASSERT_FALSE(rows);
  // This message already began with DB::Exception, so the prefix appears once, not twice.
  EXPECT_EQ(rows.error().text, "Code: 60. DB::Exception: Table x doesn't exist");
  // A query refused before it ran costs the connection (the next query
  // connects again): older servers leave its end-of-data packet unread.
  EXPECT_FALSE((*conn)->connected());
}

TEST(ServerErrors, NestedExceptionMidStreamLeavesTheConnectionInStep) {
  ScriptedServer server([](int fd, Reader& r) {
    Handshake(fd, r, 54453);
    ReadQuery(r, 54453);
    Bytes out;
    out.V(1).S("").Add(chbytes::Block(54453, 0, {{"n", "UInt8", {}}}));
    out.V(1).S("").Add(chbytes::Block(54453, 1, {{"n", "UInt8", Bytes().U8(1)}}));
    out.V(2).F<int32_t>(395).S("DB::Exception").S("DB::Exception: boom").S("");
    // The nested part must be read as well, or its bytes would be taken for the answer to the next
    // query.
    out.U8(1).F<int32_t>(1).S("DB::Exception").S("inner").S("").U8(0);
    Send(fd, out);
    EXPECT_EQ(ReadQuery(r, 54453), "SELECT 2");
    Bytes two;
    two.V(1).S("").Add(chbytes::Block(54453, 1, {{"2", "UInt8", Bytes().U8(2)}})).V(5);
    Send(fd, two);
  });
  auto conn = Open(Ctx(), Opts(server.addr()));
  ASSERT_TRUE(conn) << conn.error().text;
  auto rows = (*conn)->Query(Ctx(), "SELECT n");
  ASSERT_TRUE(rows) << rows.error().text;
  EXPECT_TRUE((*rows)->Next());
  EXPECT_FALSE((*rows)->Next());
  ASSERT_FALSE((*rows)->Err());
  EXPECT_EQ((*rows)->Err().error().text, "Code: 395. DB::Exception: boom");
  uint8_t two = 0;
  ASSERT_TRUE((*conn)->QueryRow(Ctx(), "SELECT 2", {}, &two));
  EXPECT_EQ(two, 2);
}

TEST(ServerErrors, UnknownPacketDropsTheConnection) {
  ScriptedServer server([](int fd, Reader& r) {
    Handshake(fd, r, 54453);
    ReadQuery(r, 54453);
    // Packets carry no length in front, so a client cannot skip a type it does not know and has to
    // give up the stream.
    Send(fd, Bytes().V(99));
  });
  auto conn = Open(Ctx(), Opts(server.addr()));
  ASSERT_TRUE(conn) << conn.error().text;
  auto rows = (*conn)->Query(Ctx(), "SELECT 1");
  ASSERT_FALSE(rows);
  EXPECT_THAT(rows.error().text, HasSubstr("unexpected packet 99"));
  EXPECT_FALSE((*conn)->connected());
}

TEST(ServerErrors, UndecodableColumnNamesItAndDropsTheConnection) {
  ScriptedServer server([](int fd, Reader& r) {
    Handshake(fd, r, 54453);
    ReadQuery(r, 54453);
    Bytes out;
    // Zero rows are enough: the client rejects the type itself, so Query fails on the header
    // block.
    out.V(1).S("").Add(chbytes::Block(54453, 0, {{"v", "Variant(String, UInt64)", {}}}));
    Send(fd, out);
  });
  auto conn = Open(Ctx(), Opts(server.addr()));
  ASSERT_TRUE(conn) << conn.error().text;
  auto rows = (*conn)->Query(Ctx(), "SELECT v");
  ASSERT_FALSE(rows);
  EXPECT_THAT(rows.error().text, HasSubstr("column v (Variant(String, UInt64))"));
  EXPECT_FALSE((*conn)->connected());
}

TEST(Quoting, LiteralsAndIdentifiers) {
  EXPECT_EQ(QuoteString(""), "''");
  EXPECT_EQ(QuoteString("O'Brien"), "'O\\'Brien'");
  EXPECT_EQ(QuoteString("a\\b"), "'a\\\\b'");
  EXPECT_EQ(QuoteString("'; DROP TABLE x; --"), "'\\'; DROP TABLE x; --'");
  // The length 9 is given because a plain literal would end at the zero byte. Zero, newline, tab
  // and return have short escapes; 0x01 and 0x7F become \x and two hex digits.
  EXPECT_EQ(QuoteString(std::string("nul\0\n\t\r\x01\x7f", 9)), "'nul\\0\\n\\t\\r\\x01\\x7F'");
  EXPECT_EQ(QuoteString("h\xC3\xA9llo `x`"), "'h\xC3\xA9llo `x`'");
  EXPECT_EQ(QuoteIdentifier("events"), "`events`");
  // Between backticks it is the backtick and the backslash that are escaped; the single quote in
  // the next line is left alone.
  EXPECT_EQ(QuoteIdentifier("we`ird\\name"), "`we\\`ird\\\\name`");
  EXPECT_EQ(QuoteIdentifier("it's"), "`it's`");
  EXPECT_EQ(Param(std::string("x")).literal(), "'x'");
  EXPECT_EQ(Param(-5).literal(), "-5");
  // 2^64 - 1 would print as -1 if it went through a signed 64-bit type.
  EXPECT_EQ(Param(uint64_t(18446744073709551615u)).literal(), "18446744073709551615");
}

}  // namespace
}  // namespace clickhouse
