/*
 * Turns a list of error events into spikes: services whose current window holds enough errors
 * above their usual level, with the patterns responsible. FrameOf fixes the window boundaries, a
 * detector counts events per service and pattern, and SpikeBuilder applies the thresholds through
 * Begin, then Pattern per key, then Finish. DetectSpikes gets its counts by scanning the list;
 * SpikeIndex sorts the events once and then answers each instant by binary search. Both must keep
 * the same filter, keys and boundaries, or their results drift apart. Suppressor works on finished
 * spikes and remembers across calls what it let through.
 */
#include "features/spike.h"

#include <algorithm>
#include <unordered_set>

#include "features/text_ids.h"

namespace features {
namespace {

// Share of the highest baseline windows left out of the mean, so that an earlier burst does not
// raise the level that later errors are measured against.
constexpr double kTrim = 0.2;

// DataSince and WarmupWindows pass through unchanged, because zero has a meaning of its own for
// them in FrameOf. Later code relies on Window and BaselineWindows being positive here: one is a
// divisor, the other an array length.
SpikeConfig WithDefaults(SpikeConfig cfg) {
  const SpikeConfig d = DefaultSpikeConfig();
  if (cfg.Window <= 0) cfg.Window = d.Window;
  if (cfg.BaselineWindows <= 0) cfg.BaselineWindows = d.BaselineWindows;
  if (cfg.MinExcess <= 0) cfg.MinExcess = d.MinExcess;
  if (cfg.TopPatterns <= 0) cfg.TopPatterns = d.TopPatterns;
  if (cfg.Multiple <= 0) cfg.Multiple = d.Multiple;
  return cfg;
}

// The windows of one evaluation, with the defaults applied.
struct Frame {
  SpikeConfig cfg;
  Time at, curStart, baseStart;
  // False when the warm-up guard rules the evaluation out.
  bool open = true;
};

// Lays the windows out backwards from `at`. With the defaults and `at` 12:00, the current window
// starts at 11:55 and the 36 baseline windows reach back three hours to 8:55.
Frame FrameOf(Time at, SpikeConfig cfg) {
  Frame f;
  f.cfg = WithDefaults(cfg);
  f.at = at.UTC();
  f.curStart = util::Add(f.at, -f.cfg.Window);
  f.baseStart = util::Add(f.curStart, -util::Times(f.cfg.BaselineWindows, f.cfg.Window));
  if (!f.cfg.DataSince.IsZero()) {
    // Without an explicit setting, six windows of history are enough, or fewer if the baseline
    // itself is shorter. With 5-minute windows and data since 10:00, evaluation opens once
    // curStart reaches 10:30, so at 10:35.
    const int64_t warm =
        f.cfg.WarmupWindows > 0 ? f.cfg.WarmupWindows : std::min<int64_t>(f.cfg.BaselineWindows, 6);
    f.open = util::Sub(f.curStart, f.cfg.DataSince) >= util::Times(warm, f.cfg.Window);
  }
  return f;
}

// Turns one service's counts into a Spike. Both detectors feed it the same
// numbers, so their results agree to the last bit: the summed excess is
// added up in the final pattern order, not in hash-map order.
class SpikeBuilder {
 public:
  // Keeps a reference, so the Frame must outlive the builder.
  explicit SpikeBuilder(const Frame& f) : f_(f) {}

  // Starts from a fresh Spike, which discards patterns left by a service that Finish rejected and
  // replaces the moved-from value of one it accepted.
  void Begin(std::string_view service, int64_t cur, std::span<const int64_t> base) {
    spike_ = Spike();
    spike_.Service = Str(service);
    spike_.WindowStart = f_.curStart;
    spike_.WindowEnd = f_.at;
    spike_.ErrorCount = cur;
    spike_.BaselineMean = trimmedMean(base, kTrim);
  }

  void Pattern(std::string_view key, int64_t cur, std::span<const int64_t> base, int64_t clients,
               const Event& example) {
    if (cur <= 0) return;
    const double mean = trimmedMean(base, kTrim);
    const int64_t total = sum(base);
    const double excess = static_cast<double>(cur) - mean;
    // Needed besides the multiple below: a Multiple under 1 would otherwise admit patterns at or
    // below their own mean.
    if (!(excess > 0)) return;
    // With mean 4 and multiple 3, a count of 11 is rejected and 12 passes with excess 8. A pattern
    // without any baseline events skips this test.
    if (total != 0 && !(static_cast<double>(cur) >= f_.cfg.Multiple * mean)) return;
    PatternDelta p;
    p.Signature = Str(key);
    p.Count = cur;
    p.BaselineMean = mean;
    p.Excess = excess;
    // Uses the raw total, not the mean: 4 errors in a single one of 36 windows are trimmed away
    // and give mean 0, yet the pattern has been seen before and is not novel.
    p.Novel = total == 0;
    p.Clients = clients;
    p.Example = example;
    spike_.Patterns.push_back(std::move(p));
  }

