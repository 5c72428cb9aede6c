// The actionable filter: the triage of an event, and the removal from
// detected spikes of the patterns that need no human (probes, stale
// references, expected lifecycle).
#ifndef VELDER_ALERTS_FILTER_H_
#define VELDER_ALERTS_FILTER_H_

#include <cstdint>
#include <map>
#include <vector>

#include "features/features.h"
#include "triage/triage.h"

namespace alerts {

// triage::Classify of the event: Service, Kind, Route, Message and the three
// flags as they are, StatusCode as Status and SpanName as Title. No other
// field is consulted.
triage::Result TriageOf(const features::Event& e);

// New copies of the spikes, in their order, each with its patterns in
// their order but without the muted ones (category not actionable), and
// with Excess set to the sum over the patterns it keeps; a spike left
// without patterns is dropped. With keepMuted nothing is dropped, yet
// Excess is still recomputed. Each muted pattern adds 1 to (*muted)[its
// category] when muted is not null; entries are never reset.
std::vector<features::Spike> FilterActionable(const std::vector<features::Spike>& spikes,
                                              bool keepMuted,
                                              std::map<triage::Category, int64_t>* muted);

}  // namespace alerts

#endif  // VELDER_ALERTS_FILTER_H_
