/*
 * Tests the detection of spikes and the suppression of repeated ones. The detection cases build
 * event lists around one fixed time: a current window of five minutes up to kAt and 36 baseline
 * windows before it. Current errors are compared, per service and pattern, with a trimmed mean of
 * the baseline counts. The Suppressor cases feed hand-made spikes to a filter that remembers what
 * it let through, so there the order of calls decides the result.
 */
#include "features/spike.h"

#include <gtest/gtest.h>

#include <string>

namespace features {
namespace {

using util::kMinute;

const Time kAt = util::FromUnix(1714557600, 0);  // 2024-05-01T10:00:00Z
const Time kCurStart = util::Add(kAt, -5 * kMinute);
// The baseline reaches back three hours, from 09:55 to 06:55.
const Time kBaseStart = util::Add(kCurStart, -36 * 5 * kMinute);

Event Ev(Time t, std::string_view sig, std::string_view service = "checkout") {
  Event e;
  e.Timestamp = t;
  e.Service = service;
  e.PatternSignature = sig;
  e.IsError = true;
  return e;
}

void AddN(std::vector<Event>* evs, int n, Time t, std::string_view sig) {
  for (int i = 0; i < n; ++i) evs->push_back(Ev(t, sig));
}

// Two events of `sig` in each of the 36 default baseline windows.
void AddSteadyBaseline(std::vector<Event>* evs, std::string_view sig) {
  // The extra unit puts the events just inside window w rather than on its edge.
  for (int w = 0; w < 36; ++w) AddN(evs, 2, util::Add(kBaseStart, w * 5 * kMinute + 1), sig);
}

TEST(TrimmedMean, DropsOnlyTheLargest) {
  struct Case {
    std::vector<int64_t> in;
    double want;
  } cases[] = {
      {{}, 0}, {{4, 1, 3, 2}, 2.5}, {{10, 0, 0, 0, 0}, 0}, {{1, 2, 3, 4, 5, 100}, 3}, {{7}, 7},
  };
  // The number dropped is the given share of the length, rounded down: 0.2 of 4 is 0.8, so nothing
  // goes and the mean is 2.5; 0.2 of 6 is 1.2, so only the 100 goes and 15 / 5 gives 3.
  for (const Case& c : cases) {
    std::vector<int64_t> copy = c.in;
    EXPECT_EQ(trimmedMean(c.in, 0.2), c.want);
    EXPECT_EQ(c.in, copy);
  }
  std::vector<int64_t> base(36, 0);
  for (int i = 0; i < 7; ++i) base[i] = 1000;  // the 7 largest of 36 are dropped
  EXPECT_EQ(trimmedMean(base, 0.2), 0);
}

TEST(DetectSpikes, WindowBoundaries) {
  std::vector<Event> evs;
  // Windows include their start and exclude their end, so only the five events at kCurStart count
  // as current.
  AddN(&evs, 5, kCurStart, "at-start");  // current window
  AddN(&evs, 5, kAt, "at-end");          // excluded
  AddN(&evs, 1, kBaseStart, "base0");    // baseline window 0
  AddN(&evs, 1, util::Add(kCurStart, -1), "last-base");
  AddN(&evs, 1, util::Add(kBaseStart, -1), "before");  // outside
  auto spikes = DetectSpikes(evs, kAt, {});
  ASSERT_EQ(spikes.size(), 1u);
  EXPECT_EQ(spikes[0].ErrorCount, 5);
  ASSERT_EQ(spikes[0].Patterns.size(), 1u);
  EXPECT_EQ(spikes[0].Patterns[0].Signature, "at-start");
  EXPECT_EQ(spikes[0].WindowStart, kCurStart);
  EXPECT_EQ(spikes[0].WindowEnd, kAt);

  // Baseline events land in the windows the boundaries say: with 5 of them
  // in the last baseline window only, a pattern there is not novel.
  std::vector<Event> evs2;
  AddN(&evs2, 5, kCurStart, "p");
  // One event a single unit before the current window makes the pattern known. Novel depends on
  // the pattern having been seen in the baseline, not on the mean, which is still zero here.
  AddN(&evs2, 1, util::Add(kCurStart, -1), "p");
  auto s2 = DetectSpikes(evs2, kAt, {});
  ASSERT_EQ(s2.size(), 1u);
  EXPECT_FALSE(s2[0].Patterns[0].Novel);
  EXPECT_EQ(s2[0].Patterns[0].BaselineMean, 0);  // one window in 36 is trimmed away
}

TEST(DetectSpikes, NovelThreshold) {
  // With no baseline the excess is the count itself, and the default minimum of 5 is inclusive: 4
  // stays silent, 5 reports.
  for (int n : {4, 5}) {
    std::vector<Event> evs;
    AddN(&evs, n, util::Add(kCurStart, 10), "novel");
    auto spikes = DetectSpikes(evs, kAt, {});
    if (n == 4) {
      EXPECT_TRUE(spikes.empty());
      continue;
    }
    ASSERT_EQ(spikes.size(), 1u);
    EXPECT_EQ(spikes[0].Excess, 5);
    EXPECT_EQ(spikes[0].Patterns[0].BaselineMean, 0);
    EXPECT_TRUE(spikes[0].Patterns[0].Novel);
    EXPECT_EQ(spikes[0].Patterns[0].Excess, 5);
  }
}

TEST(DetectSpikes, RisingPatternAgainstItsMultiple) {
  struct Case {
    int cur;
    bool spike;
  } cases[] = {{7, true}, {6, false}, {5, false}};
  // The baseline mean is 2, so three times it is 6. A count of 7 passes that and exceeds the mean
  // by 5, the minimum; 6 leaves an excess of 4 and 5 one of 3, both too small.
  for (const Case& c : cases) {
    std::vector<Event> evs;
    AddSteadyBaseline(&evs, "steady");
    AddN(&evs, c.cur, util::Add(kCurStart, 1), "steady");
    auto spikes = DetectSpikes(evs, kAt, {});
    ASSERT_EQ(spikes.size(), c.spike ? 1u : 0u) << c.cur;
    if (c.spike) {
      EXPECT_EQ(spikes[0].Excess, 5);
      EXPECT_EQ(spikes[0].BaselineMean, 2);
      EXPECT_EQ(spikes[0].Patterns[0].BaselineMean, 2);
      EXPECT_FALSE(spikes[0].Patterns[0].Novel);
    }
  }
  // With 6, the pattern qualifies (excess 4) but stays below the minimum
  // on its own; a second novel pattern of 1 lifts the service to 5.
  std::vector<Event> evs;
  AddSteadyBaseline(&evs, "steady");
  AddN(&evs, 6, util::Add(kCurStart, 1), "steady");
  AddN(&evs, 1, util::Add(kCurStart, 1), "other");
  auto spikes = DetectSpikes(evs, kAt, {});
  ASSERT_EQ(spikes.size(), 1u);
  EXPECT_EQ(spikes[0].Excess, 5);
  EXPECT_EQ(spikes[0].ErrorCount, 7);
}

TEST(DetectSpikes, SkipsNonErrorsDuplicatesAndLabelledEvents) {
  std::vector<Event> evs;
  AddN(&evs, 5, util::Add(kCurStart, 1), "p");
  evs[0].IsError = false;
  evs[1].IsDuplicate = true;
  evs[2].BadActor = "enumerator";
  EXPECT_TRUE(DetectSpikes(evs, kAt, {}).empty());
  // Two of the first five events count, so three more make exactly 5. One wrongly kept event would
  // show as an ErrorCount of 6.
  AddN(&evs, 3, util::Add(kCurStart, 1), "p");
  auto spikes = DetectSpikes(evs, kAt, {});
  ASSERT_EQ(spikes.size(), 1u);
  EXPECT_EQ(spikes[0].ErrorCount, 5);
}

TEST(DetectSpikes, ServiceAndPatternKeys) {
  std::vector<Event> evs;
  for (int i = 0; i < 5; ++i) {
    Event a = Ev(util::Add(kCurStart, i), "", "");
    // The fingerprint stands in for the empty signature, so the two events of each pass go to two
    // different patterns, both under the same service.
    a.IssueFingerprint = "fp";
    evs.push_back(a);
    evs.push_back(Ev(util::Add(kCurStart, i), "", ""));  // both keys empty
  }
  auto spikes = DetectSpikes(evs, kAt, {});
  ASSERT_EQ(spikes.size(), 1u);
  EXPECT_EQ(spikes[0].Service, "unknown");
  ASSERT_EQ(spikes[0].Patterns.size(), 2u);
  // Equal excess: ascending signature, the empty one first.
  EXPECT_EQ(spikes[0].Patterns[0].Signature, "");
  EXPECT_EQ(spikes[0].Patterns[1].Signature, "fp");
}

TEST(DetectSpikes, ExampleClientsAndTopCut) {
  std::vector<Event> evs;
  const char* sigs[] = {"a", "b", "c", "d", "e", "f", "g"};
  for (int i = 0; i < 7; ++i) AddN(&evs, 10 + i, util::Add(kCurStart, i), sigs[i]);
  evs[0].ClientIP = "1.1.1.1";
  evs[1].ClientIP = "1.1.1.1";
  evs[2].ClientIP = "2.2.2.2";
  evs[9].Message = "last of a";
  auto spikes = DetectSpikes(evs, kAt, {});
  ASSERT_EQ(spikes.size(), 1u);
  const Spike& s = spikes[0];
  // The sum is 91 and includes "a" and "b", which the cut to five patterns drops from the list.
  EXPECT_EQ(s.Excess, 10 + 11 + 12 + 13 + 14 + 15 + 16);
  ASSERT_EQ(s.Patterns.size(), 5u);
  EXPECT_EQ(s.Patterns[0].Signature, "g");
  EXPECT_EQ(s.Patterns[4].Signature, "c");

  // The cut above removes "a", so its fields are checked in a run of its own. Its ten events share
  // one time, and the example is the last of them in the list. The seven events without a ClientIP
  // add nothing to the client count.
  std::vector<Event> evs2(evs.begin(), evs.begin() + 10);  // pattern "a" only
  auto s2 = DetectSpikes(evs2, kAt, {});
  ASSERT_EQ(s2.size(), 1u);
  EXPECT_EQ(s2[0].Patterns[0].Clients, 2);
  EXPECT_EQ(s2[0].Patterns[0].Example.Message, "last of a");
}

TEST(DetectSpikes, ResultSortedByExcess) {
  std::vector<Event> evs;
  AddN(&evs, 6, util::Add(kCurStart, 1), "x");
  // The counts arrive as 6, 9, 7, so the expected order by excess differs from the order of input.
  for (int i = 0; i < 9; ++i) evs.push_back(Ev(util::Add(kCurStart, 2), "y", "payments"));
  for (int i = 0; i < 7; ++i) evs.push_back(Ev(util::Add(kCurStart, 2), "z", "search"));
  auto spikes = DetectSpikes(evs, kAt, {});
  ASSERT_EQ(spikes.size(), 3u);
  EXPECT_EQ(spikes[0].Service, "payments");
  EXPECT_EQ(spikes[1].Service, "search");
  EXPECT_EQ(spikes[2].Service, "checkout");
}

TEST(DetectSpikes, WarmupGuard) {
  std::vector<Event> evs;
  AddN(&evs, 5, util::Add(kCurStart, 1), "p");
  struct Case {
    util::Duration before;
    int64_t warmup;
    bool spikes;
  } cases[] = {
      {30 * kMinute, 0, true},
      {29 * kMinute, 0, false},
      {10 * kMinute, 2, true},
      {9 * kMinute, 2, false},
  };
  // A warmup of 0 means six windows here: 30 minutes of data before the current window suffice, 29
  // do not. With 2 the limit is 10 minutes, again inclusive.
  for (const Case& c : cases) {
    SpikeConfig cfg;
    cfg.DataSince = util::Add(kCurStart, -c.before);
    cfg.WarmupWindows = c.warmup;
    EXPECT_EQ(!DetectSpikes(evs, kAt, cfg).empty(), c.spikes) << c.before;
  }
}

TEST(DetectSpikes, ZeroConfigMeansDefaultsAndInputIsUntouched) {
  std::vector<Event> evs;
  AddSteadyBaseline(&evs, "steady");
  AddN(&evs, 7, util::Add(kCurStart, 1), "steady");
  AddN(&evs, 3, util::Add(kCurStart, 1), "new");
  evs.back().ClientIP = "8.8.8.8";
  const std::vector<Event> before = evs;
  // Negative values must fall back to the defaults just as unset ones do.
  SpikeConfig neg;
  neg.Window = -1;
  neg.BaselineWindows = -1;
  neg.Multiple = -1;
  neg.MinExcess = -1;
  neg.TopPatterns = -1;
  auto json = [](const std::vector<Spike>& v) {
    util::JsonWriter w;
    w.BeginArray();
    for (const Spike& s : v) WriteJson(&w, s);
    w.EndArray();
    return *std::move(w).Finish();
  };
  const std::string want = json(DetectSpikes(evs, kAt, DefaultSpikeConfig()));
  EXPECT_EQ(json(DetectSpikes(evs, kAt, {})), want);
  EXPECT_EQ(json(DetectSpikes(evs, kAt, neg)), want);
  ASSERT_EQ(evs.size(), before.size());
  for (size_t i = 0; i < evs.size(); ++i) {
    util::JsonWriter a, b;
    WriteJson(&a, evs[i]);
    WriteJson(&b, before[i]);
    ASSERT_EQ(*std::move(a).Finish(), *std::move(b).Finish());
  }
}

// The excess equals the count, as for a pattern without baseline. Filter is given no time of its
// own, so end places the spike in time.
Spike OnePattern(Time end, int64_t count, std::string_view sig = "sig") {
  Spike s;
  s.Service = "checkout";
  s.WindowEnd = end;
  s.WindowStart = util::Add(end, -5 * kMinute);
  PatternDelta p;
  p.Signature = sig;
  p.Count = count;
  p.Excess = static_cast<double>(count);
  s.Patterns.push_back(p);
  s.Excess = p.Excess;
  return s;
}

TEST(Suppressor, CooldownAndDoubling) {
  Suppressor sup = NewSuppressor(30 * kMinute);
  struct Step {
    int minute;
    int64_t count;
    bool through;
  } steps[] = {
      {0, 3, true},  {10, 5, false}, {20, 6, true}, {45, 7, false},
      {50, 1, true}, {40, 1, false},  // before the stored time: within the cool-down, no doubling
      {40, 2, true},
  };
  // Only a spike let through updates the stored time and count. The 6 at minute 20 doubles the 3
  // of minute 0, so the blocked 5 left no trace. Minute 50 passes with a count of 1 because it
  // lies 30 minutes after minute 20, whatever was blocked at 45. The last 2 doubles that 1.
  for (const Step& s : steps) {
    auto out = sup.Filter({OnePattern(util::Add(kAt, s.minute * kMinute), s.count)});
    EXPECT_EQ(out.size(), s.through ? 1u : 0u) << s.minute << " " << s.count;
  }
}

TEST(Suppressor, KeysAndPartialSpikes) {
  Suppressor sup = NewSuppressor(0);
  // Zero and negative cool-downs both become 30 minutes.
  EXPECT_EQ(sup.Cooldown, 30 * kMinute);
  EXPECT_EQ(NewSuppressor(-kMinute).Cooldown, 30 * kMinute);

  Spike first = OnePattern(kAt, 4, "a");
  ASSERT_EQ(sup.Filter({first}).size(), 1u);

  // Pattern "a" comes back after one minute with the same count and is removed, while "b" is new
  // and stays. The spike's excess falls from 6.5 to 2.5, the share of "b"; ErrorCount and
  // BaselineMean still describe the whole service.
  Spike two = OnePattern(util::Add(kAt, kMinute), 4, "a");
  two.ErrorCount = 9;
  two.BaselineMean = 1.5;
  PatternDelta b = two.Patterns[0];
  b.Signature = "b";
  b.Excess = 2.5;
  two.Patterns.push_back(b);
  two.Excess = 6.5;
  Spike other = OnePattern(util::Add(kAt, kMinute), 4, "a");
  other.Service = "payments";  // same signature, another service: independent

  auto out = sup.Filter({two, other});
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].Patterns.size(), 1u);
  EXPECT_EQ(out[0].Patterns[0].Signature, "b");
  EXPECT_EQ(out[0].Excess, 2.5);
  EXPECT_EQ(out[0].ErrorCount, 9);
  EXPECT_EQ(out[0].BaselineMean, 1.5);
  EXPECT_EQ(out[1].Service, "payments");
  EXPECT_EQ(two.Patterns.size(), 2u);  // input untouched
  EXPECT_EQ(two.Excess, 6.5);
}

}  // namespace
}  // namespace features