  // Appends the spike to *out when its excess reaches the minimum.
  void Finish(std::vector<Spike>* out) {
    std::vector<PatternDelta>& ps = spike_.Patterns;
    // Signatures are distinct within a service, so the tie-break gives one fixed order whatever
    // order the patterns arrived in.
    std::sort(ps.begin(), ps.end(), [](const PatternDelta& x, const PatternDelta& y) {
      if (x.Excess != y.Excess) return x.Excess > y.Excess;
      return x.Signature.view() < y.Signature.view();
    });
    double excess = 0;
    for (const PatternDelta& p : ps) excess += p.Excess;
    if (excess < static_cast<double>(f_.cfg.MinExcess)) return;
    spike_.Excess = excess;
    // Cut only after summing, so the spike's Excess also covers patterns missing from the list and
    // can be larger than the sum of those shown.
    if (static_cast<int64_t>(ps.size()) > f_.cfg.TopPatterns) {
      ps.resize(static_cast<size_t>(f_.cfg.TopPatterns));
    }
    out->push_back(std::move(spike_));
  }

 private:
  const Frame& f_;
  Spike spike_;
};

// The one filter both detectors share. Labels must be in place before it runs, since a later
// BadActor or IsDuplicate change would alter the counts.
bool Counted(const Event& e) { return e.IsError && !e.IsDuplicate && e.BadActor.empty(); }

// Events without a service are pooled with those whose service is literally "unknown".
std::string_view ServiceName(const Event& e) {
  return e.Service.empty() ? std::string_view("unknown") : e.Service.view();
}

// The pattern key as the event's own text.
const Str& PatternKeyText(const Event& e) {
  // Must pick the same text as PatternKey: SpikeIndex numbers pairs by this one but stores the
  // other as the pair's key. With both fields empty, the events share the empty key.
  if (!e.PatternSignature.empty() || e.IssueFingerprint.empty()) return e.PatternSignature;
  return e.IssueFingerprint;
}

std::string_view PatternKey(const Event& e) {
  return e.PatternSignature.empty() ? issueKey(e) : e.PatternSignature.view();
}

}  // namespace

double trimmedMean(std::span<const int64_t> counts, double trim) {
  if (counts.empty()) return 0;
  std::vector<int64_t> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end());
  const int64_t n = static_cast<int64_t>(sorted.size());
  // The product is truncated, so 36 counts at trim 0.2 drop 7 and keep 29, while 4 counts drop
  // none. Only the high end is trimmed, because the sort is ascending and the sum takes the first
  // `keep` values.
  int64_t keep = n - static_cast<int64_t>(static_cast<double>(n) * trim);
  if (keep <= 0) keep = 1;
  int64_t total = 0;
  for (int64_t i = 0; i < keep; ++i) total += sorted[i];
  return static_cast<double>(total) / static_cast<double>(keep);
}

int64_t sum(std::span<const int64_t> v) {
  int64_t total = 0;
  for (int64_t x : v) total += x;
  return total;
}

std::string_view issueKey(const Event& e) {
  return e.IssueFingerprint.empty() ? e.PatternSignature.view() : e.IssueFingerprint.view();
}

void SortSpikes(std::vector<Spike>* spikes) {
  std::sort(spikes->begin(), spikes->end(), [](const Spike& x, const Spike& y) {
    if (x.Excess != y.Excess) return x.Excess > y.Excess;
    return x.Service.view() < y.Service.view();
  });
}

