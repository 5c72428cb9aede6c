// The event loader: reads the error events of a time range from the table
// normalized_events, in time order, with their user-agent class and, when
// the table has trace columns, their trace context (client address,
// duplicate, root-cause and upstream flags).
#ifndef VELDER_ALERTS_LOAD_H_
#define VELDER_ALERTS_LOAD_H_

#include <string>
#include <string_view>
#include <vector>

#include "clickhouse/client.h"
#include "features/features.h"
#include "util/context.h"
#include "util/error.h"
#include "util/time.h"

namespace alerts {

// Every error row (is_error = 1) of database.normalized_events with
// start <= timestamp < end, merged with FINAL, ordered by time, at most
// 2,000,000 (the earliest; a full batch is logged). Trace columns are read
// when the table has all of span_id, parent_span_id, peer_ip and ua_class;
// otherwise they and user_agent and trace_id read as empty. An empty stored
// ua_class is computed from the user agent. Trace context comes from the
// spans of the failing traces (range widened by a minute on each side); a
// failure there is logged and leaves the events without it. Any other error
// of the store is returned unchanged, with no events.
util::Result<std::vector<features::Event>> LoadErrorEvents(const util::Context& ctx,
                                                           clickhouse::Conn& conn,
                                                           const std::string& database,
                                                           util::Time start, util::Time end);

// The earliest timestamp of database.normalized_events, or the zero time
// when it is before 2000 (an empty table reads as 1970) or cannot be read
// (logged). Never fails.
util::Time DataSince(const util::Context& ctx, clickhouse::Conn& conn, const std::string& database);

// The statement texts, exposed for tests.
namespace internal {

// t in UTC as "YYYY-MM-DD hh:mm:ss.nnnnnnnnn".
std::string chTime(util::Time t);

// Servers before release 20 have no DateTime64 and no toDateTime64.
bool legacyServer(const clickhouse::ServerInfo& server);

std::string eventStatement(std::string_view database, bool traceColumns, util::Time start,
                           util::Time end, bool legacy);
// The spans of the traces with an erroneous span, over [start - 1m, end + 1m).
std::string spanStatement(std::string_view database, util::Time start, util::Time end, bool legacy);
std::string dataSinceStatement(std::string_view database);

}  // namespace internal
}  // namespace alerts

#endif  // VELDER_ALERTS_LOAD_H_
