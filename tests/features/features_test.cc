/*
 * Pins the default spike settings and the exact JSON text of events and spikes. Each record goes
 * through its WriteJson overload into a string that is compared with a literal, so a changed key
 * name, key order or escape fails here.
 */
#include "features/features.h"

#include <gtest/gtest.h>

namespace features {
namespace {

std::string Json(const auto& v) {
  util::JsonWriter w;
  WriteJson(&w, v);
  return *std::move(w).Finish();
}

TEST(Records, DefaultSpikeConfig) {
  SpikeConfig c = DefaultSpikeConfig();
  // Five-minute windows times 36 give a baseline of three hours.
  EXPECT_EQ(c.Window, 5 * util::kMinute);
  EXPECT_EQ(c.BaselineWindows, 36);
  EXPECT_EQ(c.Multiple, 3);
  EXPECT_EQ(c.MinExcess, 5);
  EXPECT_EQ(c.TopPatterns, 5);
  EXPECT_TRUE(c.DataSince.IsZero());
  EXPECT_EQ(c.WarmupWindows, 0);
}

TEST(Records, EmptyEventHasEveryKey) {
  EXPECT_EQ(Json(Event{}),
            R"({"Timestamp":"0001-01-01T00:00:00Z","Service":"","Release":"","Kind":"",)"
            R"("Source":"","IsError":false,"StatusClass":"","DurationMS":0,"TraceID":"",)"
            R"("PatternSignature":"","IssueFingerprint":"","IsRetry":false,"IsTimeout":false,)"
            R"("IsCancellation":false,"Message":"","SpanName":"","Route":"","StatusCode":0,)"
            R"("ExceptionType":"","ClientIP":"","UAClass":"","IsDuplicate":false,)"
            R"("IsRootCause":false,"HasUpstream":false,"BadActor":""})");
}

TEST(Records, SpikeJsonOrderAndClientsKey) {
  Spike s;
  s.Service = "checkout";
  s.WindowEnd = util::FromUnix(1714557600, 0).In(7200);  // written in UTC regardless
  s.WindowStart = util::Add(s.WindowEnd, -5 * util::kMinute);
  s.ErrorCount = 12;
  s.BaselineMean = 2.5;
  s.Excess = 9.5;
  PatternDelta p;
  p.Signature = "sig <1>";
  p.Count = 12;
  p.Excess = 9.5;
  p.BaselineMean = 2.5;
  s.Patterns.push_back(p);
  // The first push stored a copy, so these changes reach the second pattern alone.
  p.Clients = 2;
  p.Novel = true;
  s.Patterns.push_back(p);
  std::string j = Json(s);
  // Cut before the first example, which would embed a whole event. The first pattern has no
  // clients and so no clients key; the second, with 2, has one.
  EXPECT_EQ(j.substr(0, j.find("\"example\"")),
            R"({"service":"checkout","windowStart":"2024-05-01T09:55:00Z",)"
            R"("windowEnd":"2024-05-01T10:00:00Z","errorCount":12,"baselineMean":2.5,)"
            R"("excess":9.5,"patterns":[{"signature":"sig \u003c1\u003e","count":12,)"
            R"("baselineMean":2.5,"excess":9.5,"novel":false,)");
  EXPECT_NE(j.find(R"("novel":true,"clients":2,"example":{"Timestamp")"), std::string::npos);
}

}  // namespace
}  // namespace features