std::vector<Spike> DetectSpikes(const std::vector<Event>& events, Time at, SpikeConfig cfg) {
  const Frame f = FrameOf(at, cfg);
  if (!f.open) return {};

  // The maps are keyed by views into the events' own texts, which therefore have to stay in place
  // until the spikes are built.
  struct agg {
    int64_t cur = 0;
    std::vector<int64_t> base;
    const Event* example = nullptr;  // the last current-window event
    std::unordered_set<std::string_view> clients;
  };
  struct svc {
    int64_t cur = 0;
    std::vector<int64_t> base;
    std::unordered_map<std::string_view, agg> patterns;
  };

  const size_t nbase = static_cast<size_t>(f.cfg.BaselineWindows);
  std::unordered_map<std::string_view, svc> services;
  for (const Event& e : events) {
    if (!Counted(e)) continue;
    const Time& t = e.Timestamp;
    // Windows are half-open: an event exactly at curStart is current, one exactly at `at` is not
    // counted.
    const bool current = f.curStart <= t && t < f.at;
    if (!current && !(f.baseStart <= t && t < f.curStart)) continue;

    svc& s = services[ServiceName(e)];
    // An empty vector marks an entry the map has just created; nbase is at least 1, so this
    // happens once per entry.
    if (s.base.empty()) s.base.assign(nbase, 0);
    agg& a = s.patterns[PatternKey(e)];
    if (a.base.empty()) a.base.assign(nbase, 0);

    if (current) {
      ++s.cur;
      ++a.cur;
      a.example = &e;
      if (!e.ClientIP.empty()) a.clients.insert(e.ClientIP.view());
    } else {
      size_t idx = static_cast<size_t>(util::Sub(t, f.baseStart) / f.cfg.Window);
      // As t lies before curStart, exact time arithmetic keeps the quotient below nbase; the clamp
      // keeps the writes below in bounds regardless.
      if (idx >= nbase) idx = nbase - 1;
      ++s.base[idx];
      ++a.base[idx];
    }
  }

  std::vector<Spike> out;
  SpikeBuilder b(f);
  for (auto& [name, s] : services) {
    // A service that was noisy earlier but is quiet now cannot spike.
    if (s.cur == 0) continue;
    b.Begin(name, s.cur, s.base);
    for (auto& [key, a] : s.patterns) {
      if (a.cur > 0)
        b.Pattern(key, a.cur, a.base, static_cast<int64_t>(a.clients.size()), *a.example);
    }
    b.Finish(&out);
  }
  SortSpikes(&out);
  return out;
}

