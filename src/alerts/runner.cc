/*
 * Turns a list of events into the spikes worth alerting on: bad actors are labelled, spikes
 * detected, non-actionable patterns filtered out, and an excess threshold applied last.
 */
#include "alerts/runner.h"

#include <utility>

#include "alerts/filter.h"
#include "features/spike.h"

namespace alerts {

std::vector<features::Spike> DetectAlerts(std::vector<features::Event>& events, util::Time at,
                                          features::SpikeConfig cfg,
                                          features::BadActorMarker* marker) {
  if (marker != nullptr) {
    marker->Mark(events, features::BadActorConfig{});
  } else {
    features::MarkBadActors(events, features::BadActorConfig{});
  }
  const int64_t minExcess = cfg.MinExcess > 0 ? cfg.MinExcess : 5;
  std::vector<features::Spike> out;
  for (features::Spike& s :
       FilterActionable(features::DetectSpikes(events, at, cfg), false, nullptr)) {
    // Tested after filtering, since Excess must reflect only the patterns that remain.
    if (s.Excess >= static_cast<double>(minExcess)) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace alerts
