#include "alerts/load.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "honeypot/honeypot.h"
#include "tracectx/tracectx.h"
#include "uaclass/uaclass.h"
#include "util/log.h"
#include "util/str.h"
#include "util/text.h"

namespace alerts {

using features::Event;
using util::Str;
using util::Time;

namespace internal {

std::string chTime(Time t) {
  util::Civil c = util::CivilOf(t.UTC());
  return util::StrFormat("%04lld-%02d-%02d %02d:%02d:%02d.%09d", static_cast<long long>(c.year),
                         c.month, c.day, c.hour, c.minute, c.second, t.nsec);
}

bool legacyServer(const clickhouse::ServerInfo& server) { return server.major < 20; }

namespace {

// A range bound as statement text. Old servers get the instant rounded up to
// the next whole second: against a second-precision column, `>=` and `<`
// then select exactly the rows the nanosecond bound would.
std::string bound(Time t, bool legacy) {
  if (!legacy) return "toDateTime64('" + chTime(t) + "', 9, 'UTC')";
  Time up = t.nsec > 0 ? Time{t.unix_sec + 1, 0, 0} : t.UTC();
  util::Civil c = util::CivilOf(up);
  return util::StrFormat("toDateTime('%04lld-%02d-%02d %02d:%02d:%02d', 'UTC')",
                         static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute,
                         c.second);
}

}  // namespace

std::string eventStatement(std::string_view database, bool traceColumns, Time start, Time end,
                           bool legacy) {
  std::string sql =
      "SELECT timestamp, service, release, kind, source, status_code, span_name, route, "
      "exception_type, message_normalized, pattern_signature, is_timeout, is_cancellation, "
      "is_retry, ";
  sql += traceColumns ? "span_id, parent_span_id, peer_ip, ua_class, user_agent, trace_id"
                      : "'' AS span_id, '' AS parent_span_id, '' AS peer_ip, '' AS ua_class, "
                        "'' AS user_agent, '' AS trace_id";
  sql += "\n\t\tFROM " + clickhouse::QuoteIdentifier(database) + ".normalized_events FINAL";
  sql += "\n\t\tWHERE is_error = 1 AND timestamp >= " + bound(start, legacy) + " AND timestamp < " +
         bound(end, legacy);
  sql += "\n\t\tORDER BY timestamp LIMIT 2000000";
  return sql;
}

std::string spanStatement(std::string_view database, Time start, Time end, bool legacy) {
  std::string table = clickhouse::QuoteIdentifier(database) + ".normalized_events";
  std::string range = "timestamp >= " + bound(util::Add(start, -util::kMinute), legacy) +
                      " AND timestamp < " + bound(util::Add(end, util::kMinute), legacy);
  return "SELECT trace_id, span_id, parent_span_id, service, peer_ip, is_error, status_code"
         "\n\t\tFROM " +
         table + "\n\t\tWHERE kind = 'span' AND span_id != '' AND " + range +
         "\n\t\t  AND trace_id IN (SELECT trace_id FROM " + table +
         " WHERE kind = 'span' AND is_error = 1 AND trace_id != ''"
         "\n\t\t                   AND " +
         range + ")\n\t\tLIMIT 5000000";
}

std::string dataSinceStatement(std::string_view database) {
  return "SELECT min(timestamp) FROM " + clickhouse::QuoteIdentifier(database) +
         ".normalized_events";
}

}  // namespace internal

namespace {

using internal::dataSinceStatement;
using internal::eventStatement;
using internal::legacyServer;
using internal::spanStatement;

constexpr std::string_view probeStatement =
    "SELECT count() FROM system.columns WHERE database = ? AND table = 'normalized_events' AND "
    "name IN ('span_id','parent_span_id','peer_ip','ua_class')";

// The LIMITs of the event and span statements.
constexpr size_t eventLimit = 2000000;
constexpr size_t spanLimit = 5000000;

// Distinct user agents whose class is remembered; beyond that the class is
// computed per row, so a table of unique user agents cannot grow the memo
// without bound.
constexpr size_t uaMemoLimit = 1 << 16;

// Append-only storage for texts that are unique per row (span ids), kept in
// large blocks instead of one allocation each. Views stay valid until the
// arena is destroyed.
class Arena {
 public:
  std::string_view Store(std::string_view s) {
    if (s.empty()) return {};
    if (s.size() > left_) {
      size_t size = std::max(blockSize, s.size());
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    std::memcpy(next_, s.data(), s.size());
    std::string_view v(next_, s.size());
    next_ += s.size();
    left_ -= s.size();
    return v;
  }

 private:
  static constexpr size_t blockSize = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// The texts of one column, interned for the whole load so that the events
// share them (and keep them alive after the table is gone).
//
// An open-addressing table of (hash, text) slots rather than util::StrPool:
// one probe, usually in cache for the columns with few values, settles a
// lookup, where a node-based set reads a bucket, a node and the text, each
// a cache miss once the table outgrows the processor's caches (trace ids,
// addresses: hundreds of thousands of distinct texts per load).
class Texts {
 public:
  static size_t Hash(std::string_view s) { return std::hash<std::string_view>()(s); }

  Str Intern(std::string_view s) { return Intern(s, Hash(s)); }
  // With h = Hash(s).
  Str Intern(std::string_view s, size_t h) {
    if (s.empty()) return Str();
    if (4 * (used_ + 1) > 3 * slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.text.empty()) {
        ++used_;
        slot = {h, Str(s)};
        return slot.text;
      }
      if (slot.hash == h && slot.text == s) return slot.text;
    }
  }

  // Starts loading the slot where the text with hash h is looked up first:
  // a caller that hashes a text early and interns it after other work lets
  // the cache miss of a large table overlap that work.
  void Prefetch(size_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }

 private:
  struct Slot {
    size_t hash = 0;
    Str text;  // empty in a free slot
  };

  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<size_t>(64, 2 * slots_.size())));
    const size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
      if (slot.text.empty()) continue;
      size_t i = slot.hash & mask;
      while (!slots_[i].text.empty()) i = (i + 1) & mask;
      slots_[i] = std::move(slot);
    }
  }

  std::vector<Slot> slots_;  // a power of two, at most three quarters used
  size_t used_ = 0;
};