// Filters and time-sorts the events, numbers their services and pairs while counting them, then
// distributes them into per-series slices. The pairs' keys are views into the event list.
SpikeIndex::SpikeIndex(const std::vector<Event>& events) : events_(&events) {
  std::vector<uint32_t> order;
  order.reserve(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    if (!Counted(events[i])) continue;
    const int64_t ns = util::UnixNanos(events[i].Timestamp);
    // The extreme values are taken as out of range. The arrays then stay unbuilt, which is why
    // Detect has to test exact_ before it touches them.
    if (ns == INT64_MIN || ns == INT64_MAX) {
      exact_ = false;
      return;
    }
    order.push_back(static_cast<uint32_t>(i));
  }
  // Time order, ties in list order: every window is then one contiguous run
  // of each series, and the last event of a run is the last in list order.
  // The loader delivers time order already, which the check keeps cheap.
  auto earlier = [&](uint32_t a, uint32_t b) { return events[a].Timestamp < events[b].Timestamp; };
  if (!std::is_sorted(order.begin(), order.end(), earlier)) {
    std::stable_sort(order.begin(), order.end(), earlier);
  }

  // Ids for services and pattern keys, from 1; a pair is one key of one
  // service. Texts are numbered without building strings.
  internal::TextIds service_ids, key_ids;
  internal::FlatMap pair_ids;
  const Str unknown("unknown");
  const size_t n = order.size();
  // First the composite ids, from small tables that stay in cache; then the
  // pair lookups, which miss the cache on a long list, prefetched a few
  // events ahead so that the misses overlap.
  std::vector<uint64_t> composite(n);
  std::vector<uint32_t> service_count;
  bool added;
  for (size_t k = 0; k < n; ++k) {
    const Event& e = events[order[k]];
    const Str& name = e.Service.empty() ? unknown : e.Service;
    const uint32_t sid = service_ids.Id(name, &added);
    if (added) {
      services_.push_back(Service{name, 0, 0});
      service_count.push_back(0);
    }
    ++service_count[sid - 1];
    // Service id in the high half, key id in the low half: service 2 with key 5 becomes (2 << 32)
    // | 5. Ids start at 1, so the composite is never 0, the value FlatMap reserves for empty
    // slots.
    composite[k] = (static_cast<uint64_t>(sid) << 32) | key_ids.Id(PatternKeyText(e), &added);
  }
  constexpr size_t kAhead = 16;
  std::vector<uint32_t> pair_of(n);
  std::vector<uint32_t> pair_count;
  for (size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) pair_ids.Prefetch(composite[k + kAhead]);
    uint32_t pid;
    if (const uint32_t* known = pair_ids.Find(composite[k])) {
      pid = *known;
    } else {
      // Pair ids start at 0 and index pairs_ directly, unlike the text ids, which need 1
      // subtracted.
      pid = static_cast<uint32_t>(pairs_.size());
      pair_ids.Insert(composite[k], pid);
      pairs_.push_back(
          Pair{static_cast<uint32_t>(composite[k] >> 32) - 1, PatternKey(events[order[k]]), 0, 0});
      pair_count.push_back(0);
    }
    ++pair_count[pid];
    pair_of[k] = pid;
  }
  composite = {};

  // One array per field, each series a contiguous slice of it.
  size_t offset = 0;
  for (size_t p = 0; p < pairs_.size(); ++p) {
    // Counts of 3 and 2 give slices starting at 0 and 3. `end` begins equal to `begin` and serves
    // as the write position in the fill below, finishing at 3 and 5.
    pairs_[p].begin = pairs_[p].end = offset;
    offset += pair_count[p];
  }
  offset = 0;
  for (size_t s = 0; s < services_.size(); ++s) {
    services_[s].begin = services_[s].end = offset;
    offset += service_count[s];
  }
  pair_t_.resize(n);
  pair_idx_.resize(n);
  service_t_.resize(n);
  order_t_.resize(n);
  order_pair_ = std::move(pair_of);
  // Walking in time order and appending to each slice leaves every series sorted by time, which
  // the binary searches in Detect depend on.
  for (size_t k = 0; k < n; ++k) {
    // Two stages: the pair record far ahead, then the slots it points to.
    if (k + 2 * kAhead < n) __builtin_prefetch(&pairs_[order_pair_[k + 2 * kAhead]]);
    if (k + kAhead < n) {
      const Pair& ahead = pairs_[order_pair_[k + kAhead]];
      __builtin_prefetch(&pair_t_[ahead.end], 1);
      __builtin_prefetch(&pair_idx_[ahead.end], 1);
    }
    const uint32_t i = order[k];
    const int64_t t = util::UnixNanos(events[i].Timestamp);
    Pair& p = pairs_[order_pair_[k]];
    pair_t_[p.end] = t;
    pair_idx_[p.end] = i;
    ++p.end;
    service_t_[services_[p.service].end++] = t;
    order_t_[k] = t;
  }
  pair_seen_.assign(pairs_.size(), 0);
}

