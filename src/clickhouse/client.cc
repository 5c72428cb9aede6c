#include "clickhouse/client.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "clickhouse/block.h"
#include "clickhouse/protocol.h"
#include "clickhouse/wire.h"

namespace clickhouse {
namespace internal {

// The longest a closed, unfinished stream waits for the server to confirm
// its cancellation before the connection is dropped instead.
constexpr util::Duration kDrainLimit = 10 * util::kSecond;

// One connection and what the handshake told about it. The socket is
// absent until the first connect and after a drop.
struct Session {
  Options opts;
  ServerInfo info;
  uint64_t revision = 0;  // negotiated: min(client, server)
  std::unique_ptr<Socket> sock;
  std::unique_ptr<Reader> reader;
  Stream* active = nullptr;  // the stream the connection is busy with
  bool closed = false;       // Conn::Close was called
};

// The state of one query's result.
struct Stream {
  Stream(std::shared_ptr<Session> session, const util::Context& c)
      : s(std::move(session)), ctx(c) {}

  std::shared_ptr<Session> s;
  util::Context ctx;
  std::vector<Column> columns;
  Block block;  // the current data block
  Block other;  // Totals, Extremes, Log and ProfileEvents blocks, skipped
  uint64_t next_row = 0;
  bool has_row = false;
  bool done = false;
  bool insert = false;          // an INSERT statement, which the server may ask rows for
  bool refused_insert = false;  // the server asked for rows and got none
  util::Status err;
};

namespace {

enum class Got { kData, kEnd, kError };

// Ends the connection. The stream that was using it, if any, ends with err.
void Drop(Session& s, const std::string& err) {
  if (s.sock) s.sock->Close();
  s.sock.reset();
  s.reader.reset();
  if (Stream* st = s.active) {
    st->done = true;
    st->has_row = false;
    if (st->err) st->err = util::Fail(err);
    st->block = Block{};
    s.active = nullptr;
  }
}

// A failed read or write: when the caller's context ran out, the server is
// told to cancel the query (without waiting); either way the connection is
// no longer in a known state and is dropped.
util::Error Broken(Session& s, util::Error e) {
  if (s.sock && s.sock->context_failed()) s.sock->WriteNoWait(EncodeCancel());
  Drop(s, e.text);
  return e;
}

util::Status Connect(Session& s, const util::Context& ctx) {
  auto sock = Socket::Dial(ctx, s.opts.addr);
  if (!sock) return std::unexpected(sock.error());
  s.sock = std::move(*sock);
  s.reader = std::make_unique<Reader>(s.sock.get());
  if (auto st = s.sock->WriteAll(EncodeHello(s.opts.database, s.opts.user, s.opts.password)); !st) {
    return std::unexpected(Broken(s, st.error()));
  }
  Reader& r = *s.reader;
  uint64_t type;
  if (!r.VarUInt(&type)) return std::unexpected(Broken(s, r.error()));
  if (type == kServerException) {
    std::string text;
    util::Error e = ReadException(r, &text) ? util::Error{text} : r.error();
    Drop(s, e.text);
    return std::unexpected(e);
  }
  if (type != kServerHello) {
    Drop(s, "");
    return util::Fail("clickhouse: unexpected packet " + std::to_string(type) +
                      " in the server's handshake");
  }
  ServerHello h;
  if (!ReadServerHello(r, &h)) return std::unexpected(Broken(s, r.error()));
  s.revision = std::min(h.revision, kClientRevision);
  s.info = ServerInfo{h.name, h.major, h.minor, h.patch, h.revision, h.timezone};
  return {};
}

// Packets that carry nothing for the reader of a result: progress,
// profiling, server logs, totals and extremes.
enum class Side { kSkipped, kOther, kFailed };

Side SkipSidePacket(Reader& r, uint64_t rev, uint64_t type, Block* scratch) {
  bool ok;
  switch (type) {
    case kServerProgress:
      ok = SkipProgress(r, rev);
      break;
    case kServerProfileInfo:
      ok = SkipProfileInfo(r);
      break;
    case kServerTotals:
    case kServerExtremes:
    case kServerLog:
    case kServerProfileEvents:
      ok = r.SkipString() && ReadBlock(r, rev, false, scratch);
      break;
    case kServerTableColumns:
      ok = SkipTableColumns(r);
      break;
    case kServerPartUUIDs:
      ok = SkipPartUUIDs(r);
      break;
    default:
      return Side::kOther;
  }
  return ok ? Side::kSkipped : Side::kFailed;
}

// Reads packets of the stream's reply until a data block with rows (or,
// with header, the first data block), the end of the reply or an error.
Got NextPacket(Stream& st, bool header) {
  Session& s = *st.s;
  Reader& r = *s.reader;
  for (;;) {
    if (st.ctx.Done()) {
      s.sock->WriteNoWait(EncodeCancel());
      st.err = util::Fail(st.ctx.ErrorText());
      Drop(s, st.ctx.ErrorText());
      return Got::kError;
    }
    uint64_t type;
    bool ok = r.VarUInt(&type);
    if (ok) {
      switch (type) {
        case kServerData:
          ok = r.SkipString() && ReadBlock(r, s.revision, true, &st.block);
          if (ok && header && st.insert && !st.block.columns.empty()) {
            // The server asks for the rows of an INSERT by sending the
            // table's columns. This client sends none beyond those written
            // in the statement itself.
            st.insert = false;
            st.refused_insert = true;
            st.block = Block{};
            if (auto w = s.sock->WriteAll(EncodeEmptyData()); !w) {
              st.err = std::unexpected(Broken(s, w.error()));
              return Got::kError;
            }
            break;
          }
          if (ok && header) {
            st.columns.clear();
            for (const ColumnData& c : st.block.columns)
              st.columns.push_back({c.name, c.type_name});
            return Got::kData;
          }
          // An empty block marks a boundary; read on.
          if (ok && st.block.rows > 0) return Got::kData;
          break;
        case kServerException: {
          std::string text;
          ok = ReadException(r, &text);
          if (!ok) break;
          st.err = util::Fail(text);
          st.done = true;
          if (header) {
            // Refused before it ran: older servers then leave the query's
            // end-of-data packet unread, and would take it for the start
            // of the next request. A new connection is in a known state.
            Drop(s, text);
          } else {
            // The server has ended the query; the connection is ready again.
            s.active = nullptr;
          }
          return Got::kError;
        }
        case kServerEndOfStream:
          st.done = true;
          s.active = nullptr;
          if (st.refused_insert) {
            // Older servers do not take the rows written in an INSERT's
            // text; saying nothing would pass an empty insert for success.
            st.err = util::Fail(
                "clickhouse: the server wants the INSERT's rows sent as data blocks, which this "
                "client does not do; nothing was inserted (use INSERT ... SELECT)");
            return Got::kError;
          }
          return Got::kEnd;
        default:
          switch (SkipSidePacket(r, s.revision, type, &st.other)) {
            case Side::kSkipped:
              break;
            case Side::kFailed:
              ok = false;
              break;
            case Side::kOther:
              ok = r.Fail("clickhouse: unexpected packet " + std::to_string(type) +
                          " from the server");
              break;
          }
          break;
      }
    }
    if (!ok) {
      st.err = std::unexpected(Broken(s, r.error()));
      return Got::kError;
    }
  }
}

// Ends a stream that is still reading: asks the server to cancel the query
// and skips the rest of its reply, within ctx and kDrainLimit, so that the
// connection can serve the next query; drops it when that fails.
void Finish(Stream& st, const util::Context& ctx, const std::string& why) {
  Session& s = *st.s;
  if (s.active != &st) return;
  st.block = Block{};
  st.has_row = false;
  if (st.err) st.err = util::Fail(why);
  util::Duration left = std::min(ctx.Remaining(), kDrainLimit);
  util::Context drain = util::Context::WithTimeout(left);
  s.sock->SetContext(drain);
  if (!s.sock->WriteAll(EncodeCancel())) {
    Drop(s, why);
    return;
  }
  Reader& r = *s.reader;
  for (;;) {
    uint64_t type;
    bool ok = r.VarUInt(&type);
    if (ok) {
      switch (type) {
        case kServerData:
          ok = r.SkipString() && ReadBlock(r, s.revision, false, &st.other);
          break;
        case kServerException: {
          std::string text;
          ok = ReadException(r, &text);
          if (ok) {
            st.done = true;
            s.active = nullptr;
            return;
          }
          break;
        }
        case kServerEndOfStream:
          st.done = true;
          s.active = nullptr;
          return;
        default:
          ok = SkipSidePacket(r, s.revision, type, &st.other) == Side::kSkipped;
          break;
      }
    }
    if (!ok) {
      Drop(s, why);
      return;
    }
  }
}

// Writes s into out as a quoted literal or identifier; quote is ' or `.
void AppendQuoted(std::string* out, std::string_view s, char quote) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->reserve(out->size() + s.size() + 2);
  out->push_back(quote);
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out->push_back('\\');
      out->push_back(c);
    } else if (c == '\0') {
      out->append("\\0");
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\r') {
      out->append("\\r");
    } else if (c == '\t') {
      out->append("\\t");
    } else if (u < 0x20 || u == 0x7f) {
      out->append("\\x");
      out->push_back(kHex[u >> 4]);
      out->push_back(kHex[u & 15]);
    } else {
      out->push_back(c);
    }
  }
  out->push_back(quote);
}