// One text of a row and where its interned form goes.
struct Text {
  Texts* table;
  std::string_view s;
  Str* out;
};

template <size_t N>
void internAll(const Text (&texts)[N]) {
  size_t hashes[N];
  for (size_t i = 0; i < N; ++i) {
    hashes[i] = Texts::Hash(texts[i].s);
    texts[i].table->Prefetch(hashes[i]);
  }
  for (size_t i = 0; i < N; ++i) *texts[i].out = texts[i].table->Intern(texts[i].s, hashes[i]);
}

// The state of one load.
struct Batch {
  struct {
    Texts service, release, kind, source, spanName, route, exceptionType, message, signature,
        uaClass, trace, address;
  } columns;
  Arena arena;
  std::unordered_map<std::string_view, Str> uaClasses;  // keys in the arena
  std::vector<Event> events;
  // Per event, its refs key (events[i].TraceID, spanID(i)), as read: the
  // span ids one after the other, and where each ends.
  std::string spanIDText;
  std::vector<size_t> spanIDEnd;
  // Per event, its own peer address as read.
  std::vector<Str> own;

  std::string_view spanID(size_t i) const {
    const size_t begin = i == 0 ? 0 : spanIDEnd[i - 1];
    return std::string_view(spanIDText).substr(begin, spanIDEnd[i] - begin);
  }
  tracectx::Key ref(size_t i) const { return {events[i].TraceID.view(), spanID(i)}; }

  Str uaClassOf(std::string_view ua) {
    if (auto it = uaClasses.find(ua); it != uaClasses.end()) return it->second;
    Str cls = columns.uaClass.Intern(uaclass::Of(ua));
    if (uaClasses.size() < uaMemoLimit) uaClasses.emplace(arena.Store(ua), cls);
    return cls;
  }
};

// Reads the spans of the failing traces around [start, end), resolves their
// context and writes it onto the events. On an error nothing is written.
util::Status resolve(const util::Context& ctx, clickhouse::Conn& conn, const std::string& database,
                     Time start, Time end, Batch& b) {
  auto rows = conn.Query(ctx, spanStatement(database, start, end, legacyServer(conn.server())));
  if (!rows) return std::unexpected(rows.error());
  clickhouse::Rows& r = **rows;
  // Room for the statement's limit from the start: the pages are only
  // touched as spans arrive, and a growing list would hold its old and new
  // copies at once at the largest size.
  std::vector<tracectx::Span> spans;
  spans.reserve(spanLimit);
  std::string_view trace, id, parent, service, peer;
  uint8_t isError = 0;
  uint16_t status = 0;
  while (r.Next()) {
    if (auto st = r.Scan(&trace, &id, &parent, &service, &peer, &isError, &status); !st) {
      r.Close();
      return st;
    }
    // Trace ids, services and addresses mostly repeat the events' texts;
    // span ids are unique per span and go to the arena.
    const size_t traceHash = Texts::Hash(trace), peerHash = Texts::Hash(peer);
    b.columns.trace.Prefetch(traceHash);
    b.columns.address.Prefetch(peerHash);
    tracectx::Span& s = spans.emplace_back();
    s.SpanID = b.arena.Store(id);
    s.ParentID = b.arena.Store(parent);
    s.Service = b.columns.service.Intern(service).view();
    s.IsError = isError == 1;
    s.StatusCode = status;
    s.Edge = tracectx::IsEdgeService(service);
    s.TraceID = b.columns.trace.Intern(trace, traceHash).view();
    s.PeerIP = b.columns.address.Intern(peer, peerHash).view();
  }
  if (auto st = r.Err(); !st) {
    r.Close();
    return st;
  }
  if (spans.size() == spanLimit) {
    util::Logf("alerts: span limit reached (%zu rows): trace context may be incomplete", spanLimit);
  }

  tracectx::InfoMap infos = tracectx::Resolve(spans);
  // Each lookup is prefetched `ahead` events before, and the trace id it
  // hashes (shared by the events of a trace, so anywhere) twice as early.
  constexpr size_t ahead = 16;
  const size_t n = b.events.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + 2 * ahead < n) __builtin_prefetch(b.events[i + 2 * ahead].TraceID.data());
    if (i + ahead < n) infos.Prefetch(b.ref(i + ahead));
    Event& e = b.events[i];
    if (std::optional<tracectx::Info> in = infos.Find(b.ref(i))) {
      e.ClientIP = b.columns.address.Intern(in->ClientIP);
      e.IsDuplicate = in->IsDuplicate;
      e.IsRootCause = in->IsRootCause;
      e.HasUpstream = in->UpstreamChildren > 0;
    } else if (!honeypot::Untrackable(b.own[i])) {
      e.ClientIP = b.own[i];
    }
  }
  r.Close();
  return {};
}

}  // namespace

