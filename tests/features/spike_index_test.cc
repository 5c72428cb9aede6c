/*
 * Holds SpikeIndex to the results of DetectSpikes, which serves as the reference. Both get the
 * same events, time and settings, and their spikes are compared as JSON text, so the order of the
 * results counts too. Random lists cover the ordinary cases; a second test covers times far in the
 * future.
 */
#include <gtest/gtest.h>

#include <random>

#include "features/spike.h"

namespace features {
namespace {

// An empty list gives "[]", the text the random test uses to tell results with spikes from those
// without.
std::string Json(const std::vector<Spike>& spikes) {
  util::JsonWriter w;
  w.BeginArray();
  for (const Spike& s : spikes) WriteJson(&w, s);
  w.EndArray();
  return *std::move(w).Finish();
}

// Random lists with everything the detector distinguishes: unsorted times,
// ties, skipped events, service and key fallbacks, repeated clients.
std::vector<Event> RandomEvents(std::mt19937_64& rng, const Time& start, util::Duration span) {
  const char* services[] = {"", "unknown", "checkout", "payments", "search"};
  const char* sigs[] = {"", "a", "b", "c", "d", "e", "f", "g"};
  const char* fps[] = {"", "fp1", "fp2"};
  const char* ips[] = {"", "", "1.1.1.1", "2.2.2.2", "3.3.3.3"};
  std::vector<Event> evs(rng() % 3000);
  for (Event& e : evs) {
    // Coarse times make equal timestamps frequent.
    e.Timestamp =
        util::Add(start, static_cast<int64_t>(rng() % (span / util::kSecond)) * util::kSecond);
    e.Service = services[rng() % 5];
    e.PatternSignature = sigs[rng() % 8];
    e.IssueFingerprint = fps[rng() % 3];
    e.ClientIP = ips[rng() % 5];
    e.Message = std::to_string(rng() % 1000);
    e.IsError = rng() % 20 != 0;
    e.IsDuplicate = rng() % 20 == 0;
    if (rng() % 30 == 0) e.BadActor = "bot-4xx";
  }
  // About half the lists are in time order. The stable sort keeps events with equal times in their
  // list order.
  if (rng() % 2) {
    std::stable_sort(evs.begin(), evs.end(),
                     [](const Event& a, const Event& b) { return a.Timestamp < b.Timestamp; });
  }
  return evs;
}

TEST(SpikeIndex, AgreesWithDetectSpikesOnRandomLists) {
  std::mt19937_64 rng(7);
  const Time start = util::FromUnix(1714521600, 0);
  int nonEmpty = 0;
  for (int round = 0; round < 60; ++round) {
    const util::Duration span = static_cast<int64_t>(1 + rng() % 6) * util::kHour;
    std::vector<Event> evs = RandomEvents(rng, start, span);
    SpikeConfig cfg;
    // Zero to nine minutes plus up to two of the smallest units, so windows also end off the whole
    // second. The numeric settings reach zero or below, where defaults apply.
    cfg.Window = static_cast<int64_t>(rng() % 10) * util::kMinute + static_cast<int64_t>(rng() % 3);
    cfg.BaselineWindows = static_cast<int64_t>(rng() % 40) - 2;
    cfg.Multiple = static_cast<double>(rng() % 9) / 2 - 0.5;
    cfg.MinExcess = static_cast<int64_t>(rng() % 8) - 1;
    cfg.TopPatterns = static_cast<int64_t>(rng() % 7) - 1;
    if (rng() % 3 == 0)
      cfg.DataSince = util::Add(start, static_cast<int64_t>(rng() % 90) * util::kMinute);
    cfg.WarmupWindows = static_cast<int64_t>(rng() % 4) - 1;

    SpikeIndex index(evs);
    const util::Duration step = static_cast<int64_t>(1 + rng() % 7) * util::kMinute;
    // One index answers all times without being rebuilt. At the first one no event is earlier, so
    // the window is empty.
    for (Time at = start; at <= util::Add(start, span); at = util::Add(at, step)) {
      const std::string want = Json(DetectSpikes(evs, at, cfg));
      ASSERT_EQ(Json(index.Detect(at, cfg)), want) << "round " << round;
      nonEmpty += want != "[]";
    }
  }
  EXPECT_GT(nonEmpty, 100);  // the comparison covered real spikes
}

TEST(SpikeIndex, FarTimesFallBackToTheScan) {
  std::vector<Event> evs(6);
  for (Event& e : evs) {
    e.IsError = true;
    e.Service = "s";
    e.Timestamp = util::FromUnix(int64_t{400} * 365 * 86400, 0);  // past 2262
  }
  SpikeIndex index(evs);
  // A window excludes its end, so the time asked for must be later than the events.
  const Time at = util::Add(evs[0].Timestamp, util::kSecond);
  auto got = index.Detect(at, {});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Json(got), Json(DetectSpikes(evs, at, {})));
}

}  // namespace
}  // namespace features