// Writes to scratch members, so calls on one index must not overlap.
std::vector<Spike> SpikeIndex::Detect(Time at, SpikeConfig cfg) {
  const Frame f = FrameOf(at, cfg);
  if (!f.open) return {};
  const int64_t atNs = util::UnixNanos(f.at);
  const int64_t baseNs = util::UnixNanos(f.baseStart);
  if (!exact_ || atNs == INT64_MIN || atNs == INT64_MAX || baseNs == INT64_MIN ||
      baseNs == INT64_MAX) {
    return DetectSpikes(*events_, at, cfg);
  }
  // Needs no range check of its own, as it lies between baseNs and atNs.
  const int64_t curNs = util::UnixNanos(f.curStart);
  const Duration w = f.cfg.Window;
  const size_t nbase = static_cast<size_t>(f.cfg.BaselineWindows);

  // The pairs with events in the current window, grouped by service.
  ++stamp_;
  // Raising the stamp makes all earlier marks in pair_seen_ stale, which avoids clearing the array
  // on each call.
  active_.clear();
  auto lo = std::lower_bound(order_t_.begin(), order_t_.end(), curNs);
  auto hi = std::lower_bound(lo, order_t_.end(), atNs);
  for (auto it = lo; it != hi; ++it) {
    const uint32_t pid = order_pair_[it - order_t_.begin()];
    if (pair_seen_[pid] != stamp_) {
      pair_seen_[pid] = stamp_;
      active_.push_back(pid);
    }
  }
  // Brings each service's pairs together for the grouped loop below. Their order within a service
  // does not matter, because Finish sorts the patterns.
  std::sort(active_.begin(), active_.end(),
            [&](uint32_t a, uint32_t b) { return pairs_[a].service < pairs_[b].service; });

  // Window counts of a sorted series: boundaries baseStart + j*w for
  // j = 0..nbase are the baseline windows, then the current window ends at
  // `at`. Every boundary lies between baseStart and at, so none overflows.
  auto counts = [&](const std::vector<int64_t>& all, size_t begin, size_t end,
                    std::vector<int64_t>* base, size_t* curLo, size_t* curHi) {
    const int64_t* first = all.data() + begin;
    const int64_t* last = all.data() + end;
    base->resize(nbase);
    const int64_t* prev = std::lower_bound(first, last, baseNs);
    for (size_t j = 0; j < nbase; ++j) {
      // With base 100, width 10 and three windows, the boundaries are 110, 120 and then curNs
      // itself, so the last baseline window ends exactly where the current one starts. Each search
      // resumes at the previous boundary.
      const int64_t to = j + 1 == nbase ? curNs : baseNs + static_cast<int64_t>(j + 1) * w;
      const int64_t* next = std::lower_bound(prev, last, to);
      (*base)[j] = next - prev;
      prev = next;
    }
    *curLo = prev - all.data();
    *curHi = std::lower_bound(prev, last, atNs) - all.data();
  };

  std::vector<Spike> out;
  SpikeBuilder b(f);
  for (size_t i = 0; i < active_.size();) {
    const uint32_t sid = pairs_[active_[i]].service;
    size_t sLo, sHi;
    counts(service_t_, services_[sid].begin, services_[sid].end, &base_, &sLo, &sHi);
    b.Begin(services_[sid].name, static_cast<int64_t>(sHi - sLo), base_);
    for (; i < active_.size() && pairs_[active_[i]].service == sid; ++i) {
      const Pair& p = pairs_[active_[i]];
      size_t cLo, cHi;
      // Overwrites the service's counts in base_, which is fine only because Begin has already
      // reduced them to a mean.
      counts(pair_t_, p.begin, p.end, &base_, &cLo, &cHi);
      clients_.clear();
      // An active pair has at least one event in the current window, so this slot is within the
      // run.
      uint32_t example = pair_idx_[cLo];
      for (size_t k = cLo; k < cHi; ++k) {
        // The run is in time order, but DetectSpikes keeps the last event in list order, so the
        // highest list position is taken.
        example = std::max(example, pair_idx_[k]);
        const Str& ip = (*events_)[pair_idx_[k]].ClientIP;
        if (!ip.empty()) clients_.insert(ip.view());
      }
      b.Pattern(p.key, static_cast<int64_t>(cHi - cLo), base_,
                static_cast<int64_t>(clients_.size()), (*events_)[example]);
    }
    b.Finish(&out);
  }
  SortSpikes(&out);
  return out;
}

Suppressor NewSuppressor(Duration cooldown) {
  Suppressor s;
  s.Cooldown = cooldown > 0 ? cooldown : 30 * util::kMinute;
  return s;
}

// Evaluations should be passed in time order: a WindowEnd earlier than the recorded one gives a
// negative difference and so counts as inside the cool-down.
std::vector<Spike> Suppressor::Filter(const std::vector<Spike>& spikes) {
  std::vector<Spike> out;
  std::string key;
  for (const Spike& sp : spikes) {
    std::vector<PatternDelta> kept;
    double excess = 0;
    for (const PatternDelta& p : sp.Patterns) {
      key.assign(sp.Service.view());
      // The separator keeps service "ab" with signature "c" apart from "a" with "bc".
      key.push_back('\0');
      key.append(p.Signature.view());
      auto it = last.find(key);
      // A pattern let through with count 10 is held back at 19 and passes again at 20. Held-back
      // patterns leave the record untouched, so repeats neither extend the cool-down nor raise the
      // count to be doubled.
      if (it != last.end() && util::Sub(sp.WindowEnd, it->second.at) < Cooldown &&
          p.Count < 2 * it->second.count) {
        continue;
      }
      last[key] = suppressed{sp.WindowEnd, p.Count};
      kept.push_back(p);
      excess += p.Excess;
    }
    if (kept.empty()) continue;
    // ErrorCount and BaselineMean describe the whole service and stay as they were; Excess shrinks
    // to the kept patterns. The minimum excess is not applied again, and spikes keep their input
    // order even where the new Excess would rank them differently.
    Spike copy;
    copy.Service = sp.Service;
    copy.WindowStart = sp.WindowStart;
    copy.WindowEnd = sp.WindowEnd;
    copy.ErrorCount = sp.ErrorCount;
    copy.BaselineMean = sp.BaselineMean;
    copy.Excess = excess;
    copy.Patterns = std::move(kept);
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace features
