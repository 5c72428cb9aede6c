// The replay exactly as described step by step, with no index: alert
// detection (bad-actor marking included) over the whole event list at every
// instant. The reference the replay run is checked and measured against.
#ifndef VELDER_TESTS_VELDER_PLAIN_REPLAY_H_
#define VELDER_TESTS_VELDER_PLAIN_REPLAY_H_

#include <cstdio>
#include <vector>

#include "alerts/filter.h"
#include "alerts/runner.h"
#include "features/badactor.h"
#include "features/spike.h"
#include "options.h"
#include "report.h"

namespace velder {

// Evaluates every `every`-th instant only when every > 1 (for measuring a
// sample of a long replay); the suppressor then sees only those instants.
inline int64_t PlainReplay(std::vector<features::Event>& events, const Options& o,
                           const features::SpikeConfig& cfg, std::FILE* out, int every = 1) {
  features::MarkBadActors(events, {});
  features::Suppressor sup = features::NewSuppressor(o.cooldown);
  int64_t fired = 0;
  int n = 0;
  const util::Time origin = util::Add(o.start, o.baseline_windows * o.window);
  for (util::Time at = util::Add(origin, o.window); at <= o.end; at = util::Add(at, o.step)) {
    if (n++ % every != 0) continue;
    std::vector<features::Spike> spikes =
        o.show_muted
            ? alerts::FilterActionable(features::DetectSpikes(events, at, cfg), true, nullptr)
            : alerts::DetectAlerts(events, at, cfg);
    for (const features::Spike& s : sup.Filter(spikes)) {
      std::vector<classification> cls(s.Patterns.size());
      if (o.json) {
        printSpikeJSON(out, s, cls);
      } else {
        printSpike(out, s, cls);
      }
      ++fired;
    }
  }
  return fired;
}

}  // namespace velder

#endif  // VELDER_TESTS_VELDER_PLAIN_REPLAY_H_
