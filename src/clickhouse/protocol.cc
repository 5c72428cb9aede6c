#include "clickhouse/protocol.h"

#include <algorithm>

namespace clickhouse::internal {
namespace {

enum ClientPacket : uint64_t {
  kClientHello = 0,
  kClientQuery = 1,
  kClientData = 2,
  kClientCancel = 3,
};

constexpr uint8_t kQueryKindInitial = 1;
constexpr uint8_t kInterfaceTcp = 1;
constexpr uint64_t kStageComplete = 2;

}  // namespace

std::string EncodeHello(std::string_view database, std::string_view user,
                        std::string_view password) {
  std::string p;
  PutVarUInt(&p, kClientHello);
  PutString(&p, kClientName);
  PutVarUInt(&p, kClientVersionMajor);
  PutVarUInt(&p, kClientVersionMinor);
  PutVarUInt(&p, kClientRevision);
  PutString(&p, database);
  PutString(&p, user);
  PutString(&p, password);
  return p;
}

std::string EncodeQuery(uint64_t rev, std::string_view sql) {
  std::string p;
  PutVarUInt(&p, kClientQuery);
  PutString(&p, "");  // query id: the server assigns one
  if (rev >= kRevisionClientInfo) {
    p.push_back(char(kQueryKindInitial));
    PutString(&p, "");  // initial user: the server fills in the initial query's fields
    PutString(&p, "");  // initial query id
    // Initial address: any IP literal with a port is accepted here.
    PutString(&p, "0.0.0.0:0");
    if (rev >= kRevisionInitialQueryStartTime) PutFixed<int64_t>(&p, 0);
    p.push_back(char(kInterfaceTcp));
    PutString(&p, "");  // OS user
    PutString(&p, "");  // client host name
    PutString(&p, kClientName);
    PutVarUInt(&p, kClientVersionMajor);
    PutVarUInt(&p, kClientVersionMinor);
    // The client's own revision, not the negotiated one.
    PutVarUInt(&p, kClientRevision);
    if (rev >= kRevisionQuotaKeyInClientInfo) PutString(&p, "");
    if (rev >= kRevisionDistributedDepth) PutVarUInt(&p, 0);
    if (rev >= kRevisionVersionPatch) PutVarUInt(&p, kClientVersionPatch);
    if (rev >= kRevisionOpenTelemetry) p.push_back(0);  // no trace context
    if (rev >= kRevisionParallelReplicas) {
      PutVarUInt(&p, 0);  // collaborate with initiator
      PutVarUInt(&p, 0);  // participating replicas
      PutVarUInt(&p, 0);  // current replica
    }
  }
  // No settings. The empty name ends the list in both the binary and the
  // string encoding of settings (kRevisionSettingsAsStrings).
  PutString(&p, "");
  if (rev >= kRevisionInterserverSecret) PutString(&p, "");
  PutVarUInt(&p, kStageComplete);
  PutVarUInt(&p, 0);  // no compression
  PutString(&p, sql);

  // The empty block that ends the (absent) external tables.
  p += EncodeEmptyData();
  return p;
}

std::string EncodeEmptyData() {
  std::string p;
  PutVarUInt(&p, kClientData);
  PutString(&p, "");
  PutVarUInt(&p, 1);  // block info: is_overflows
  p.push_back(0);
  PutVarUInt(&p, 2);  // block info: bucket number
  PutFixed<int32_t>(&p, -1);
  PutVarUInt(&p, 0);  // end of block info
  PutVarUInt(&p, 0);  // columns
  PutVarUInt(&p, 0);  // rows
  return p;
}

std::string EncodeCancel() {
  std::string p;
  PutVarUInt(&p, kClientCancel);
  return p;
}

bool ReadServerHello(Reader& r, ServerHello* h) {
  if (!r.String(&h->name) || !r.VarUInt(&h->major) || !r.VarUInt(&h->minor) ||
      !r.VarUInt(&h->revision)) {
    return false;
  }
  uint64_t rev = std::min(h->revision, kClientRevision);
  if (rev >= kRevisionServerTimezone && !r.String(&h->timezone)) return false;
  if (rev >= kRevisionServerDisplayName && !r.String(&h->display_name)) return false;
  if (rev >= kRevisionVersionPatch && !r.VarUInt(&h->patch)) return false;
  return true;
}

bool ReadException(Reader& r, std::string* text) {
  bool first = true;
  for (;;) {
    int32_t code;
    std::string name, message, stack;
    uint8_t nested;
    if (!r.Fixed(&code) || !r.String(&name) || !r.String(&message) || !r.String(&stack) ||
        !r.U8(&nested)) {
      return false;
    }
    // Older servers start the message with the exception's name, newer
    // ones may not; either way the server's message is kept as sent.
    if (first) {
      *text = "Code: " + std::to_string(code) + ". ";
      if (!name.empty() && !message.starts_with(name)) *text += name + ": ";
      *text += message;
      first = false;
    }
    if (!nested) return true;
  }
}

bool SkipProgress(Reader& r, uint64_t rev) {
  uint64_t v;
  if (!r.VarUInt(&v) || !r.VarUInt(&v) || !r.VarUInt(&v)) return false;  // rows, bytes, total rows
  if (rev >= kRevisionClientWriteInfo && (!r.VarUInt(&v) || !r.VarUInt(&v))) return false;
  return true;
}

bool SkipProfileInfo(Reader& r) {
  uint64_t v;
  uint8_t b;
  // rows, blocks, bytes, applied limit, rows before limit, calculated flag
  return r.VarUInt(&v) && r.VarUInt(&v) && r.VarUInt(&v) && r.U8(&b) && r.VarUInt(&v) && r.U8(&b);
}

bool SkipTableColumns(Reader& r) { return r.SkipString() && r.SkipString(); }

bool SkipPartUUIDs(Reader& r) {
  uint64_t n;
  if (!r.VarUInt(&n)) return false;
  if (n > (uint64_t(1) << 32)) return r.Fail("clickhouse: implausible part UUID count");
  return r.Skip(n * 16);
}

}  // namespace clickhouse::internal
