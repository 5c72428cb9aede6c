// A ClickHouse client over the native TCP protocol: plain TCP, no TLS, no
// compression.
//
//   auto conn = clickhouse::Open(ctx, {"127.0.0.1:9000", "db", "default", ""});
//   auto rows = (*conn)->Query(ctx, "SELECT name, n FROM t WHERE name = ?", {"x"});
//   std::string_view name; uint64_t n;
//   while ((*rows)->Next()) {
//     if (auto st = (*rows)->Scan(&name, &n); !st) ...;
//   }
//   if (auto st = (*rows)->Err(); !st) ...;
//   (*rows)->Close();
//
// Every call is bound to the deadline and cancellation of its Context. A
// query still running when its context is done is cancelled on the server,
// the connection is dropped and the call returns "context deadline exceeded"
// (or "context canceled"); the next query on the Conn opens a new
// connection under its own context.
//
// Errors: a server exception is returned with the server's text
// ("Code: 60. DB::Exception: Table db.t doesn't exist."); a column that cannot
// be read into its target names the column and its type; transport failures
// name the cause. Own errors start with "clickhouse: ".
//
// Scan targets and the column types each accepts:
//   std::string, std::string_view  String, FixedString(N) (all N bytes, padding
//                                  included), LowCardinality and Nullable of those
//                                  (NULL reads as empty). A string_view stays
//                                  valid until the next Next().
//   uint8_t                        UInt8
//   uint16_t                       UInt8, UInt16
//   uint64_t                       UInt8, UInt16, UInt32, UInt64
//   util::Time                     DateTime, DateTime('zone'), DateTime64(p),
//                                  DateTime64(p, 'zone'); the UTC instant, with
//                                  the column's full precision.
//
// Statements are sent as text and no data blocks follow them: an INSERT
// whose rows the server wants as data blocks (older servers ask so even for
// INSERT ... VALUES) fails with nothing inserted; INSERT ... SELECT works.
//
// A Conn and its Rows are used by one thread at a time. One stream is open
// per Conn: a new query first ends the stream still open on the Conn. A Rows
// may outlive its Conn (it then reports an error if read further).
#ifndef VELDER_CLICKHOUSE_CLIENT_H_
#define VELDER_CLICKHOUSE_CLIENT_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/context.h"
#include "util/error.h"
#include "util/time.h"

namespace clickhouse {

struct Options {
  std::string addr;  // host:port; [v6addr]:port for IPv6 literals
  std::string database;
  std::string user;
  std::string password;
};

// What the server said about itself in its handshake.
struct ServerInfo {
  std::string name;  // "ClickHouse"
  uint64_t major = 0, minor = 0, patch = 0;
  uint64_t revision = 0;  // the server's protocol revision
  std::string timezone;   // the server's default time zone
};

// `name` as a backquoted identifier, with \ and ` escaped.
std::string QuoteIdentifier(std::string_view name);
// s as a single-quoted string literal; quotes, backslashes and control
// bytes (NUL included) are escaped, so any byte string stays data.
std::string QuoteString(std::string_view s);

// A positional `?` parameter: a string (bound as a quoted literal) or an
// integer (bound as its decimal digits).
class Param {
 public:
  Param(std::string_view s) : literal_(QuoteString(s)) {}      // NOLINT: implicit by design
  Param(const char* s) : Param(std::string_view(s)) {}         // NOLINT
  Param(const std::string& s) : Param(std::string_view(s)) {}  // NOLINT
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char8_t>) Param(I v)
      : literal_(std::to_string(v)) {}  // NOLINT

  // The SQL text that replaces the placeholder.
  const std::string& literal() const { return literal_; }

 private:
  std::string literal_;
};

// Name and type of one result column, as the server sent them.
struct Column {
  std::string name;
  std::string type;  // e.g. "LowCardinality(Nullable(String))"
};