// Replaces each `?` that is not inside a quoted string or identifier or a
// comment with the next parameter's literal.
util::Result<std::string> Bind(std::string_view sql, const std::vector<Param>& params) {
  std::string out;
  size_t used = 0, placeholders = 0;
  size_t n = sql.size();
  size_t copied = 0;
  auto flush_to = [&](size_t i) {
    out.append(sql.substr(copied, i - copied));
    copied = i;
  };
  for (size_t i = 0; i < n; ++i) {
    char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      for (++i; i < n && sql[i] != c; ++i) {
        if (sql[i] == '\\') ++i;
      }
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (c == '?') {
      ++placeholders;
      if (used < params.size()) {
        flush_to(i);
        out.append(params[used++].literal());
        copied = i + 1;
      }
    }
  }
  if (placeholders != params.size()) {
    return util::Fail("clickhouse: statement has " + std::to_string(placeholders) +
                      " placeholders but " + std::to_string(params.size()) +
                      " parameters were given");
  }
  if (placeholders == 0) return std::string(sql);
  flush_to(n);
  return out;
}

// Whether the statement's first keyword is INSERT.
bool IsInsert(std::string_view sql) {
  size_t i = 0;
  for (;;) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.substr(i, 2) == "--") {
      i = sql.find('\n', i);
      if (i == std::string_view::npos) return false;
    } else if (sql.substr(i, 2) == "/*") {
      i = sql.find("*/", i + 2);
      if (i == std::string_view::npos) return false;
      i += 2;
    } else {
      break;
    }
  }
  std::string_view word = sql.substr(i, 6);
  if (word.size() < 6 ||
      (i + 6 < sql.size() && std::isalnum(static_cast<unsigned char>(sql[i + 6])))) {
    return false;
  }
  for (size_t k = 0; k < 6; ++k) {
    if (std::toupper(static_cast<unsigned char>(word[k])) != "INSERT"[k]) return false;
  }
  return true;
}

