/*
 * Sorts events through triage and uses that verdict to strip patterns from copies of spikes,
 * leaving the caller's spikes untouched.
 */
#include "alerts/filter.h"

#include <utility>

namespace alerts {

triage::Result TriageOf(const features::Event& e) {
  triage::Input in;
  in.Service = e.Service;
  in.Kind = e.Kind;
  in.Status = e.StatusCode;
  in.Route = e.Route;
  in.Title = e.SpanName;
  in.Message = e.Message;
  in.IsTimeout = e.IsTimeout;
  in.IsCancellation = e.IsCancellation;
  in.IsRetry = e.IsRetry;
  return triage::Classify(in);
}

std::vector<features::Spike> FilterActionable(const std::vector<features::Spike>& spikes,
                                              bool keepMuted,
                                              std::map<triage::Category, int64_t>* muted) {
  std::vector<features::Spike> out;
  for (const features::Spike& s : spikes) {
    // The copy keeps every other field; its patterns are compacted in place.
    features::Spike kept = s;
    kept.Excess = 0;
    size_t n = 0;
    for (features::PatternDelta& p : kept.Patterns) {
      // With keepMuted the triage is skipped altogether, so the muted counts do not change either.
      if (!keepMuted) {
        triage::Result r = TriageOf(p.Example);
        if (!triage::Actionable(r.Category)) {
          if (muted != nullptr) ++(*muted)[r.Category];
          continue;
        }
      }
      kept.Excess += p.Excess;
      // Slot n never runs ahead of p: with the second of three patterns muted, the third moves to
      // slot 1. The guard avoids moving a pattern onto itself.
      if (&p != &kept.Patterns[n]) kept.Patterns[n] = std::move(p);
      ++n;
    }
    // Also drops a spike that arrived without patterns, even under keepMuted.
    if (n == 0) continue;
    kept.Patterns.resize(n);
    out.push_back(std::move(kept));
  }
  return out;
}

}  // namespace alerts
