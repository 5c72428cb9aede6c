// The records every part of the system exchanges: the stored error event,
// the detector settings, the bad-actor thresholds and the detector's output.
// Plain values: a copy owns (shares immutably) its texts and lists.
#ifndef VELDER_FEATURES_FEATURES_H_
#define VELDER_FEATURES_FEATURES_H_

#include <cstdint>
#include <vector>

#include "util/json.h"
#include "util/str.h"
#include "util/time.h"

namespace features {

using util::Duration;
using util::Str;
using util::Time;

struct Event {
  Time Timestamp;
  Str Service;
  Str Release;
  Str Kind;
  Str Source;
  bool IsError = false;
  Str StatusClass;
  double DurationMS = 0;
  Str TraceID;
  Str PatternSignature;
  Str IssueFingerprint;
  bool IsRetry = false;
  bool IsTimeout = false;
  bool IsCancellation = false;
  Str Message;
  Str SpanName;
  Str Route;
  int64_t StatusCode = 0;
  Str ExceptionType;
  Str ClientIP;
  Str UAClass;
  bool IsDuplicate = false;
  bool IsRootCause = false;
  bool HasUpstream = false;
  Str BadActor;
};

struct SpikeConfig {
  Duration Window = 0;
  int64_t BaselineWindows = 0;
  double Multiple = 0;
  int64_t MinExcess = 0;
  int64_t TopPatterns = 0;
  Time DataSince;
  int64_t WarmupWindows = 0;
};

struct BadActorConfig {
  int64_t ProbePaths = 0;
  int64_t EnumPaths = 0;
};

struct PatternDelta {
  Str Signature;
  int64_t Count = 0;
  double BaselineMean = 0;
  double Excess = 0;
  bool Novel = false;
  int64_t Clients = 0;
  Event Example;
};

struct Spike {
  Str Service;
  Time WindowStart;
  Time WindowEnd;
  int64_t ErrorCount = 0;
  double BaselineMean = 0;
  double Excess = 0;
  std::vector<PatternDelta> Patterns;
};

// 5-minute windows, 36 baseline windows, multiple 3, minimum excess 5, top 5
// patterns, no DataSince, 0 warm-up windows.
SpikeConfig DefaultSpikeConfig();

// JSON forms. Event uses its field names as keys, every field present;
// PatternDelta leaves "clients" out when it is 0.
void WriteJson(util::JsonWriter* w, const Event& e);
void WriteJson(util::JsonWriter* w, const PatternDelta& p);
void WriteJson(util::JsonWriter* w, const Spike& s);

}  // namespace features

#endif  // VELDER_FEATURES_FEATURES_H_