const char* TargetName(TargetKind k) {
  switch (k) {
    case TargetKind::kString:
      return "std::string";
    case TargetKind::kStringView:
      return "std::string_view";
    case TargetKind::kU8:
      return "uint8_t";
    case TargetKind::kU16:
      return "uint16_t";
    case TargetKind::kU64:
      return "uint64_t";
    case TargetKind::kTime:
      return "util::Time";
  }
  return "?";
}

util::Status Mismatch(const ColumnData& c, TargetKind k) {
  return util::Fail("clickhouse: column " + c.name + " of type " + c.type_name +
                    " cannot be read into " + TargetName(k));
}

}  // namespace
}  // namespace internal

using internal::Block;
using internal::ColumnData;
using internal::Got;
using internal::Session;
using internal::Stream;
using internal::TargetKind;

std::string QuoteIdentifier(std::string_view name) {
  std::string out;
  internal::AppendQuoted(&out, name, '`');
  return out;
}

std::string QuoteString(std::string_view s) {
  std::string out;
  internal::AppendQuoted(&out, s, '\'');
  return out;
}

Rows::Rows(std::unique_ptr<Stream> s) : s_(std::move(s)) {}

Rows::~Rows() { Close(); }

bool Rows::Next() {
  Stream& st = *s_;
  if (st.next_row < st.block.rows) {
    ++st.next_row;
    st.has_row = true;
    return true;
  }
  st.has_row = false;
  if (st.done) {
    st.block = Block{};
    return false;
  }
  if (internal::NextPacket(st, false) != Got::kData) {
    st.block = Block{};
    return false;
  }
  st.next_row = 1;
  st.has_row = true;
  return true;
}

