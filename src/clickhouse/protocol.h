// Packets of the native protocol other than data blocks: the handshake, the
// query, cancellation, and the server's metadata packets. Every field that
// a protocol revision introduced is written and read only when the
// negotiated revision (the lower of the client's and the server's) has it.
// Internal to package clickhouse.
#ifndef VELDER_CLICKHOUSE_PROTOCOL_H_
#define VELDER_CLICKHOUSE_PROTOCOL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "clickhouse/wire.h"

namespace clickhouse::internal {

// Revisions that changed the wire format, as the server's protocol
// definitions name them.
inline constexpr uint64_t kRevisionClientInfo = 54032;
inline constexpr uint64_t kRevisionServerTimezone = 54058;
inline constexpr uint64_t kRevisionQuotaKeyInClientInfo = 54060;
inline constexpr uint64_t kRevisionServerDisplayName = 54372;
inline constexpr uint64_t kRevisionVersionPatch = 54401;
inline constexpr uint64_t kRevisionClientWriteInfo = 54420;
inline constexpr uint64_t kRevisionSettingsAsStrings = 54429;
inline constexpr uint64_t kRevisionInterserverSecret = 54441;
inline constexpr uint64_t kRevisionOpenTelemetry = 54442;
inline constexpr uint64_t kRevisionDistributedDepth = 54448;
inline constexpr uint64_t kRevisionInitialQueryStartTime = 54449;
inline constexpr uint64_t kRevisionProfileEvents = 54451;
inline constexpr uint64_t kRevisionParallelReplicas = 54453;
inline constexpr uint64_t kRevisionCustomSerialization = 54454;
inline constexpr uint64_t kRevisionOutOfOrderBuckets = 54480;

// The revision this client announces. A server uses a feature only when
// both sides announce it, so the announced revision decides what arrives:
// 54453 is the newest revision below 54454, which brings custom (sparse)
// column serialization; the later revisions add chunked packet framing, the
// handshake addendum, server-side parameters and more. Announcing 54453
// keeps current servers sending plain, unframed columns, which is all this
// decoder reads, while it still gets LowCardinality columns natively
// (54405) and answers every field up to 54453 that a current server expects.
inline constexpr uint64_t kClientRevision = 54453;

inline constexpr std::string_view kClientName = "velder";
inline constexpr uint64_t kClientVersionMajor = 1;
inline constexpr uint64_t kClientVersionMinor = 0;
inline constexpr uint64_t kClientVersionPatch = 0;

// Packet types sent by the server.
enum ServerPacket : uint64_t {
  kServerHello = 0,
  kServerData = 1,
  kServerException = 2,
  kServerProgress = 3,
  kServerPong = 4,
  kServerEndOfStream = 5,
  kServerProfileInfo = 6,
  kServerTotals = 7,
  kServerExtremes = 8,
  kServerTablesStatus = 9,
  kServerLog = 10,
  kServerTableColumns = 11,
  kServerPartUUIDs = 12,
  kServerReadTaskRequest = 13,
  kServerProfileEvents = 14,
};

struct ServerHello {
  std::string name;
  uint64_t major = 0, minor = 0, revision = 0, patch = 0;
  std::string timezone;
  std::string display_name;
};

// The client's Hello packet.
std::string EncodeHello(std::string_view database, std::string_view user,
                        std::string_view password);
// A Query packet for `sql` at the negotiated revision, followed by the
// empty Data packet that tells the server no external tables follow.
std::string EncodeQuery(uint64_t revision, std::string_view sql);
// A Data packet with an empty block: the end of the data a client sends.
std::string EncodeEmptyData();
std::string EncodeCancel();

// Bodies of server packets (after the packet type). Failures are recorded
// in r.
bool ReadServerHello(Reader& r, ServerHello* h);
// An Exception packet as the error text "Code: <code>. <message>", where
// the message is the server's own text.
bool ReadException(Reader& r, std::string* text);
bool SkipProgress(Reader& r, uint64_t revision);
bool SkipProfileInfo(Reader& r);
bool SkipTableColumns(Reader& r);
bool SkipPartUUIDs(Reader& r);

}  // namespace clickhouse::internal

#endif  // VELDER_CLICKHOUSE_PROTOCOL_H_
