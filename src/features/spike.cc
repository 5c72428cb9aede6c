#include "features/spike.h"

#include <algorithm>
#include <unordered_set>

namespace features {
namespace {

constexpr double kTrim = 0.2;

struct agg {
  int64_t cur = 0;
  std::vector<int64_t> base;
  // Position of the last current-window event; copied once at the end.
  const Event* example = nullptr;
  std::unordered_set<std::string_view> clients;
};

struct svc {
  int64_t cur = 0;
  std::vector<int64_t> base;
  std::unordered_map<std::string_view, agg> patterns;
};

SpikeConfig WithDefaults(SpikeConfig cfg) {
  const SpikeConfig d = DefaultSpikeConfig();
  if (cfg.Window <= 0) cfg.Window = d.Window;
  if (cfg.BaselineWindows <= 0) cfg.BaselineWindows = d.BaselineWindows;
  if (cfg.MinExcess <= 0) cfg.MinExcess = d.MinExcess;
  if (cfg.TopPatterns <= 0) cfg.TopPatterns = d.TopPatterns;
  if (cfg.Multiple <= 0) cfg.Multiple = d.Multiple;
  return cfg;
}

// n * d, saturated to the Duration range.
Duration Times(int64_t n, Duration d) {
  __int128 v = static_cast<__int128>(n) * d;
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<Duration>(v);
}

}  // namespace

double trimmedMean(std::span<const int64_t> counts, double trim) {
  if (counts.empty()) return 0;
  std::vector<int64_t> sorted(counts.begin(), counts.end());
  std::sort(sorted.begin(), sorted.end());
  const int64_t n = static_cast<int64_t>(sorted.size());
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

std::vector<Spike> DetectSpikes(const std::vector<Event>& events, Time at, SpikeConfig cfg) {
  cfg = WithDefaults(cfg);
  at = at.UTC();
  const Time curStart = util::Add(at, -cfg.Window);
  const Time baseStart = util::Add(curStart, -Times(cfg.BaselineWindows, cfg.Window));

  if (!cfg.DataSince.IsZero()) {
    const int64_t warm = cfg.WarmupWindows > 0 ? cfg.WarmupWindows
                                               : std::min<int64_t>(cfg.BaselineWindows, 6);
    if (util::Sub(curStart, cfg.DataSince) < Times(warm, cfg.Window)) return {};
  }

  const size_t nbase = static_cast<size_t>(cfg.BaselineWindows);
  std::unordered_map<std::string_view, svc> services;
  for (const Event& e : events) {
    if (!e.IsError || e.IsDuplicate || !e.BadActor.empty()) continue;
    const Time& t = e.Timestamp;
    const bool current = curStart <= t && t < at;
    if (!current && !(baseStart <= t && t < curStart)) continue;

    std::string_view name = e.Service.empty() ? std::string_view("unknown") : e.Service.view();
    svc& s = services[name];
    if (s.base.empty()) s.base.assign(nbase, 0);
    std::string_view key = e.PatternSignature.empty() ? issueKey(e) : e.PatternSignature.view();
    agg& a = s.patterns[key];
    if (a.base.empty()) a.base.assign(nbase, 0);

    if (current) {
      ++s.cur;
      ++a.cur;
      a.example = &e;
      if (!e.ClientIP.empty()) a.clients.insert(e.ClientIP.view());
    } else {
      size_t idx = static_cast<size_t>(util::Sub(t, baseStart) / cfg.Window);
      if (idx >= nbase) idx = nbase - 1;
      ++s.base[idx];
      ++a.base[idx];
    }
  }

  std::vector<Spike> out;
  for (auto& [name, s] : services) {
    if (s.cur == 0) continue;
    Spike sp;
    sp.Service = Str(name);
    sp.WindowStart = curStart;
    sp.WindowEnd = at;
    sp.ErrorCount = s.cur;
    sp.BaselineMean = trimmedMean(s.base, kTrim);
    for (auto& [key, a] : s.patterns) {
      if (a.cur <= 0) continue;
      const double mean = trimmedMean(a.base, kTrim);
      const int64_t total = sum(a.base);
      const double excess = static_cast<double>(a.cur) - mean;
      if (!(excess > 0)) continue;
      if (total != 0 && !(static_cast<double>(a.cur) >= cfg.Multiple * mean)) continue;
      sp.Excess += excess;
      PatternDelta p;
      p.Signature = Str(key);
      p.Count = a.cur;
      p.BaselineMean = mean;
      p.Excess = excess;
      p.Novel = total == 0;
      p.Clients = static_cast<int64_t>(a.clients.size());
      p.Example = *a.example;
      sp.Patterns.push_back(std::move(p));
    }
    if (sp.Excess < static_cast<double>(cfg.MinExcess)) continue;
    std::sort(sp.Patterns.begin(), sp.Patterns.end(),
              [](const PatternDelta& x, const PatternDelta& y) {
                if (x.Excess != y.Excess) return x.Excess > y.Excess;
                return x.Signature.view() < y.Signature.view();
              });
    if (static_cast<int64_t>(sp.Patterns.size()) > cfg.TopPatterns) {
      sp.Patterns.resize(static_cast<size_t>(cfg.TopPatterns));
    }
    out.push_back(std::move(sp));
  }
  std::sort(out.begin(), out.end(),
            [](const Spike& x, const Spike& y) { return x.Excess > y.Excess; });
  return out;
}

Suppressor NewSuppressor(Duration cooldown) {
  Suppressor s;
  s.Cooldown = cooldown > 0 ? cooldown : 30 * util::kMinute;
  return s;
}

std::vector<Spike> Suppressor::Filter(const std::vector<Spike>& spikes) {
  std::vector<Spike> out;
  std::string key;
  for (const Spike& sp : spikes) {
    std::vector<PatternDelta> kept;
    double excess = 0;
    for (const PatternDelta& p : sp.Patterns) {
      key.assign(sp.Service.view());
      key.push_back('\0');
      key.append(p.Signature.view());
      auto it = last.find(key);
      if (it != last.end() && util::Sub(sp.WindowEnd, it->second.at) < Cooldown &&
          p.Count < 2 * it->second.count) {
        continue;
      }
      last[key] = suppressed{sp.WindowEnd, p.Count};
      kept.push_back(p);
      excess += p.Excess;
    }
    if (kept.empty()) continue;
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