util::Status Rows::ScanTargets(const internal::Target* t, size_t n) {
  const Stream& st = *s_;
  if (!st.has_row) return util::Fail("clickhouse: Scan without a current row");
  if (n != st.block.columns.size()) {
    return util::Fail("clickhouse: Scan got " + std::to_string(n) + " targets for " +
                      std::to_string(st.block.columns.size()) + " columns");
  }
  const size_t row = st.next_row - 1;
  for (size_t i = 0; i < n; ++i) {
    const ColumnData& c = st.block.columns[i];
    switch (t[i].kind) {
      case TargetKind::kStringView:
        if (!c.IsText()) return internal::Mismatch(c, t[i].kind);
        *static_cast<std::string_view*>(t[i].ptr) = c.Text(row);
        break;
      case TargetKind::kString:
        if (!c.IsText()) return internal::Mismatch(c, t[i].kind);
        static_cast<std::string*>(t[i].ptr)->assign(c.Text(row));
        break;
      case TargetKind::kU8: {
        uint64_t v;
        if (!c.Unsigned(row, internal::Type::kUInt8, &v)) {
          return internal::Mismatch(c, t[i].kind);
        }
        *static_cast<uint8_t*>(t[i].ptr) = uint8_t(v);
        break;
      }
      case TargetKind::kU16: {
        uint64_t v;
        if (!c.Unsigned(row, internal::Type::kUInt16, &v)) {
          return internal::Mismatch(c, t[i].kind);
        }
        *static_cast<uint16_t*>(t[i].ptr) = uint16_t(v);
        break;
      }
      case TargetKind::kU64:
        if (!c.Unsigned(row, internal::Type::kUInt64, static_cast<uint64_t*>(t[i].ptr))) {
          return internal::Mismatch(c, t[i].kind);
        }
        break;
      case TargetKind::kTime:
        if (!c.TimeAt(row, static_cast<util::Time*>(t[i].ptr))) {
          return internal::Mismatch(c, t[i].kind);
        }
        break;
    }
  }
  return {};
}

util::Status Rows::Err() const { return s_->err; }

const std::vector<Column>& Rows::columns() const { return s_->columns; }

void Rows::Close() {
  Stream& st = *s_;
  if (st.s->active == &st) {
    internal::Finish(st, st.ctx, "clickhouse: rows are closed");
  }
  st.done = true;
  st.has_row = false;
  st.block = Block{};
  st.other = Block{};
}

Conn::Conn(std::shared_ptr<Session> s) : s_(std::move(s)) {}

Conn::~Conn() { Close(); }

const ServerInfo& Conn::server() const { return s_->info; }

bool Conn::connected() const { return s_->sock != nullptr; }

void Conn::Close() {
  s_->closed = true;
  internal::Drop(*s_, "clickhouse: connection is closed");
}

util::Result<std::unique_ptr<Rows>> Conn::Query(const util::Context& ctx, std::string_view sql,
                                                std::vector<Param> params) {
  auto bound = internal::Bind(sql, params);
  if (!bound) return std::unexpected(bound.error());
  Session& s = *s_;
  if (s.closed) return util::Fail("clickhouse: connection is closed");
  if (ctx.Done()) return util::Fail(ctx.ErrorText());
  if (s.active) {
    internal::Finish(*s.active, ctx, "clickhouse: rows ended by a later query on the connection");
  }
  if (!s.sock) {
    if (auto st = internal::Connect(s, ctx); !st) return std::unexpected(st.error());
  }
  s.sock->SetContext(ctx);
  auto st = std::make_unique<Stream>(s_, ctx);
  st->insert = internal::IsInsert(*bound);
  if (auto w = s.sock->WriteAll(internal::EncodeQuery(s.revision, *bound)); !w) {
    return std::unexpected(internal::Broken(s, w.error()));
  }
  s.active = st.get();
  if (internal::NextPacket(*st, true) == Got::kError) return std::unexpected(st->err.error());
  return std::unique_ptr<Rows>(new Rows(std::move(st)));
}

util::Status Conn::Exec(const util::Context& ctx, std::string_view sql, std::vector<Param> params) {
  auto rows = Query(ctx, sql, std::move(params));
  if (!rows) return std::unexpected(rows.error());
  while ((*rows)->Next()) {
  }
  return (*rows)->Err();
}

util::Result<std::unique_ptr<Conn>> Open(const util::Context& ctx, const Options& o) {
  auto s = std::make_shared<Session>();
  s->opts = o;
  if (auto st = internal::Connect(*s, ctx); !st) return std::unexpected(st.error());
  return std::unique_ptr<Conn>(new Conn(std::move(s)));
}

}  // namespace clickhouse
