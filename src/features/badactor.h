// Bad-actor marking: labels the events of clients that probe for secrets
// and admin paths ("probe-scanner"), of clients that walk through many
// missing paths ("enumerator"), and crawler requests answered with a client
// error ("bot-4xx"), so that spike detection leaves them out.
#ifndef VELDER_FEATURES_BADACTOR_H_
#define VELDER_FEATURES_BADACTOR_H_

#include <memory>
#include <vector>

#include "features/features.h"

namespace features {

// Labels events in place; only BadActor is written, and a label is never
// cleared. A client address (non-duplicate events only) with at least
// cfg.ProbePaths distinct probe routes (default 3) makes every event from it,
// duplicates included, "probe-scanner"; otherwise one with at least
// cfg.EnumPaths distinct routes answered 400, 404, 405 or 410 (default 15)
// makes them "enumerator"; otherwise an event of a crawler class with a 4xx
// status becomes "bot-4xx". Zero or negative thresholds take the defaults.
// The labels depend only on ClientIP, IsDuplicate, Route, StatusCode and
// UAClass, so marking a marked list again writes the same labels.
void MarkBadActors(std::vector<Event>& events, BadActorConfig cfg);

// Marking for a caller that marks the same, or a similar, list many times,
// as alert detection does at every evaluation instant of a replay.
//
// A marker keeps two things between calls. Per distinct text: the probe
// verdict of each route and the crawler verdict of each class, so that no
// pattern runs twice on one text. Per list: the labels of its last call with
// the fields they came from, so that a call over a list whose ClientIP,
// Route, UAClass, StatusCode and IsDuplicate are unchanged (the texts being
// the same Str objects, as copies and interned texts are) only checks those
// fields and writes the labels again. Any change, or equal texts held in
// other objects, makes it compute afresh. The labels are always exactly
// those of MarkBadActors.
//
// The marker shares (does not copy) the texts it has seen and keeps them
// alive until it is destroyed. One owner; not for concurrent use.
class BadActorMarker {
 public:
  BadActorMarker();
  ~BadActorMarker();
  BadActorMarker(const BadActorMarker&) = delete;
  BadActorMarker& operator=(const BadActorMarker&) = delete;

  // Same labels as MarkBadActors(events, cfg).
  void Mark(std::vector<Event>& events, BadActorConfig cfg);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace features

#endif  // VELDER_FEATURES_BADACTOR_H_
