// Alert detection for one evaluation instant.
#ifndef VELDER_ALERTS_RUNNER_H_
#define VELDER_ALERTS_RUNNER_H_

#include <vector>

#include "features/badactor.h"
#include "features/features.h"
#include "util/time.h"

namespace alerts {

// Marks bad actors in events with the default thresholds (writing their
// BadActor labels), detects the spikes of the window ending at `at` under
// cfg, keeps their actionable patterns (FilterActionable without muted
// patterns) and returns, in the detector's order, the spikes whose
// recomputed Excess is at least cfg.MinExcess (5 when zero or negative).
//
// Marking repeats at every call; a caller evaluating many instants over one
// list passes its own marker, which makes the repeated marking of an
// unchanged list cheap. Nothing else may use events during the call.
std::vector<features::Spike> DetectAlerts(std::vector<features::Event>& events, util::Time at,
                                          features::SpikeConfig cfg,
                                          features::BadActorMarker* marker = nullptr);

}  // namespace alerts

#endif  // VELDER_ALERTS_RUNNER_H_
