#include "run.h"

#include <map>
#include <string>
#include <unordered_map>

#include "alerts/filter.h"
#include "alerts/load.h"
#include "clickhouse/client.h"
#include "features/badactor.h"
#include "features/spike.h"
#include "report.h"
#include "sidecar.h"
#include "util/context.h"
#include "util/log.h"
#include "util/text.h"

namespace velder {
namespace {

// How long opening the store may take; the load has its own deadline.
constexpr util::Duration kConnectTimeout = 30 * util::kSecond;
// One deadline bounds the loader's queries and the earliest-time query.
constexpr util::Duration kLoadTimeout = 10 * util::kMinute;

// "map[a:1 b:2]", the keys in ascending order.
std::string FormatTally(const std::map<std::string, int64_t, std::less<>>& tally) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [label, n] : tally) {
    if (!first) out.push_back(' ');
    first = false;
    out += label;
    out += util::StrFormat(":%lld", static_cast<long long>(n));
  }
  out.push_back(']');
  return out;
}

}  // namespace

int64_t Replay(std::vector<features::Event>& events, const Options& o,
               const features::SpikeConfig& cfg, std::FILE* out) {
  // Marking depends only on fields it never writes, so the labels set here
  // are the ones alert detection would set again at every instant; the
  // index below can therefore be built once, after marking.
  features::MarkBadActors(events, features::BadActorConfig{});

  std::map<std::string, int64_t, std::less<>> badActors;
  for (const features::Event& e : events) {
    if (!e.BadActor.empty()) ++badActors[e.BadActor.str()];
  }
  util::Logf("bad-actor events (ignored for alerts, kept as data): %s of %zu",
             FormatTally(badActors).c_str(), events.size());
  util::Logf("loaded %zu error events", events.size());

  const int64_t minExcess = cfg.MinExcess > 0 ? cfg.MinExcess : 5;
  features::SpikeIndex index(events);
  features::Suppressor suppressor = features::NewSuppressor(o.cooldown);
  std::unordered_map<std::string, classification> verdicts;
  std::map<triage::Category, int64_t> muted;
  int64_t fired = 0;

  const util::Time origin = util::Add(o.start, util::Times(o.baseline_windows, o.window));
  for (util::Time at = util::Add(origin, o.window); at <= o.end; at = util::Add(at, o.step)) {
    std::vector<features::Spike> spikes;
    if (o.show_muted) {
      spikes = alerts::FilterActionable(index.Detect(at, cfg), true, nullptr);
    } else {
      // Alert detection, with the muted patterns tallied on the way.
      for (features::Spike& s : alerts::FilterActionable(index.Detect(at, cfg), false, &muted)) {
        if (s.Excess >= static_cast<double>(minExcess)) spikes.push_back(std::move(s));
      }
    }

    for (const features::Spike& s : suppressor.Filter(spikes)) {
      std::vector<classification> cls(s.Patterns.size());
      if (!o.ostrevin.empty()) {
        for (size_t i = 0; i < s.Patterns.size(); ++i) {
          const features::PatternDelta& p = s.Patterns[i];
          auto it = verdicts.find(std::string(p.Signature.view()));
          if (it == verdicts.end()) {
            it = verdicts.emplace(p.Signature.str(), classify(o.ostrevin, ostrevinText(p.Example)))
                     .first;
          }
          cls[i] = it->second;
        }
      }
      if (o.json) {
        printSpikeJSON(out, s, cls);
      } else {
        printSpike(out, s, cls);
      }
      ++fired;
    }
    if (o.step <= 0) break;  // options reject such a step; never loop on one
  }

  for (const auto& [category, n] : muted) {
    util::Logf("muted %lld pattern-window(s) as %s", static_cast<long long>(n), category.c_str());
  }
  util::Logf("%lld alert(s) between %s and %s", static_cast<long long>(fired),
             util::FormatRFC3339(origin).c_str(), util::FormatRFC3339(o.end).c_str());
  return fired;
}

int Run(const Options& o) {
  auto conn = clickhouse::Open(util::Context::WithTimeout(kConnectTimeout),
                               clickhouse::Options{o.addr, o.database, o.user, o.password});
  if (!conn) util::Fatal(conn.error().text);

  const util::Context ctx = util::Context::WithTimeout(kLoadTimeout);
  auto events = alerts::LoadErrorEvents(ctx, **conn, o.database, o.start, o.end);
  if (!events) util::Fatal(events.error().text);
  features::SpikeConfig cfg = o.cfg;
  cfg.DataSince = alerts::DataSince(ctx, **conn, o.database);
  ctx.Cancel();

  Replay(*events, o, cfg, stdout);
  std::fflush(stdout);
  (*conn)->Close();
  return 0;
}

}  // namespace velder