namespace internal {

enum class TargetKind : uint8_t { kString, kStringView, kU8, kU16, kU64, kTime };

struct Target {
  TargetKind kind;
  void* ptr;
};

template <class T>
constexpr TargetKind KindOf() {
  if constexpr (std::is_same_v<T, std::string>)
    return TargetKind::kString;
  else if constexpr (std::is_same_v<T, std::string_view>)
    return TargetKind::kStringView;
  else if constexpr (std::is_same_v<T, uint8_t>)
    return TargetKind::kU8;
  else if constexpr (std::is_same_v<T, uint16_t>)
    return TargetKind::kU16;
  else if constexpr (std::is_same_v<T, uint64_t>)
    return TargetKind::kU64;
  else if constexpr (std::is_same_v<T, util::Time>)
    return TargetKind::kTime;
  else
    static_assert(sizeof(T) == 0, "unsupported scan target type");
}

struct Session;
struct Stream;

}  // namespace internal

// The rows of one query, read block by block as the server sends them. At
// most one block is held in memory.
class Rows {
 public:
  ~Rows();  // closes
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // Advances to the next row. False at the end of the result or on an
  // error; then Err() tells which.
  bool Next();

  // Reads the current row into one target per column, in column order.
  // Fails, naming the column and its type, when a column cannot be read
  // into its target; the targets before it may have been written.
  template <class... T>
  util::Status Scan(T*... targets) {
    if constexpr (sizeof...(T) == 0) {
      return ScanTargets(nullptr, 0);
    } else {
      const internal::Target t[] = {{internal::KindOf<T>(), targets}...};
      return ScanTargets(t, sizeof...(T));
    }
  }

  // The error that ended the stream; success at a clean end.
  util::Status Err() const;

  // The result's columns.
  const std::vector<Column>& columns() const;

  // Ends the stream. A stream not read to its end is cancelled on the
  // server and its remaining packets are skipped, so the Conn stays usable.
  // Idempotent.
  void Close();

 private:
  friend class Conn;
  explicit Rows(std::unique_ptr<internal::Stream> s);
  util::Status ScanTargets(const internal::Target* t, size_t n);

  std::unique_ptr<internal::Stream> s_;
};

class Conn {
 public:
  ~Conn();  // closes
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  const ServerInfo& server() const;

  // Runs a query and returns its rows once the server has accepted it
  // (a refused query is an error here, not in Rows::Err).
  // Each `?` outside string literals, quoted identifiers and comments is
  // replaced by the next parameter; the counts must match.
  util::Result<std::unique_ptr<Rows>> Query(const util::Context& ctx, std::string_view sql,
                                            std::vector<Param> params = {});

  // Runs a statement (DDL, INSERT ... SELECT) and discards any result.
  util::Status Exec(const util::Context& ctx, std::string_view sql, std::vector<Param> params = {});

  // Runs a query and scans its first row into the targets; a result
  // without rows is an error, and so is a server error that ends the
  // result right after its first row. Further rows are discarded.
  template <class... T>
  util::Status QueryRow(const util::Context& ctx, std::string_view sql, std::vector<Param> params,
                        T*... targets) {
    static_assert(((!std::is_same_v<T, std::string_view>)&&...),
                  "a string_view would not outlive QueryRow; use std::string");
    auto rows = Query(ctx, sql, std::move(params));
    if (!rows) return std::unexpected(rows.error());
    if (!(*rows)->Next()) {
      if (auto st = (*rows)->Err(); !st) return st;
      return util::Fail("clickhouse: no rows in result set");
    }
    auto st = (*rows)->Scan(targets...);
    if (!st) return st;
    // Reading on ends a single-row result at its end of stream, so that
    // only a longer result needs cancelling by Close.
    if (!(*rows)->Next()) return (*rows)->Err();
    (*rows)->Close();
    return st;
  }

  // False once the connection has been dropped (a deadline, a broken
  // stream, Close); the next query then reconnects.
  bool connected() const;

  // Closes the connection. Idempotent.
  void Close();

 private:
  friend util::Result<std::unique_ptr<Conn>> Open(const util::Context& ctx, const Options& o);
  explicit Conn(std::shared_ptr<internal::Session> s);

  std::shared_ptr<internal::Session> s_;
};

// Connects and completes the handshake before the context's deadline.
util::Result<std::unique_ptr<Conn>> Open(const util::Context& ctx, const Options& o);

}  // namespace clickhouse

#endif  // VELDER_CLICKHOUSE_CLIENT_H_