util::Result<std::vector<Event>> LoadErrorEvents(const util::Context& ctx, clickhouse::Conn& conn,
                                                 const std::string& database, Time start,
                                                 Time end) {
  uint64_t traceCols = 0;
  if (auto st = conn.QueryRow(ctx, probeStatement, {database}, &traceCols); !st) {
    return std::unexpected(st.error());
  }
  const bool traceColumns = traceCols == 4;

  auto rows = conn.Query(
      ctx, eventStatement(database, traceColumns, start, end, legacyServer(conn.server())));
  if (!rows) return std::unexpected(rows.error());
  clickhouse::Rows& r = **rows;

  Batch b;
  std::string_view service, release, kind, source, spanName, route, exceptionType, message,
      signature, spanID, parentID, peer, uaClass, userAgent, traceID;
  uint16_t status = 0;
  uint8_t timeout = 0, cancellation = 0, retry = 0;
  while (r.Next()) {
    Event& e = b.events.emplace_back();
    e.IsError = true;
    if (auto st = r.Scan(&e.Timestamp, &service, &release, &kind, &source, &status, &spanName,
                         &route, &exceptionType, &message, &signature, &timeout, &cancellation,
                         &retry, &spanID, &parentID, &peer, &uaClass, &userAgent, &traceID);
        !st) {
      r.Close();
      return std::unexpected(st.error());
    }
    e.StatusCode = status;
    e.IsTimeout = timeout == 1;
    e.IsCancellation = cancellation == 1;
    e.IsRetry = retry == 1;
    Str ownPeer;
    // All texts of the row are hashed and their slots prefetched first, then
    // interned: the cache misses of the larger tables overlap each other.
    const Text texts[] = {
        {&b.columns.service, service, &e.Service},
        {&b.columns.release, release, &e.Release},
        {&b.columns.kind, kind, &e.Kind},
        {&b.columns.source, source, &e.Source},
        {&b.columns.spanName, spanName, &e.SpanName},
        {&b.columns.route, route, &e.Route},
        {&b.columns.exceptionType, exceptionType, &e.ExceptionType},
        {&b.columns.message, message, &e.Message},
        {&b.columns.signature, signature, &e.PatternSignature},
        {&b.columns.uaClass, uaClass, &e.UAClass},
        {&b.columns.trace, traceID, &e.TraceID},
        {&b.columns.address, peer, &ownPeer},
    };
    internAll(texts);
    if (uaClass.empty() && !userAgent.empty()) e.UAClass = b.uaClassOf(userAgent);
    b.spanIDText.append(spanID);
    b.spanIDEnd.push_back(b.spanIDText.size());
    b.own.push_back(std::move(ownPeer));
  }
  if (auto st = r.Err(); !st) {
    r.Close();
    return std::unexpected(st.error());
  }
  // The statement's LIMIT cuts the range without telling; a full batch
  // most likely means later events were left out.
  if (b.events.size() == eventLimit) {
    util::Logf("alerts: event limit reached (%zu rows): events after %s were not loaded",
               eventLimit, util::FormatRFC3339Nano(b.events.back().Timestamp).c_str());
  }

  if (traceColumns && !b.events.empty()) {
    if (auto st = resolve(ctx, conn, database, start, end, b); !st) {
      util::Logf("alerts: trace resolution skipped: %s", st.error().text.c_str());
    }
  }
  r.Close();
  return std::move(b.events);
}

Time DataSince(const util::Context& ctx, clickhouse::Conn& conn, const std::string& database) {
  Time t;
  if (auto st = conn.QueryRow(ctx, dataSinceStatement(database), {}, &t); !st) {
    util::Logf("alerts: warm-up guard disabled: %s", st.error().text.c_str());
    return Time{};
  }
  // An empty table's minimum reads as the start of 1970.
  if (util::CivilOf(t).year < 2000) return Time{};
  return t;
}

}  // namespace alerts
