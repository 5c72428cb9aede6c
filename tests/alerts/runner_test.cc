#include "alerts/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/spike.h"

namespace alerts {
namespace {

using features::Event;
using features::Spike;

const util::Time kAt = util::FromUnix(1714557600, 0);  // 2024-05-01T10:00:00Z

// n events of one pattern in the current window of kAt (default settings),
// with no baseline, so that the pattern is novel and its excess is n.
void Add(std::vector<Event>* events, std::string_view service, std::string_view signature, int n,
         std::string_view route = "/api/orders", int64_t status = 500,
         std::string_view client = "") {
  for (int i = 0; i < n; ++i) {
    Event e;
    e.Timestamp = util::Add(kAt, -util::kMinute - i * util::kSecond);
    e.Service = service;
    e.IsError = true;
    e.PatternSignature = signature;
    e.Route = route;
    e.StatusCode = status;
    e.ClientIP = client;
    events->push_back(e);
  }
}

std::vector<std::string> Services(const std::vector<Spike>& spikes) {
  std::vector<std::string> out;
  for (const Spike& s : spikes) out.push_back(s.Service.str());
  return out;
}

TEST(DetectAlerts, FinalCutOnTheActionableExcess) {
  const struct {
    int defects;
    int64_t min_excess;
    bool kept;
  } cases[] = {
      // The probe pattern (excess 10) carries the detector's test, not the
      // final one.
      {4, 0, false}, {5, 0, true}, {4, 5, false}, {5, 5, true}, {7, 8, false}, {8, 8, true},
  };
  for (const auto& c : cases) {
    std::vector<Event> events;
    Add(&events, "checkout", "probe", 10, "/.env", 404);
    Add(&events, "checkout", "defect", c.defects);
    features::SpikeConfig cfg;
    cfg.MinExcess = c.min_excess;
    ASSERT_EQ(features::DetectSpikes(events, kAt, cfg).size(), 1u);
    std::vector<Spike> got = DetectAlerts(events, kAt, cfg);
    ASSERT_EQ(got.size(), c.kept ? 1u : 0u) << c.defects << " " << c.min_excess;
    if (c.kept) {
      EXPECT_EQ(got[0].Excess, c.defects);
      ASSERT_EQ(got[0].Patterns.size(), 1u);
      EXPECT_EQ(got[0].Patterns[0].Signature, "defect");
    }
  }
}

TEST(DetectAlerts, DetectorThresholdIsMinExcessToo) {
  // Excess 7 passes the final cut of 5 but not a detector threshold of 8.
  std::vector<Event> events;
  Add(&events, "checkout", "defect", 7);
  features::SpikeConfig cfg;
  EXPECT_EQ(DetectAlerts(events, kAt, cfg).size(), 1u);
  cfg.MinExcess = 8;
  EXPECT_TRUE(DetectAlerts(events, kAt, cfg).empty());
}

TEST(DetectAlerts, MarksBadActorsFirst) {
  // One address probes three paths and causes ten defects: once marked,
  // none of its events count.
  std::vector<Event> events;
  for (const char* probe : {"/.env", "/.git/config", "/wp-login.php"}) {
    Add(&events, "web", "probe", 1, probe, 404, "203.0.113.7");
  }
  Add(&events, "web", "defect", 10, "/api/orders", 500, "203.0.113.7");
  EXPECT_EQ(features::DetectSpikes(events, kAt, {}).size(), 1u);  // unmarked
  EXPECT_TRUE(DetectAlerts(events, kAt, {}).empty());
  for (const Event& e : events) EXPECT_EQ(e.BadActor, "probe-scanner");
}

TEST(DetectAlerts, KeepsTheDetectorOrder) {
  // Detector order: a (25) before b (10); after filtering a has 5, b 10.
  std::vector<Event> events;
  Add(&events, "a", "probe", 20, "/.env", 404);
  Add(&events, "a", "defect", 5);
  Add(&events, "b", "defect", 10);
  std::vector<Spike> got = DetectAlerts(events, kAt, {});
  EXPECT_EQ(Services(got), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Excess, 5);
  EXPECT_EQ(got[1].Excess, 10);
}

TEST(DetectAlerts, MarkerGivesTheSameAlerts) {
  std::vector<Event> events;
  Add(&events, "a", "probe", 20, "/.env", 404);
  Add(&events, "a", "defect", 6);
  for (const char* probe : {"/.env", "/.git/config", "/wp-login.php"}) {
    Add(&events, "b", "probe", 1, probe, 404, "203.0.113.7");
  }
  Add(&events, "b", "defect", 10, "/api/orders", 500, "203.0.113.7");
  Add(&events, "c", "defect", 9);
  std::vector<Event> plain_events = events;
  features::BadActorMarker marker;
  for (util::Time at : {kAt, util::Add(kAt, util::kMinute), util::Add(kAt, 2 * util::kMinute)}) {
    std::vector<Spike> plain = DetectAlerts(plain_events, at, {});
    std::vector<Spike> marked = DetectAlerts(events, at, {}, &marker);
    EXPECT_EQ(Services(marked), Services(plain));
    EXPECT_EQ(Services(marked), (std::vector<std::string>{"a", "c"}));
  }
}

TEST(DetectAlerts, NothingToReport) {
  std::vector<Event> events;
  EXPECT_TRUE(DetectAlerts(events, kAt, {}).empty());
  Add(&events, "a", "lifecycle", 12, "/healthz", 200);
  EXPECT_TRUE(DetectAlerts(events, kAt, {}).empty());
}

}  // namespace
}  // namespace alerts
