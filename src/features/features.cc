/*
 * Supplies the default spike detection settings and writes events, pattern deltas and spikes as
 * JSON. The WriteJson overloads nest: a Spike writes its patterns array through the PatternDelta
 * overload, which writes its example through the Event overload. Each call emits one complete
 * object, so it can stand wherever the writer expects a value.
 */
#include "features/features.h"

namespace features {

// 36 windows of 5 minutes make 180 minutes, so a change to Window alone also changes the time that
// many windows span.
SpikeConfig DefaultSpikeConfig() {
  SpikeConfig c;
  c.Window = 5 * util::kMinute;
  c.BaselineWindows = 36;
  c.Multiple = 3;
  c.MinExcess = 5;
  c.TopPatterns = 5;
  return c;
}

// Event keys are capitalised while the enclosing objects use lower camel case, so one spike
// document holds both styles. Empty strings and false flags are written too.
void WriteJson(util::JsonWriter* w, const Event& e) {
  w->BeginObject();
  w->Key("Timestamp"), w->Time(e.Timestamp);
  w->Key("Service"), w->String(e.Service);
  w->Key("Release"), w->String(e.Release);
  w->Key("Kind"), w->String(e.Kind);
  w->Key("Source"), w->String(e.Source);
  w->Key("IsError"), w->Bool(e.IsError);
  w->Key("StatusClass"), w->String(e.StatusClass);
  w->Key("DurationMS"), w->Double(e.DurationMS);
  w->Key("TraceID"), w->String(e.TraceID);
  w->Key("PatternSignature"), w->String(e.PatternSignature);
  w->Key("IssueFingerprint"), w->String(e.IssueFingerprint);
  w->Key("IsRetry"), w->Bool(e.IsRetry);
  w->Key("IsTimeout"), w->Bool(e.IsTimeout);
  w->Key("IsCancellation"), w->Bool(e.IsCancellation);
  w->Key("Message"), w->String(e.Message);
  w->Key("SpanName"), w->String(e.SpanName);
  w->Key("Route"), w->String(e.Route);
  w->Key("StatusCode"), w->Int(e.StatusCode);
  w->Key("ExceptionType"), w->String(e.ExceptionType);
  w->Key("ClientIP"), w->String(e.ClientIP);
  w->Key("UAClass"), w->String(e.UAClass);
  w->Key("IsDuplicate"), w->Bool(e.IsDuplicate);
  w->Key("IsRootCause"), w->Bool(e.IsRootCause);
  w->Key("HasUpstream"), w->Bool(e.HasUpstream);
  w->Key("BadActor"), w->String(e.BadActor);
  w->EndObject();
}

void WriteJson(util::JsonWriter* w, const PatternDelta& p) {
  w->BeginObject();
  w->Key("signature"), w->String(p.Signature);
  w->Key("count"), w->Int(p.Count);
  w->Key("baselineMean"), w->Double(p.BaselineMean);
  w->Key("excess"), w->Double(p.Excess);
  w->Key("novel"), w->Bool(p.Novel);
  // The comma keeps key and value in one statement, so the if drops both when the count is zero;
  // split in two, the value would be written without its key.
  if (p.Clients != 0) w->Key("clients"), w->Int(p.Clients);
  w->Key("example");
  WriteJson(w, p.Example);
  w->EndObject();
}

void WriteJson(util::JsonWriter* w, const Spike& s) {
  w->BeginObject();
  w->Key("service"), w->String(s.Service);
  w->Key("windowStart"), w->Time(s.WindowStart.UTC());
  w->Key("windowEnd"), w->Time(s.WindowEnd.UTC());
  w->Key("errorCount"), w->Int(s.ErrorCount);
  w->Key("baselineMean"), w->Double(s.BaselineMean);
  w->Key("excess"), w->Double(s.Excess);
  w->Key("patterns");
  w->BeginArray();
  for (const PatternDelta& p : s.Patterns) WriteJson(w, p);
  w->EndArray();
  w->EndObject();
}

}  // namespace features
